// The controller's loop and re-identification rules, driven directly against a scripted shell.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { IDENT_FAILED_NOTE } from './calibration';
import { Controller } from './controller';
import { initialState, type UiState } from './state';
import { installShell, type FakeShell } from './test/fakeShell';
import { calibrationReport, detection, marker, projectedBoard, projection } from './test/fixtures';
import type { DetectionReport } from './types';

let shell: FakeShell | undefined;
afterEach(() => {
  shell?.remove();
  vi.useRealTimers();
});

function controller(patch: Partial<UiState> = {}) {
  let state: UiState = { ...initialState(true), ...patch };
  const c = new Controller(
    () => state,
    (p) => (state = { ...state, ...p }),
  );
  return { c, state: () => state };
}

describe('live loop', () => {
  it('waits 100 ms after each reply and keeps one poll outstanding across a restart', async () => {
    vi.useFakeTimers();
    const pending: ((d: DetectionReport) => void)[] = [];
    shell = installShell({ detect_live_auto: () => new Promise((resolve) => pending.push(resolve)) });
    const { c } = controller();
    c.startLiveLoop(100)();
    const stop = c.startLiveLoop(100);
    await vi.advanceTimersByTimeAsync(500);
    expect(shell.argsOf('detect_live_auto')).toHaveLength(1);
    pending[0](detection(3, 0, 2));
    await vi.advanceTimersByTimeAsync(99);
    expect(shell.argsOf('detect_live_auto')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(101);
    expect(shell.argsOf('detect_live_auto')).toHaveLength(2);
    stop();
  });

  it.each([
    ['Paragon landmarks lead', detection(3, 1, 0), true],
    ['skill-tree landmarks outnumber the Paragon ones', detection(1, 2, 0), false],
  ])('a lock lost while %s starts re-identification: %s', async (_name, lost, starts) => {
    const replies = [detection(3, 1, 1), lost];
    shell = installShell({ detect_live_auto: () => replies.shift(), calibrate_board_anchor: () => new Promise(() => {}) });
    const { c, state } = controller();
    await c.poll(true);
    await c.poll(true);
    expect(c.reident.pending).toBe(starts);
    expect(state().boardNote).toBe(starts ? '→ scrolling…' : null);
  });
});

describe('re-identification', () => {
  it('warns after ten calibrations whose best board does not lead by 0.2', async () => {
    const markers = ['a', 'b'].flatMap((slug, k) =>
      Array.from({ length: 6 }, (_, i) => marker(slug, i, 3, { allocated: true, step: k * 6 + i + 1 })),
    );
    const p = projection(markers, [projectedBoard('a'), projectedBoard('b', { first_step: 7 })]);
    const boardIdent = [
      { slug: 'a', score: 0.9, sampled: 30 },
      { slug: 'b', score: 0.75, sampled: 30 },
    ];
    shell = installShell({ calibrate_board_anchor: () => calibrationReport({ boardIdent }), save_alignment: () => null });
    const { c, state } = controller({ projection: p, currentBoard: 'a' });
    c.reident.pending = true;
    for (let i = 0; i < 9; i++) await c.calibrate(true);
    expect(c.reident.pending).toBe(true);
    expect(shell.argsOf('calibrate_board_anchor')[8]).toHaveProperty('candidates');
    await c.calibrate(true);
    expect(c.reident.pending).toBe(false);
    expect(state().boardNote).toBe(IDENT_FAILED_NOTE);
    expect(state().currentBoard).toBe('a');
  });
});
