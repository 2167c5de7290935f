import { describe, expect, it } from 'vitest';
import { DEFAULT_ALIGNMENT } from './alignment';
import {
  boardPivot,
  glyphSocketCell,
  gridToScreen,
  IDENTITY_PAN,
  markerClassName,
  markerText,
  neighbourMarkers,
  panAboutHub,
  pivotRelativeCell,
  rotateCell,
  routeSegments,
  segmentClassName,
  travelText,
  type MappingContext,
} from './mapping';
import { marker, projectedBoard, projection } from './test/fixtures';

const ctx = (extra: Partial<MappingContext> = {}): MappingContext => ({
  alignment: DEFAULT_ALIGNMENT,
  pan: IDENTITY_PAN,
  frameWidth: 1920,
  frameHeight: 1080,
  overlay: null,
  ...extra,
});

const cellOnNormalBoard = (gx: number, gy: number, c: MappingContext) =>
  gridToScreen(...pivotRelativeCell(gx, gy, [10.5, 10.5], 0), c);

describe('grid to screen', () => {
  it.each([
    ['cell (11, 11)', 11, 11, ctx(), 51.25, 52.2222],
    ['cell (10, 10)', 10, 10, ctx(), 48.75, 47.7778],
    ['pan translation and zoom', 11, 10, ctx({ pan: { translate_x: 192, translate_y: -54, scale: 2, anchor_count: 2 } }), 62.5, 40.5556],
    ['separate vertical scale', 11, 11, ctx({ alignment: { offsetX: 50, offsetY: 50, scale: 2.5, scaleY: 4 } }), 51.25, 52],
    ['scaleY 0 falls back to the aspect', 11, 11, ctx({ alignment: { offsetX: 50, offsetY: 50, scale: 2.5, scaleY: 0 } }), 51.25, 52.2222],
  ])('%s', (_name, gx, gy, c, left, top) => {
    const p = cellOnNormalBoard(gx, gy, c);
    expect(p.left).toBeCloseTo(left, 4);
    expect(p.top).toBeCloseTo(top, 4);
  });

  it.each([
    ['insets within the frame', { left_inset: 8, top_inset: 8, client_width: 1920, client_height: 1080 }, ((50 * 1936) / 100 - 8) / 1920 * 100],
    ['client larger than the frame', { left_inset: 0, top_inset: 0, client_width: 1940, client_height: 1100 }, 50],
    ['frame more than 256 px larger', { left_inset: 8, top_inset: 8, client_width: 1600, client_height: 1080 }, 50],
    ['zero insets record', { left_inset: 0, top_inset: 0, client_width: 0, client_height: 0 }, 50],
  ])('inset correction: %s', (_name, overlay, left) => {
    const p = gridToScreen(0, 0, ctx({ frameWidth: 1936, frameHeight: 1096, overlay }));
    expect(p.left).toBeCloseTo(left, 6);
  });
});

describe('board pan about the hub', () => {
  const zoomed = { translate_x: -96, translate_y: -54, scale: 1.2, anchor_count: 2 };
  const hubAt = { offsetX: 40, offsetY: 60, scale: 2.5 };

  it('keeps the tracker pan, which turns about the hub already', () => {
    expect(panAboutHub(zoomed, true, hubAt, 1920, 1080)).toEqual(zoomed);
  });

  it('moves a landmark pan to the hub: a cell lands where scale × position + translation puts it', () => {
    const pan = panAboutHub(zoomed, false, hubAt, 1920, 1080);
    const c = ctx({ alignment: hubAt, pan });
    const atRest = cellOnNormalBoard(13, 9, ctx({ alignment: hubAt }));
    const moved = cellOnNormalBoard(13, 9, c);
    expect((moved.left * 1920) / 100).toBeCloseTo(1.2 * ((atRest.left * 1920) / 100) - 96, 3);
    expect((moved.top * 1080) / 100).toBeCloseTo(1.2 * ((atRest.top * 1080) / 100) - 54, 3);
  });
});

