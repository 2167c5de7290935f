// Small records for the tests.
import type { CalibrationReport, ChromeLandmarkMatch, DetectionReport, LandmarkScreen, ProjectedBoard, ProjectedMarker, ProjectionReport } from '../types';

export function marker(board: string, x: number, y: number, extra: Partial<ProjectedMarker> = {}): ProjectedMarker {
  return {
    node_id: `n-${x}-${y}`,
    board_slug: board,
    board_name: board.toUpperCase(),
    x: 0,
    y: 0,
    grid_x: x,
    grid_y: y,
    rotation: 0,
    allocated: false,
    step: null,
    ...extra,
  };
}

export function projectedBoard(slug: string, extra: Partial<ProjectedBoard> = {}): ProjectedBoard {
  return {
    position: 0,
    board_slug: slug,
    board_name: slug.toUpperCase(),
    rotation: 0,
    rotation_turns: 0,
    glyph_slug: null,
    glyph_name: null,
    allocated_node_count: 1,
    first_step: 1,
    canvas_x: 0,
    canvas_y: 0,
    ...extra,
  };
}

export function projection(markers: ProjectedMarker[], boards: ProjectedBoard[], name = 'Test Build'): ProjectionReport {
  return {
    build_id: name.toLowerCase().replace(/ /g, '-'),
    build_name: name,
    placement_source: 'source-canvas',
    frame_width: 1920,
    frame_height: 1080,
    catalog_marker_count: markers.length,
    allocated_marker_count: markers.filter((m) => m.allocated).length,
    markers,
    boards,
  };
}

export function match(name: string, screen: LandmarkScreen, confident = true): ChromeLandmarkMatch {
  return {
    name,
    matched_top_left: [90, 90],
    matched_center: [100, 100],
    expected_center: [100, 100],
    confidence: confident ? 0.93 : 0.4,
    is_confident: confident,
    screen,
    kind: 'fixed',
  };
}

/** A live reply: `paragon` and `skill` confident landmarks of each screen, the board pan's anchor count. */
export function detection(paragon: number, skill: number, anchors: number, extra: Partial<DetectionReport> = {}): DetectionReport {
  const matches = [
    ...Array.from({ length: paragon }, (_, i) => match(`paragon-${i}`, 'paragon')),
    ...Array.from({ length: skill }, (_, i) => match(`skill-${i}`, 'skill_tree')),
  ];
  return {
    chrome: { matches, frame_width: 1920, frame_height: 1080 },
    canvas: { translate_x: 0, translate_y: 0, scale: 1, anchor_count: 2, residual_px: 0.5 },
    board_pan: { translate_x: 0, translate_y: 0, scale: 1, anchor_count: anchors },
    tracker_mode: true,
    window: { title: 'Kharos VII', backend: 'x11-composite-live', x: 0, y: 0, width: 1920, height: 1080 },
    overlay: { left_inset: 0, top_inset: 0, client_width: 1920, client_height: 1080 },
    manifest: '1920x1080-paragon',
    ...extra,
  };
}

/** A calibration reply: hub at the frame centre, cells of 2.5 % of the width on a 16:9 frame. */
export function calibrationReport(extra: Partial<CalibrationReport> = {}): CalibrationReport {
  return {
    manifest: '1920x1080-paragon',
    learned: ['board-reference'],
    skipped: [],
    persisted: true,
    persistError: null,
    frameWidth: 1920,
    frameHeight: 1080,
    hubXPct: 50,
    hubYPct: 50,
    cellPct: 2.5,
    cellPctY: 4.44,
    hubFromFrame: true,
    hubXFromFrame: true,
    hubYFromFrame: true,
    boardIdent: null,
    ...extra,
  };
}
