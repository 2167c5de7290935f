// Board grid cells to positions in percent of the preview area (which lies over the game's frame).
import type {
  Alignment,
  BoardPan,
  DetectionReport,
  OverlayInsets,
  ProjectedBoard,
  ProjectedMarker,
  ProjectionReport,
} from './types';

export const IDENTITY_PAN: BoardPan = { translate_x: 0, translate_y: 0, scale: 1, anchor_count: 0 };
/** Cells from one board's grid origin to its neighbour's on the board canvas. */
export const NEIGHBOUR_STRIDE = 23;

export interface MappingContext {
  alignment: Alignment;
  pan: BoardPan;
  frameWidth: number;
  frameHeight: number;
  overlay?: OverlayInsets | null;
}

export interface MarkerPosition {
  marker: ProjectedMarker;
  left: number;
  top: number;
}

export interface RouteSegment {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  fromStep: number;
  toStep: number;
}

export interface NeighbourMarker {
  key: string;
  left: number;
  top: number;
  boardName: string;
}

export const roundHalfUp = (value: number): number => Math.floor(value + 0.5);
export const normalizeRotation = (r: number): number => ((r % 360) + 360) % 360;
export const isStarterBoard = (slug: string | null | undefined): boolean => !!slug && slug.endsWith('starter-board');

export function rotateCell(x: number, y: number, rotation: number): [number, number] {
  switch (normalizeRotation(rotation)) {
    case 90:
      return [-y, x];
    case 180:
      return [-x, -y];
    case 270:
      return [y, -x];
    default:
      return [x, y];
  }
}

export function pivotRelativeCell(gx: number, gy: number, pivot: [number, number], rotation: number): [number, number] {
  const [h, v] = rotateCell(gx - (pivot[0] + 0.5), gy - (pivot[1] + 0.5), rotation);
  return [h + 0.5, v + 0.5];
}

function extent(markers: ProjectedMarker[]) {
  const xs = markers.map((m) => m.grid_x);
  const ys = markers.map((m) => m.grid_y);
  return { minX: Math.min(...xs), maxX: Math.max(...xs), minY: Math.min(...ys), maxY: Math.max(...ys) };
}

/** The pivot of a board, from all its projection markers. */
export function boardPivot(slug: string, markers: ProjectedMarker[]): [number, number] {
  if (!isStarterBoard(slug) || markers.length === 0) return [10.5, 10.5];
  const { minX, maxX, minY, maxY } = extent(markers);
  const lowest = markers.filter((m) => m.grid_y === maxY);
  if (lowest.length === 1) return [lowest[0].grid_x + 0.5, maxY - 7 + 0.5 + 0.35];
  return [roundHalfUp((minX + maxX) / 2) + 0.5, roundHalfUp((minY + maxY) / 2) + 0.5 + 0.35];
}

/** Frame size of a detection, 1 × 1 when absent. */
export function frameSize(detection: DetectionReport | null | undefined): { width: number; height: number } {
  return { width: detection?.chrome?.frame_width || 1, height: detection?.chrome?.frame_height || 1 };
}

/**
 * The board pan about the hub. The tracker's pan already turns about the hub; a pan fitted to the board's
 * landmarks maps a frame point e to scale × e + translation, so about the hub (the alignment's offset) its
 * translation gains (scale − 1) × hub.
 */
export function panAboutHub(pan: BoardPan, fromTracker: boolean, alignment: Alignment, width: number, height: number): BoardPan {
  if (fromTracker) return pan;
  return {
    ...pan,
    translate_x: pan.translate_x + (pan.scale - 1) * ((alignment.offsetX * width) / 100),
    translate_y: pan.translate_y + (pan.scale - 1) * ((alignment.offsetY * height) / 100),
  };
}

export function mappingContext(detection: DetectionReport, alignment: Alignment): MappingContext {
  const { width, height } = frameSize(detection);
  const pan = panAboutHub(detection.board_pan ?? IDENTITY_PAN, detection.tracker_mode === true, alignment, width, height);
  return { alignment, pan, frameWidth: width, frameHeight: height, overlay: detection.overlay };
}

/** Pivot-relative cell (h, v) to a position in percent of the preview area. */
export function gridToScreen(h: number, v: number, ctx: MappingContext): { left: number; top: number } {
  const { alignment: a, pan: p, frameWidth: w, frameHeight: hgt, overlay: o } = ctx;
  const tx = w === 0 ? 0 : (100 * p.translate_x) / w;
  const ty = hgt === 0 ? 0 : (100 * p.translate_y) / hgt;
  const aspect = hgt === 0 ? 1 : w / hgt;
  const sy = a.scaleY != null && a.scaleY > 0 ? a.scaleY : a.scale * aspect;
  let x = a.offsetX + tx + h * a.scale * p.scale;
  let y = a.offsetY + ty + v * sy * p.scale;
  if (o && o.client_width > 0 && o.client_height > 0) {
    const dw = w - o.client_width;
    const dh = hgt - o.client_height;
    if (dw >= 0 && dw <= 256 && dh >= 0 && dh <= 256) {
      x = ((x * w) / 100 - o.left_inset) / o.client_width * 100;
      y = ((y * hgt) / 100 - o.top_inset) / o.client_height * 100;
    }
  }
  return { left: x, top: y };
}

export function markersOfBoard(projection: ProjectionReport | null, slug: string | null): ProjectedMarker[] {
  if (!projection || slug == null) return [];
  return projection.markers.filter((m) => m.board_slug === slug);
}