describe('rotation and pivots', () => {
  it.each([
    [0, [2, 1]],
    [90, [-1, 2]],
    [180, [-2, -1]],
    [270, [1, -2]],
    [-90, [1, -2]],
    [450, [-1, 2]],
    [45, [2, 1]],
  ])('rotates (2, 1) by %i degrees', (r, expected) => {
    expect(rotateCell(2, 1, r).map((v) => v + 0)).toEqual(expected);
  });

  it('uses the board centre for normal boards and for a starter board without markers', () => {
    expect(boardPivot('warlock-board-a', [marker('warlock-board-a', 3, 20)])).toEqual([10.5, 10.5]);
    expect(boardPivot('warlock-starter-board', [])).toEqual([10.5, 10.5]);
  });

  it('pivots a starter board on its single lowest node, 6.15 rows above it', () => {
    const ms = [marker('s-starter-board', 10, 20), marker('s-starter-board', 9, 18), marker('s-starter-board', 11, 18)];
    const [px, py] = boardPivot('s-starter-board', ms);
    expect(px).toBe(10.5);
    expect(py).toBeCloseTo(20 - 6.15, 10);
  });

  it('pivots a starter board with several lowest nodes on its rounded centre', () => {
    const ms = [marker('s-starter-board', 9, 20), marker('s-starter-board', 12, 20), marker('s-starter-board', 10, 15)];
    // centre x (9 + 12) / 2 = 10.5 rounds half up to 11; centre y 17.5 rounds to 18.
    expect(boardPivot('s-starter-board', ms)).toEqual([11.5, 18.5 + 0.35]);
  });

  it('places the glyph socket on the pivot cell, or five rows below a starter board top', () => {
    expect(glyphSocketCell('warlock-board-a', [marker('warlock-board-a', 1, 1)])).toEqual([0.5, 0.5]);
    const ms = [marker('x-starter-board', 8, 20), marker('x-starter-board', 12, 10), marker('x-starter-board', 10, 19)];
    const pivot = boardPivot('x-starter-board', ms);
    expect(glyphSocketCell('x-starter-board', ms)).toEqual(pivotRelativeCell(10, 15, pivot, 0));
  });
});

describe('route segments', () => {
  const board = 'warlock-board-a';
  const positions = (current: number) =>
    routeSegments(
      [
        marker(board, 5, 5, { allocated: true, step: 7 }),
        marker(board, 5, 6, { allocated: true, step: 3 }),
        marker(board, 9, 9, { allocated: true, step: 4 }),
        marker(board, 5, 4, { allocated: false, step: 2 }),
      ].map((m) => ({ marker: m, left: m.grid_x, top: m.grid_y })),
    ).map((s) => [s.fromStep, s.toStep, segmentClassName(s, current)]);

  it.each([
    [8, 'route-arrow-done'],
    [3, 'route-arrow-current'],
    [7, 'route-arrow-upcoming'],
  ])('joins grid neighbours 3 → 7 only; at step %i the line is %s', (current, cls) => {
    expect(positions(current)).toEqual([[3, 7, cls]]);
  });
});

describe('markers', () => {
  it.each([
    [{ allocated: true, step: 3 }, 5, 'paragon-marker paragon-marker-allocated paragon-marker-done', '3'],
    [{ allocated: true, step: 5 }, 5, 'paragon-marker paragon-marker-allocated paragon-marker-current', '5'],
    [{ allocated: true, step: 8 }, 5, 'paragon-marker paragon-marker-allocated paragon-marker-upcoming', ''],
    [{ allocated: false, step: 6 }, 5, 'paragon-marker paragon-marker-upcoming', ''],
    [{ allocated: false, step: null }, 5, 'paragon-marker', ''],
  ])('%o at step %i', (extra, current, classes, text) => {
    const m = marker('b', 1, 1, extra);
    expect(markerClassName(m, current, false)).toBe(classes);
    expect(markerText(m, current)).toBe(text);
  });
});

describe('neighbour boards', () => {
  it('draws the board to the right 23 cells over and drops markers beyond 105 %', () => {
    const here = 'warlock-board-a';
    const right = 'warlock-board-b';
    const p = projection(
      [
        marker(here, 10, 10, { allocated: true, step: 1 }),
        marker(right, 0, 10, { allocated: true, step: 2 }),
        marker(right, 20, 10, { allocated: true, step: 3 }),
        marker(right, 1, 10, { allocated: false }),
      ],
      [projectedBoard(here), projectedBoard(right, { canvas_x: 0, canvas_y: 1 })],
    );
    const result = neighbourMarkers(p, here, ctx({ alignment: { offsetX: 30, offsetY: 50, scale: 2.5 } }));
    // (0, 10) lies at 30 + (0 - 11 + 0.5 + 23) * 2.5 = 61.25 %; (20, 10) at 111.25 % is dropped.
    expect(result).toHaveLength(1);
    expect(result[0].key).toBe(`${right}-n-0-10`);
    expect(result[0].left).toBeCloseTo(61.25, 6);
  });

  it('draws nothing for a single-board projection', () => {
    const p = projection([marker('a', 1, 1, { allocated: true, step: 1 })], [projectedBoard('a')]);
    expect(neighbourMarkers(p, 'a', ctx())).toEqual([]);
  });
});

describe('travel text', () => {
  const at = (x: number | null, y: number | null) => projectedBoard('b', { canvas_x: x, canvas_y: y });
  it.each([
    ['(0, 0) → (2, −1)', at(0, 0), at(2, -1), '↓ down ×2 + ← left'],
    ['(0, 0) → (−1, 0)', at(0, 0), at(-1, 0), '↑ up'],
    ['(1, 1) → (1, 4)', at(1, 1), at(1, 4), '→ right ×3'],
    ['same cell', at(0, 0), at(0, 0), null],
    ['missing coordinate', at(0, null), at(1, 1), null],
  ])('%s', (_name, a, b, text) => {
    expect(travelText(a, b)).toBe(text);
  });
});
