// Tables for the pure rules: builds and paths, alignment editing, routes, detection, calibration decisions.
import { describe, expect, it } from 'vitest';
import { changeScale, DEFAULT_ALIGNMENT, frameAspect, nudgeCells, profileKey } from './alignment';
import { buildEntryText, classPaths, joinPath, pickBuild } from './builds';
import {
  boardCalibratable,
  calibratedAlignment,
  calibrationInterval,
  candidateList,
  freshSettle,
  identifiedBoard,
  settleAfter,
} from './calibration';
import { bannerText, detectedScreen, lockLine, screenCounts, visibility } from './detection';
import { boardPlan, cycleIndex, nextStep, previousStep, routeBoards } from './route';
import { calibrationReport, detection, marker, projectedBoard, projection } from './test/fixtures';
import type { BuildSummary } from './types';
import { TrackStatus } from './trackStatus';

const build = (extra: Partial<BuildSummary>): BuildSummary => ({
  id: 'b',
  name: 'Pact',
  tier: null,
  paragon_board_count: 3,
  allocated_node_count: 200,
  warnings: [],
  paragon_points: 240,
  ...extra,
});

describe('builds and paths', () => {
  it.each([
    [{ tier: 'S' }, 'S - Pact - 200 nodes'],
    [{ paragon_points: 239 }, 'Pact - 200 nodes · partial (239 pts)'],
    [{ paragon_points: 1 }, 'Pact - 200 nodes · partial (1 pts)'],
    [{ paragon_points: 0 }, 'Pact - 200 nodes'],
    [{ paragon_board_count: 0, allocated_node_count: 0, paragon_points: 12 }, 'Pact · no route'],
    [{ tier: 'A+', warnings: ['old patch'] }, 'A+ - Pact - 200 nodes ⚠'],
  ])('entry of %o', (extra, text) => {
    expect(buildEntryText(build(extra))).toBe(text);
  });

  it.each([
    ['keeps a routed choice', 'b2', 'b2'],
    ['replaces a choice without boards', 'b1', 'b2'],
    ['replaces an unknown choice', 'zz', 'b2'],
  ])('%s', (_name, preferred, picked) => {
    const list = [build({ id: 'b1', paragon_board_count: 0 }), build({ id: 'b2' }), build({ id: 'b3' })];
    expect(pickBuild(list, preferred)).toBe(picked);
  });

  it('picks nothing when no build has boards', () => {
    expect(pickBuild([build({ paragon_board_count: 0 })], '')).toBe('');
  });

  it.each([
    ['C:\\K7\\data\\game-data', 'C:\\K7\\data\\game-data\\rogue\\builds.json', 'C:\\K7\\data\\game-data\\rogue\\paragon-positions.json'],
    ['/opt/k7/data/game-data', '/opt/k7/data/game-data/rogue/builds.json', '/opt/k7/data/game-data/rogue/paragon-positions.json'],
  ])('composes class paths under %s with its separator', (root, builds, catalog) => {
    expect(classPaths(root, 'rogue')).toEqual({ buildsPath: builds, catalogPath: catalog });
  });

  it('joins the manifest folder with the chrome root separator', () => {
    expect(joinPath('D:\\k7-chrome', '1920x2064-paragon')).toBe('D:\\k7-chrome\\1920x2064-paragon');
  });
});

