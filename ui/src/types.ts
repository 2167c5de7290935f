// Records exchanged with the native side, as the commands write them.

export type LandmarkScreen = 'skill_tree' | 'paragon' | 'both';
export type LandmarkKind = 'fixed' | 'board_locked';

export interface ChromeLandmarkMatch {
  name: string;
  matched_top_left: [number, number];
  matched_center: [number, number];
  expected_center: [number, number];
  confidence: number;
  is_confident: boolean;
  screen: LandmarkScreen;
  kind: LandmarkKind;
}

export interface ChromeDetection {
  matches: ChromeLandmarkMatch[];
  frame_width: number;
  frame_height: number;
}

export interface CanvasFit {
  translate_x: number;
  translate_y: number;
  scale: number;
  anchor_count: number;
  residual_px: number;
}

export interface BoardPan {
  translate_x: number;
  translate_y: number;
  scale: number;
  anchor_count: number;
}

export interface CapturedWindowInfo {
  title: string;
  backend: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface OverlayInsets {
  left_inset: number;
  top_inset: number;
  client_width: number;
  client_height: number;
}

/** Reply of the live detection commands; `detect_from_file` gives only `chrome` and `canvas`. */
export interface DetectionReport {
  chrome: ChromeDetection;
  canvas: CanvasFit;
  board_pan?: BoardPan | null;
  tracker_mode?: boolean;
  window?: CapturedWindowInfo | null;
  overlay?: OverlayInsets | null;
  manifest?: string | null;
}

export interface BuildSummary {
  id: string;
  name: string;
  tier: string | null;
  paragon_board_count: number;
  allocated_node_count: number;
  warnings: string[];
  paragon_points: number;
}

export interface CatalogSummary {
  grid_size: number;
  board_count: number;
  total_known_nodes: number;
  boards_with_nodes: number;
  board_names: string[];
}

export interface ProjectedMarker {
  node_id: string;
  board_slug: string;
  board_name: string;
  x: number;
  y: number;
  grid_x: number;
  grid_y: number;
  rotation: number;
  allocated: boolean;
  step: number | null;
}

export interface ProjectedBoard {
  position: number;
  board_slug: string;
  board_name: string;
  rotation: number;
  rotation_turns: number;
  glyph_slug: string | null;
  glyph_name: string | null;
  allocated_node_count: number;
  first_step: number | null;
  canvas_x: number | null;
  canvas_y: number | null;
}

export interface ProjectionReport {
  build_id: string;
  build_name: string;
  placement_source: string;
  frame_width: number;
  frame_height: number;
  catalog_marker_count: number;
  allocated_marker_count: number;
  markers: ProjectedMarker[];
  boards: ProjectedBoard[];
}

export interface Alignment {
  offsetX: number;
  offsetY: number;
  scale: number;
  scaleY?: number | null;
}

/**
 * The player's correction of a calibration, stored with a profile's alignment (`nudge`, absent when none): the
 * offsets moved by (`cellsX`, `cellsY`) cells and the cell size multiplied by `scaleFactor`.
 */
export interface AlignmentNudge {
  cellsX: number;
  cellsY: number;
  scaleFactor: number;
}

/** An alignment as the store keeps it. */
export interface StoredAlignment extends Alignment {
  nudge?: AlignmentNudge | null;
}

export interface BoardCandidate {
  slug: string;
  rotation: number;
  pivotX: number;
  pivotY: number;
  cells: [number, number][];
}

export interface BoardIdentScore {
  slug: string;
  score: number;
  sampled: number;
}

export interface CalibrationReport {
  manifest: string;
  learned: string[];
  skipped: string[];
  persisted: boolean;
  persistError: string | null;
  frameWidth: number;
  frameHeight: number;
  hubXPct: number;
  hubYPct: number;
  cellPct: number;
  cellPctY: number;
  hubFromFrame?: boolean;
  hubXFromFrame?: boolean;
  hubYFromFrame?: boolean;
  boardIdent: BoardIdentScore[] | null;
}

export interface DataPaths {
  chromeRoot: string;
  gameDataRoot: string;
}
