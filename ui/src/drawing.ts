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

/** Positions that differ by less than this (percent of the preview area) count as the same. */
const SHIFT_EPSILON = 1e-6;
/** The most a moved route may be scaled instead of laid out again: its markers and lines grow as much. */
export const MAX_SHIFT_SCALE = 0.002;

/** How a drawn route is moved onto another: each position p goes to scale × p + (dx, dy), in percent. */
export interface RouteShift {
  dx: number;
  dy: number;
  scale: number;
}

export const NO_SHIFT: RouteShift = { dx: 0, dy: 0, scale: 1 };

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
 * pan moved them (all positions shifted alike, scaled by at most MAX_SHIFT_SCALE); null otherwise. The preview
 * area then moves the route drawn for `base` instead of laying it out again.
 */
export function routeShift(base: Drawing, next: Drawing): RouteShift | null {
  if (!sameRoute(base, next)) return null;
  const p = routePoints(base);
  const q = routePoints(next);
  if (p.length === 0) return NO_SHIFT;
  // The scale from the two positions farthest apart on one axis (x at even indices, y at odd ones).
  let far = 0;
  for (let i = 2; i < p.length; i++) {
    if (Math.abs(p[i] - p[i % 2]) > Math.abs(p[far] - p[far % 2])) far = i;
  }
  const span = p[far] - p[far % 2];
  const scale = Math.abs(span) > 1e-3 ? (q[far] - q[far % 2]) / span : 1;
  if (!(Math.abs(scale - 1) <= MAX_SHIFT_SCALE)) return null;
  const dx = q[0] - scale * p[0];
  const dy = q[1] - scale * p[1];
  for (let i = 0; i < p.length; i += 2) {
    if (Math.abs(q[i] - scale * p[i] - dx) > SHIFT_EPSILON || Math.abs(q[i + 1] - scale * p[i + 1] - dy) > SHIFT_EPSILON) {
      return null;
    }
  }
  return { dx, dy, scale };
}

/** Moves smaller than this (percent of the preview area, about a tenth of a pixel) leave a moved route where it is. */
export const STILL_PERCENT = 0.005;

/** The shift to show: the one shown so far while `next` differs from it by less than can be seen. */
export function shownShift(shown: RouteShift, next: RouteShift): RouteShift {
  const still =
    Math.abs(next.dx - shown.dx) < STILL_PERCENT &&
    Math.abs(next.dy - shown.dy) < STILL_PERCENT &&
    Math.abs(next.scale - shown.scale) < STILL_PERCENT / 100;
  return still ? shown : next;
}