describe('alignment editing', () => {
  it.each([
    [{ ...DEFAULT_ALIGNMENT, scale: 11.98 }, 0.05, 12, null],
    [{ ...DEFAULT_ALIGNMENT, scale: 0.32 }, -0.05, 0.3, null],
    [{ ...DEFAULT_ALIGNMENT, scale: 2.5, scaleY: 5 }, 0.25, 2.75, 5.5],
    [{ ...DEFAULT_ALIGNMENT, scale: 2.5, scaleY: 4.44 }, 0.05, 2.55, 4.53],
  ])('scale of %o changed by %f', (a, d, scale, scaleY) => {
    const r = changeScale(a, d);
    expect(r.scale).toBe(scale);
    expect(r.scaleY ?? null).toBe(scaleY);
  });

  it('nudges by cells with the frame aspect or the set vertical scale', () => {
    expect(nudgeCells(DEFAULT_ALIGNMENT, 0.125, -0.125, 16 / 9)).toMatchObject({ offsetX: 50.3125, offsetY: 50 - (2.5 * 16) / 9 / 8 });
    expect(nudgeCells({ ...DEFAULT_ALIGNMENT, scaleY: 4 }, 0, 1, 16 / 9).offsetY).toBe(54);
  });

  it.each([
    ['manifest name', '1920x1080-paragon', detection(2, 0, 2), '1920x1080-paragon'],
    ['frame size', null, detection(2, 0, 2), '1920x1080'],
    ['nothing known', null, { ...detection(0, 0, 0), chrome: { matches: [], frame_width: 0, frame_height: 1080 } }, 'default'],
  ])('profile key from the %s', (_name, manifest, det, key) => {
    expect(profileKey(manifest, det)).toBe(key);
  });

  it('takes 16:9 for an unknown frame and 1 for a zero height', () => {
    expect(frameAspect(null)).toBeCloseTo(16 / 9);
    expect(frameAspect({ ...detection(0, 0, 0), chrome: { matches: [], frame_width: 1920, frame_height: 0 } })).toBe(1);
  });
});

describe('route navigation', () => {
  const boards = [
    projectedBoard('a', { first_step: 1 }),
    projectedBoard('x', { allocated_node_count: 0, first_step: null }),
    projectedBoard('b', { first_step: 10, canvas_x: 1, canvas_y: 0, rotation: 270, rotation_turns: 3, glyph_name: 'Dark Pact' }),
    projectedBoard('c', { first_step: 20, canvas_x: 1, canvas_y: 2 }),
  ];
  const p = projection([], boards);

  it.each([
    [1, 0],
    [9, 0],
    [10, 1],
    [25, 2],
  ])('at step %i the current route board is #%i', (step, index) => {
    expect(routeBoards(p, step).index).toBe(index);
  });

  it('has index −1 without route boards', () => {
    expect(routeBoards(projection([], [projectedBoard('x', { allocated_node_count: 0 })]), 1).index).toBe(-1);
  });

  it('writes the board plan rows', () => {
    const rows = boardPlan(routeBoards(p, 10).boards, 1);
    expect(rows.map((r) => [r.state, r.title, r.travel, r.rotation, r.glyph, r.tag])).toEqual([
      ['done', '1. A', '—', 'no rotation', 'glyph: —', ''],
      ['current', '2. B', '↓ down', 'rotate 3× ↻ (270°)', 'glyph: Dark Pact', ' ◀ here'],
      ['next', '3. C', '→ right ×2', 'no rotation', 'glyph: —', ' ◀ next'],
    ]);
  });

  it.each([
    ['next step', nextStep(4, 5), 5],
    ['next step at the end', nextStep(5, 5), 5],
    ['next step without steps', nextStep(1, 0), 1],
    ['previous step at the start', previousStep(1), 1],
    ['three boards: next from the last', cycleIndex(2, 1, 3), 0],
    ['three boards: previous from the first', cycleIndex(0, -1, 3), 2],
  ])('%s', (_name, value, expected) => {
    expect(value).toBe(expected);
  });
});

