// What the preview area draws for one state: markers, lines, neighbours, glyph socket, landmarks, layers.
import { bannerText } from './detection';
import {
  glyphSocketCell,
  gridToScreen,
  mappingContext,
  neighbourMarkers,
  placeBoardMarkers,
  routeSegments,
  type MarkerPosition,
  type NeighbourMarker,
  type RouteSegment,
} from './mapping';
import type { Derived, Snapshot, UiState } from './state';

export interface LandmarkDot {
  key: string;
  left: number;
  top: number;
  confident: boolean;
  tooltip: string;
}

export interface Drawing {
  markers: MarkerPosition[];
  segments: RouteSegment[];
  neighbours: NeighbourMarker[];
  glyph: { left: number; top: number } | null;
  landmarks: LandmarkDot[];
  show: { ghost: boolean; lines: boolean; neighbours: boolean; markers: boolean; glyph: boolean };
  banner: string | null;
}

export function computeDrawing(s: UiState, d: Derived): Drawing {
  const ctx = mappingContext(s.detection, s.alignment);
  const markers = s.currentBoard ? placeBoardMarkers(s.currentBoard, d.boardMarkers, ctx) : [];
  const segments = routeSegments(markers);
  const neighbours = neighbourMarkers(s.projection, s.currentBoard, ctx);
  const glyph = s.currentBoard ? gridToScreen(...glyphSocketCell(s.currentBoard, d.boardMarkers), ctx) : null;
  const w = s.detection.chrome?.frame_width || 1;
  const h = s.detection.chrome?.frame_height || 1;
  const landmarks = (s.detection.chrome?.matches ?? []).map((m, i) => ({
    key: `${i}-${m.name}`,
    left: (m.expected_center[0] / w) * 100,
    top: (m.expected_center[1] / h) * 100,
    confident: m.is_confident,
    tooltip: `${m.name}: ${Math.round(m.confidence * 100)}%`,
  }));
  const bannerShown = s.inShell && (s.capturedWindow !== null || s.livePolling) && (!s.calibrating || d.calibrationStalled);
  return {
    markers,
    segments,
    neighbours,
    glyph,
    landmarks,
    show: {
      ghost: s.ghost !== null && !d.markersVisible && !s.calibrating && !d.calibrationStalled,
      lines: d.routeVisible && segments.length > 0,
      neighbours: d.markersVisible && !s.calibrating,
      markers: d.routeVisible,
      glyph: d.routeVisible && s.currentBoard !== null,
    },
    banner: bannerShown ? bannerText(d, s.livePaused, s.lastCalibrationError) : null,
  };
}

/** The drawing of the current board as the ghost keeps it. */
export function snapshotOf(drawing: Drawing): Snapshot {
  return {
    markers: drawing.markers.map((p) => ({
      key: `${p.marker.board_slug}-${p.marker.node_id}`,
      left: p.left,
      top: p.top,
      allocated: p.marker.allocated,
    })),
    segments: drawing.segments.map((g) => ({ key: `${g.fromStep}-${g.toStep}`, x1: g.x1, y1: g.y1, x2: g.x2, y2: g.y2 })),
  };
}

/**
 * The most a moved route may stand off the layout of its new drawing, in percent of the preview area (about a
 * quarter of a pixel on the overlay): a zoom that moves its markers farther apart than that lays it out again.
 */
export const SHIFT_TOLERANCE = 0.0125;

/**
 * How a drawn route is moved onto another: each position p goes to p + (dx, dy), in percent. Only a translation:
 * a scaled layer would be rasterised afresh at each new scale.
 */
export interface RouteShift {
  dx: number;
  dy: number;
}

export const NO_SHIFT: RouteShift = { dx: 0, dy: 0 };

