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