describe('detection', () => {
  it.each([
    ['more Paragon landmarks', detection(3, 2, 0), 'paragon'],
    ['a tie', detection(2, 2, 2), 'skill_tree'],
    ['no screen landmarks, tracker locked', detection(0, 0, 1), 'paragon'],
    ['no screen landmarks, landmark pan', detection(0, 0, 1, { tracker_mode: false }), null],
  ])('screen with %s', (_name, det, screen) => {
    expect(detectedScreen(det, TrackStatus.Locked)).toBe(screen);
  });

  it.each([
    ['paused', detection(3, 0, 2), true, 0, null, 'Live capture paused — is K7 open and not minimized?'],
    ['too few landmarks', detection(1, 0, 2), false, 0, null, 'Paragon not detected — open the Paragon board'],
    ['skill tree', detection(1, 2, 2), false, 0, null, 'Not on the Paragon screen — markers hidden'],
    ['lock lost', detection(3, 0, 0), false, 0, null, 'Board lock lost — markers hidden until it re-locks'],
    ['lock lost with a reason', detection(3, 0, 0), false, 1, 'zoom in', 'Board lock lost — zoom in'],
    ['stalled', detection(3, 0, 2), false, 3, null, "Can't place the route on this view — zoom in until one board fills the screen."],
    ['all good', detection(3, 0, 2), false, 2, null, null],
  ])('banner when %s', (_name, det, paused, failures, error, text) => {
    expect(bannerText(visibility(det, paused, failures, false, TrackStatus.Locked), paused, error)).toBe(text);
  });

  it('shows markers only when everything holds, the route also while calibrating', () => {
    expect(visibility(detection(3, 0, 2), false, 0, false, TrackStatus.Locked)).toMatchObject({ markersVisible: true, routeVisible: true });
    expect(visibility(detection(3, 0, 0), false, 0, true, TrackStatus.Locked)).toMatchObject({ markersVisible: false, routeVisible: true });
    expect(visibility(detection(3, 0, 0), false, 3, true, TrackStatus.Locked)).toMatchObject({ routeVisible: false });
  });

  it.each([
    [2, null, TrackStatus.Locked, true, '🟢 TRACKING · pan 12, -4 @ 1.25×'],
    [1, null, TrackStatus.Locked, true, '🟡 HOLDING — brief re-lock in progress, markers held steady'],
    [0, null, TrackStatus.Locked, true, '🔴 NOT LOCKED — show the Paragon board; it locks automatically'],
    [0, 'no grid', TrackStatus.Locked, true, '🔴 NOT LOCKED — no grid'],
    [2, null, TrackStatus.Holding, true, '🟡 HOLDING — brief re-lock in progress, markers held steady'],
    [2, null, TrackStatus.Lost, true, '🔴 NOT LOCKED — show the Paragon board; it locks automatically'],
    [1, null, TrackStatus.Lost, true, '🔴 NOT LOCKED — show the Paragon board; it locks automatically'],
    [2, null, TrackStatus.Locked, false, '🔴 NOT LOCKED — show the Paragon board; it locks automatically'],
    [1, 'no grid', TrackStatus.Locked, false, '🔴 NOT LOCKED — no grid'],
  ])('lock line for status %i (%s), at most %i, route drawn: %s', (anchors, error, ceiling, drawn, text) => {
    const pan = { translate_x: 12.4, translate_y: -3.6, scale: 1.25, anchor_count: anchors };
    expect(lockLine(pan, error, ceiling, drawn).text).toBe(text);
  });

  it('counts no lock, nor a locked tracker as the Paragon screen, while the lock is not valid', () => {
    expect(visibility(detection(3, 0, 2), false, 0, false, TrackStatus.Lost)).toMatchObject({ lockLost: true, markersVisible: false });
    expect(detectedScreen(detection(0, 0, 1), TrackStatus.Lost)).toBeNull();
  });
});

const report = calibrationReport;

describe('calibration scheduling', () => {
  it.each([
    [0, 1000, 0, 400],
    [0, 1000, 7, 1000],
    [2000, 1000, 3, 1000],
    [2000, 1000, 4, 4000],
  ])('at %i ms, fast window until %i, %i fails: every %i ms', (now, until, fails, interval) => {
    expect(calibrationInterval(now, until, fails)).toBe(interval);
  });

  it.each([
    [detection(2, 2, 0), true],
    [detection(1, 3, 0), false],
    [detection(0, 0, 0, { chrome: { ...detection(2, 0, 0).chrome, matches: detection(2, 0, 0).chrome.matches.map((m) => ({ ...m, screen: 'both' as const })) } }), true],
    [detection(0, 1, 0), false],
  ])('calibrates on %#', (det, yes) => {
    expect(boardCalibratable(screenCounts(det))).toBe(yes);
  });
});