/** Every drawn position of the route, x and y in turn: markers, lines, neighbours, glyph socket. */
function routePoints(d: Drawing): number[] {
  const out: number[] = [];
  for (const p of d.markers) out.push(p.left, p.top);
  for (const g of d.segments) out.push(g.x1, g.y1, g.x2, g.y2);
  for (const n of d.neighbours) out.push(n.left, n.top);
  if (d.glyph) out.push(d.glyph.left, d.glyph.top);
  return out;
}

/** Whether the two drawings draw the same things (markers, lines, neighbours, glyph socket), wherever. */
function sameRoute(a: Drawing, b: Drawing): boolean {
  const x = a.show;
  const y = b.show;
  if (x.lines !== y.lines || x.neighbours !== y.neighbours || x.markers !== y.markers || x.glyph !== y.glyph) return false;
  if (a.markers.length !== b.markers.length || a.segments.length !== b.segments.length) return false;
  if (a.neighbours.length !== b.neighbours.length || (a.glyph === null) !== (b.glyph === null)) return false;
  if (a.markers.some((p, i) => p.marker !== b.markers[i].marker)) return false;
  if (a.segments.some((g, i) => g.fromStep !== b.segments[i].fromStep || g.toStep !== b.segments[i].toStep)) return false;
  return a.neighbours.every((n, i) => n.key === b.neighbours[i].key && n.boardName === b.neighbours[i].boardName);
}

/**
 * How the route drawn for `base` is moved onto `next` when the two draw the same things and only the board's
 * pan moved them (every position shifted alike, to within SHIFT_TOLERANCE); null otherwise. The preview area then
 * moves the route drawn for `base` instead of laying it out again.
 */
export function routeShift(base: Drawing, next: Drawing): RouteShift | null {
  if (!sameRoute(base, next)) return null;
  const p = routePoints(base);
  const q = routePoints(next);
  if (p.length === 0) return NO_SHIFT;
  // The mean move, so that a slight zoom misplaces the route's ends alike.
  let sx = 0;
  let sy = 0;
  for (let i = 0; i < p.length; i += 2) {
    sx += q[i] - p[i];
    sy += q[i + 1] - p[i + 1];
  }
  const n = p.length / 2;
  const dx = sx / n;
  const dy = sy / n;
  for (let i = 0; i < p.length; i += 2) {
    if (!(Math.abs(q[i] - p[i] - dx) <= SHIFT_TOLERANCE && Math.abs(q[i + 1] - p[i + 1] - dy) <= SHIFT_TOLERANCE)) {
      return null;
    }
  }
  return { dx, dy };
}

/** Moves smaller than this (percent of the preview area, about a tenth of a pixel) leave a moved route where it is. */
export const STILL_PERCENT = 0.005;

/** The shift to show: the one shown so far while `next` differs from it by less than can be seen. */
export function shownShift(shown: RouteShift, next: RouteShift): RouteShift {
  const still = Math.abs(next.dx - shown.dx) < STILL_PERCENT && Math.abs(next.dy - shown.dy) < STILL_PERCENT;
  return still ? shown : next;
}

/** The rectangle the route layer spans, in percent of the preview area. */
export interface RouteBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Room around the route's outermost positions, in percent: more than its largest marker's half and glow. */
const BOX_MARGIN = 2;

/**
 * The rectangle round every drawn position of the route (with a margin): the route layer spans only that, so that
 * moving it repaints and composites no more than the route's own area.
 */
export function routeBox(d: Drawing): RouteBox {
  const p = routePoints(d);
  if (p.length === 0) return { left: 0, top: 0, width: 100, height: 100 };
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (let i = 0; i < p.length; i += 2) {
    x0 = Math.min(x0, p[i]);
    x1 = Math.max(x1, p[i]);
    y0 = Math.min(y0, p[i + 1]);
    y1 = Math.max(y1, p[i + 1]);
  }
  return { left: x0 - BOX_MARGIN, top: y0 - BOX_MARGIN, width: x1 - x0 + 2 * BOX_MARGIN, height: y1 - y0 + 2 * BOX_MARGIN };
}
