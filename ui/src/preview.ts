// Sample data shown when the page runs without the native shell (a plain browser).
import type { BuildSummary, CatalogSummary, ProjectedBoard, ProjectedMarker, ProjectionReport } from './types';

export const PREVIEW_STATUS = 'Preview mode: no native shell, so sample data stands in for the game.';
export const PREVIEW_RUNTIME = 'Browser preview · sample data';
export const SHELL_RUNTIME = 'Overlay runtime · live';
export const needsWindow = (action: string): string => `${action} needs the overlay application window; this is a browser preview.`;

export const SAMPLE_BUILDS: BuildSummary[] = [
  { id: 'sample-pact', name: 'Sample Pact Route', tier: 'S', paragon_board_count: 2, allocated_node_count: 23, warnings: [], paragon_points: 240 },
  {
    id: 'sample-leveling',
    name: 'Sample Leveling Route',
    tier: 'A',
    paragon_board_count: 2,
    allocated_node_count: 23,
    warnings: ['Sample data: glyph levels unknown'],
    paragon_points: 120,
  },
  { id: 'sample-skills', name: 'Sample Skills Only', tier: null, paragon_board_count: 0, allocated_node_count: 0, warnings: [], paragon_points: 0 },
];

export const SAMPLE_CATALOG: CatalogSummary = {
  grid_size: 21,
  board_count: 2,
  total_known_nodes: 48,
  boards_with_nodes: 2,
  board_names: ['Sample Board', 'Starting Board'],
};

function board(slug: string, name: string, rotation: number, cells: [number, number][], allocated: number, firstStep: number): ProjectedMarker[] {
  return cells.map(([x, y], i) => ({
    node_id: `${slug}-${x}-${y}`,
    board_slug: slug,
    board_name: name,
    x: 72 + x * 40,
    y: 72 + y * 40,
    grid_x: x,
    grid_y: y,
    rotation,
    allocated: i < allocated,
    step: i < allocated ? firstStep + i : null,
  }));
}

const range = (from: number, to: number): number[] => {
  const out: number[] = [];
  for (let i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1) out.push(i);
  return out;
};

// 21 nodes on the starting board (14 allocated) and 27 on the second board (9 allocated): 48 markers.
const starterCells: [number, number][] = [
  ...range(20, 10).map((y): [number, number] => [10, y]),
  ...range(11, 13).map((x): [number, number] => [x, 14]),
  [10, 9],
  [10, 8],
  ...[6, 7, 8, 9, 14].map((x): [number, number] => [x, 14]),
];
const secondCells: [number, number][] = [
  ...range(0, 12).map((y): [number, number] => [10, y]),
  ...range(3, 17).filter((x) => x !== 10).map((x): [number, number] => [x, 6]),
];

const SAMPLE_MARKERS = [
  ...board('warlock-starter-board', 'Starting Board', 0, starterCells, 14, 1),
  ...board('warlock-sample-board', 'Sample Board', 90, secondCells, 9, 15),
];

const SAMPLE_BOARDS: ProjectedBoard[] = [
  {
    position: 0,
    board_slug: 'warlock-starter-board',
    board_name: 'Starting Board',
    rotation: 0,
    rotation_turns: 0,
    glyph_slug: null,
    glyph_name: null,
    allocated_node_count: 14,
    first_step: 1,
    canvas_x: 0,
    canvas_y: 0,
  },
  {
    position: 1,
    board_slug: 'warlock-sample-board',
    board_name: 'Sample Board',
    rotation: 90,
    rotation_turns: 1,
    glyph_slug: 'warlock-sample',
    glyph_name: 'Sample',
    allocated_node_count: 9,
    first_step: 15,
    canvas_x: -1,
    canvas_y: 0,
  },
];

export function sampleProjection(build: BuildSummary | undefined, frameWidth: number, frameHeight: number): ProjectionReport {
  return {
    build_id: build?.id ?? SAMPLE_BUILDS[0].id,
    build_name: build?.name ?? SAMPLE_BUILDS[0].name,
    placement_source: 'source-canvas',
    frame_width: frameWidth,
    frame_height: frameHeight,
    catalog_marker_count: SAMPLE_MARKERS.length,
    allocated_marker_count: SAMPLE_MARKERS.filter((m) => m.allocated).length,
    markers: SAMPLE_MARKERS,
    boards: SAMPLE_BOARDS,
  };
}
