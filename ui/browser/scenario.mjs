// The replies the scripted shell gives in the browser tests: a 1920 × 1080 game with a two-board route.

const marker = (board, name, x, y, rotation, step = null) => ({
  node_id: `n-${x}-${y}`,
  board_slug: board,
  board_name: name,
  x: 0,
  y: 0,
  grid_x: x,
  grid_y: y,
  rotation,
  allocated: step !== null,
  step,
});

const landmark = (name, screen, x, y) => ({
  name,
  matched_top_left: [x - 30, y - 12],
  matched_center: [x + 1, y],
  expected_center: [x, y],
  confidence: 0.94,
  is_confident: true,
  screen,
  kind: screen === 'paragon' ? 'board_locked' : 'fixed',
});

function detection(anchors) {
  return {
    chrome: {
      matches: [
        landmark('paragon-title', 'paragon', 960, 40),
        landmark('paragon-points', 'paragon', 1700, 60),
        landmark('board-anchor-center', 'paragon', 980, 560),
        landmark('available-points', 'both', 180, 1020),
      ],
      frame_width: 1920,
      frame_height: 1080,
    },
    canvas: { translate_x: 0, translate_y: 0, scale: 1, anchor_count: 2, residual_px: 0.75 },
    board_pan: { translate_x: 0, translate_y: 0, scale: 1, anchor_count: anchors },
    tracker_mode: true,
    window: { title: 'Kharos VII', backend: 'x11-composite-live', x: 0, y: 0, width: 1920, height: 1080 },
    overlay: { left_inset: 0, top_inset: 0, client_width: 1920, client_height: 1080 },
    manifest: '1920x1080-paragon',
  };
}

export function scenario() {
  const a = 'warlock-board-a';
  const b = 'warlock-board-b';
  const plainA = [];
  for (let x = 7; x <= 14; x++) plainA.push(marker(a, 'Board A', x, 7, 0), marker(a, 'Board A', x, 14, 0));
  const markers = [
    marker(a, 'Board A', 10, 10, 0, 1),
    marker(a, 'Board A', 11, 11, 0, 2),
    marker(a, 'Board A', 11, 10, 0, 3),
    marker(a, 'Board A', 12, 10, 0, 4),
    marker(a, 'Board A', 12, 9, 0, 5),
    ...plainA,
    ...[10, 11, 12, 13].map((x, i) => marker(b, 'Board B', x, 20, 90, 6 + i)),
    marker(b, 'Board B', 10, 10, 90),
  ];
  const good = detection(2);
  return {
    paths: { chromeRoot: '/opt/k7/data/k7-chrome', gameDataRoot: '/opt/k7/data/game-data' },
    builds: [{ id: 'pact', name: 'Pact Route', tier: 'S', paragon_board_count: 2, allocated_node_count: 9, warnings: [], paragon_points: 9 }],
    catalog: { grid_size: 21, board_count: 2, total_known_nodes: 22, boards_with_nodes: 2, board_names: ['Board A', 'Board B'] },
    projection: {
      build_id: 'pact',
      build_name: 'Pact Route',
      placement_source: 'source-canvas',
      frame_width: 1920,
      frame_height: 1080,
      catalog_marker_count: markers.length,
      allocated_marker_count: markers.filter((m) => m.allocated).length,
      markers,
      boards: [
        { position: 0, board_slug: a, board_name: 'Board A', rotation: 0, rotation_turns: 0, glyph_slug: null, glyph_name: null, allocated_node_count: 5, first_step: 1, canvas_x: 0, canvas_y: 0 },
        { position: 1, board_slug: b, board_name: 'Board B', rotation: 90, rotation_turns: 1, glyph_slug: 'warlock-dark-pact', glyph_name: 'Dark Pact', allocated_node_count: 4, first_step: 6, canvas_x: 0, canvas_y: 1 },
      ],
    },
    detection: good,
    goodDetection: good,
    lostDetection: detection(0),
    calibration: {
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
    },
    calibrationError: null,
    cursor: [0, 0],
    outer: { x: 100, y: 50 },
  };
}