describe('the alignment of a calibration', () => {
  it.each([
    ['vertical scale off by 12 %', report({ hubXPct: 41.26, hubYPct: 47.04, cellPct: 2.5, cellPctY: 5 }), 41.3, 47, 2.5, 5],
    ['vertical scale within 5 %', report({ cellPct: 2.5, cellPctY: 4.6 }), 50, 50, 2.5, null],
    ['unusable cell sizes', report({ cellPct: 0.3, cellPctY: 0.1 }), 50, 50, 3.3, null],
    ['rounded cell size', report({ cellPct: 2.4567, cellPctY: 4.367 }), 50, 50, 2.46, null],
  ])('applies %s', (_name, r, x, y, scale, scaleY) => {
    expect(calibratedAlignment(r, { offsetX: 1, offsetY: 2, scale: 3.3, scaleY: 9 })).toEqual({ offsetX: x, offsetY: y, scale, scaleY });
  });

  it('settles when the hub stays within a point, or after six attempts', () => {
    let s = settleAfter(freshSettle(true), true, 40, 40);
    expect(s).toMatchObject({ awaiting: true, attempts: 1 });
    s = settleAfter(s, true, 41.2, 39.2);
    expect(s).toMatchObject({ awaiting: true, attempts: 2 });
    expect(settleAfter(s, true, 41.5, 39.5).awaiting).toBe(false);
    let moving = freshSettle(true);
    for (let i = 0; i < 6; i++) moving = settleAfter(moving, true, i * 5, 0);
    expect(moving).toMatchObject({ awaiting: false, attempts: 6 });
    expect(settleAfter(freshSettle(true), false, 1, 1).awaiting).toBe(false);
  });
});

describe('board identification', () => {
  const cells = (slug: string, n: number, rotation = 0) => Array.from({ length: n }, (_, i) => marker(slug, i % 21, Math.floor(i / 21), { rotation }));

  it('builds one candidate per board with enough markers, sampling at most 120 cells', () => {
    const markers = [...cells('a', 250, 90), ...cells('b', 5), ...cells('c', 4)];
    const list = candidateList(markers, ['a', 'b', 'c']);
    expect(list?.map((c) => [c.slug, c.rotation, c.pivotX, c.pivotY, c.cells.length])).toEqual([
      ['a', 90, 10.5, 10.5, 84],
      ['b', 0, 10.5, 10.5, 5],
    ]);
    expect(list?.[0].cells.slice(0, 2)).toEqual([
      [0, 0],
      [3, 0],
    ]);
  });

  it.each([
    ['a single board', [...cells('a', 30)], ['a']],
    ['one board with enough markers', [...cells('a', 30), ...cells('b', 4)], ['a', 'b']],
  ])('sends no candidates for %s', (_name, markers, order) => {
    expect(candidateList(markers, order)).toBeNull();
  });

  const score = (slug: string, s: number, sampled = 40) => ({ slug, score: s, sampled });
  it.each([
    ['clear winner', [score('a', 0.3), score('b', 0.9)], 'b'],
    ['lead below 0.2', [score('a', 0.9), score('b', 0.75)], null],
    ['lead of exactly 0.2', [score('a', 0.95), score('b', 0.75)], 'a'],
    ['best below 0.7', [score('a', 0.65), score('b', 0.1)], null],
    ['too few samples', [score('a', 0.9), score('b', 0.1, 14)], null],
    ['no scores', null, null],
  ])('%s', (_name, scores, best) => {
    expect(identifiedBoard(scores)).toBe(best);
  });
});