/** Every marker of one board at its screen position. */
export function placeBoardMarkers(slug: string, markers: ProjectedMarker[], ctx: MappingContext): MarkerPosition[] {
  const pivot = boardPivot(slug, markers);
  return markers.map((marker) => {
    const [h, v] = pivotRelativeCell(marker.grid_x, marker.grid_y, pivot, marker.rotation);
    return { marker, ...gridToScreen(h, v, ctx) };
  });
}

/** Lines between allocated route steps of one board whose cells are grid neighbours. */
export function routeSegments(positions: MarkerPosition[]): RouteSegment[] {
  const steps = positions
    .filter((p) => p.marker.allocated && p.marker.step != null)
    .sort((a, b) => (a.marker.step as number) - (b.marker.step as number));
  const segments: RouteSegment[] = [];
  for (let i = 0; i < steps.length; i++) {
    for (let j = i + 1; j < steps.length; j++) {
      const a = steps[i];
      const b = steps[j];
      if (Math.abs(a.marker.grid_x - b.marker.grid_x) + Math.abs(a.marker.grid_y - b.marker.grid_y) !== 1) continue;
      segments.push({
        x1: a.left,
        y1: a.top,
        x2: b.left,
        y2: b.top,
        fromStep: a.marker.step as number,
        toStep: b.marker.step as number,
      });
    }
  }
  return segments;
}

const hasCanvasCell = (b: ProjectedBoard | undefined): b is ProjectedBoard & { canvas_x: number; canvas_y: number } =>
  !!b && b.canvas_x != null && b.canvas_y != null;

/** Allocated markers of the boards next to the current one on the board canvas, kept within −5…105 %. */
export function neighbourMarkers(projection: ProjectionReport | null, current: string | null, ctx: MappingContext): NeighbourMarker[] {
  if (!projection || current == null || projection.boards.length < 2) return [];
  const here = projection.boards.find((b) => b.board_slug === current);
  if (!hasCanvasCell(here)) return [];
  const result: NeighbourMarker[] = [];
  for (const board of projection.boards) {
    if (board.board_slug === current || !hasCanvasCell(board)) continue;
    const dRow = board.canvas_x - here.canvas_x;
    const dCol = board.canvas_y - here.canvas_y;
    if (Math.abs(dRow) + Math.abs(dCol) !== 1) continue;
    const markers = markersOfBoard(projection, board.board_slug);
    const pivot = boardPivot(board.board_slug, markers);
    for (const marker of markers) {
      if (!marker.allocated) continue;
      const [h, v] = pivotRelativeCell(marker.grid_x, marker.grid_y, pivot, marker.rotation);
      const pos = gridToScreen(h + dCol * NEIGHBOUR_STRIDE, v + dRow * NEIGHBOUR_STRIDE, ctx);
      if (pos.left < -5 || pos.left > 105 || pos.top < -5 || pos.top > 105) continue;
      result.push({ key: `${board.board_slug}-${marker.node_id}`, ...pos, boardName: board.board_name });
    }
  }
  return result;
}

/** Pivot-relative cell of the board's glyph socket. */
export function glyphSocketCell(slug: string, markers: ProjectedMarker[]): [number, number] {
  if (!isStarterBoard(slug) || markers.length === 0) return [0.5, 0.5];
  const { minX, maxX, minY } = extent(markers);
  return pivotRelativeCell(roundHalfUp((minX + maxX) / 2), minY + 5, boardPivot(slug, markers), markers[0].rotation);
}

/** Directions from board a to board b; canvas_x is the board row (down), canvas_y the column (right). */
export function travelText(a: ProjectedBoard, b: ProjectedBoard): string | null {
  if (!hasCanvasCell(a) || !hasCanvasCell(b)) return null;
  const dx = b.canvas_x - a.canvas_x;
  const dy = b.canvas_y - a.canvas_y;
  if (dx === 0 && dy === 0) return null;
  const part = (d: number, negative: string, positive: string) =>
    (d < 0 ? negative : positive) + (Math.abs(d) > 1 ? ` ×${Math.abs(d)}` : '');
  const parts: string[] = [];
  if (dx !== 0) parts.push(part(dx, '↑ up', '↓ down'));
  if (dy !== 0) parts.push(part(dy, '← left', '→ right'));
  return parts.join(' + ');
}

export function markerClassName(marker: ProjectedMarker, currentStep: number, settling: boolean): string {
  const classes = ['paragon-marker'];
  if (marker.allocated) classes.push('paragon-marker-allocated');
  if (marker.step != null) {
    if (marker.step < currentStep) classes.push('paragon-marker-done');
    else if (marker.step === currentStep) classes.push('paragon-marker-current');
    else classes.push('paragon-marker-upcoming');
  }
  if (settling) classes.push('route-settling');
  return classes.join(' ');
}

export function markerTooltip(marker: ProjectedMarker): string {
  return `${marker.board_name}: ${marker.node_id}` + (marker.step != null ? ` step ${marker.step}` : '');
}

export function markerText(marker: ProjectedMarker, currentStep: number): string {
  return marker.allocated && marker.step != null && Math.abs(marker.step - currentStep) <= 2 ? String(marker.step) : '';
}

export function segmentClassName(segment: RouteSegment, currentStep: number): string {
  if (segment.toStep < currentStep) return 'route-arrow-done';
  if (segment.fromStep === currentStep) return 'route-arrow-current';
  return 'route-arrow-upcoming';
}
