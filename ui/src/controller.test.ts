// The controller's loop and re-identification rules, driven directly against a scripted shell.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_ALIGNMENT, round1 } from './alignment';
import { IDENT_FAILED_NOTE } from './calibration';
import { Controller } from './controller';
import { lockLine } from './detection';
import { gridToScreen, mappingContext } from './mapping';
import { derive, initialState, type UiState } from './state';
import { installShell, never, type FakeShell, type Handler } from './test/fakeShell';
import { calibrationReport, detection, marker, match, projectedBoard, projection } from './test/fixtures';
import { PITCH, ScriptedGame, type Screen } from './test/scriptedGame';
import type { Alignment, BuildSummary, DetectionReport } from './types';

let shell: FakeShell | undefined;
// A controller's timers (a board switch's calibration) would otherwise fire in the tests after its own.
const controllers: Controller[] = [];
afterEach(() => {
  for (const c of controllers.splice(0)) c.dispose();
  shell?.remove();
  vi.useRealTimers();
});

/** A controller over the scripted shell, by default on a board calibrated earlier; `now` is its clock. */
function controller(patch: Partial<UiState> = {}, now?: () => number) {
  let state: UiState = { ...initialState(true), calibratedFrame: { width: 1920, height: 1080 }, ...patch };
  const c = new Controller(
    () => state,
    (p) => (state = { ...state, ...p }),
    now,
  );
  controllers.push(c);
  // Calibrated earlier in this session: the board shown has been identified.
  if (state.calibratedFrame) c.lock.identifiedAs(state.currentBoard);
  return { c, state: () => state, put: (p: Partial<UiState>) => (state = { ...state, ...p }) };
}

describe('live loop', () => {
  it('waits 100 ms after each reply and keeps one poll outstanding across a restart', async () => {
    vi.useFakeTimers();
    const pending: ((d: DetectionReport) => void)[] = [];
    shell = installShell({ detect_live_auto: () => new Promise((resolve) => pending.push(resolve)) });
    const { c } = controller();
    c.live.startLoop(100)();
    const stop = c.live.startLoop(100);
    await vi.advanceTimersByTimeAsync(500);
    expect(shell.argsOf('detect_live_auto')).toHaveLength(1);
    pending[0](detection(3, 0, 2));
    await vi.advanceTimersByTimeAsync(99);
    expect(shell.argsOf('detect_live_auto')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(101);
    expect(shell.argsOf('detect_live_auto')).toHaveLength(2);
    stop();
  });

  it('goes on at its cadence after a reply whose handling throws, and says why', async () => {
    vi.useFakeTimers();
    const unreadable = detection(3, 0, 2);
    unreadable.chrome.matches.push(null as never);  // a reply the front end cannot read
    const replies = [unreadable, detection(3, 0, 2)];
    shell = installShell({ detect_live_auto: () => replies.shift() });
    const { c, state } = controller();
    const stop = c.live.startLoop(100);
    await vi.advanceTimersByTimeAsync(0);
    expect(state().statusText).toMatch(/^Live detect paused \(will retry\): .*is_confident/);
    expect(state().livePaused).toBe(true);
    await vi.advanceTimersByTimeAsync(99);
    expect(shell.argsOf('detect_live_auto')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.argsOf('detect_live_auto')).toHaveLength(2);
    expect(state().statusText).toBe('Auto-selected 1920x1080-paragon: 3/3 confident landmarks.');
    expect(state().livePaused).toBe(false);
    stop();
  });

  it.each([
    ['locks onto the board again by itself', 2, true, 0],
    ['only holds it', 1, false, 3],
  ])('after calibrations failed, a tracker that %s (status %i) draws the route again: %s', async (_name, anchors, shown, failures) => {
    const error = "I can see the board but can't measure its left and right edges";
    shell = installShell({ detect_live_auto: () => detection(3, 0, anchors) });
    const { c, state } = controller({ calibrationFailures: 3, lastCalibrationError: error });
    expect(derive(state()).calibrationStalled).toBe(true);
    await c.live.poll(true);
    expect(state().calibrationFailures).toBe(failures);
    expect(state().lastCalibrationError).toBe(shown ? null : error);
    expect(derive(state()).markersVisible).toBe(shown);
  });

  it.each([
    ['Paragon landmarks lead', detection(3, 1, 0), true],
    ['skill-tree landmarks outnumber the Paragon ones', detection(1, 2, 0), false],
  ])('a lock lost while %s forgets the board shown, and says it scrolls: %s', async (_name, lost, scrolls) => {
    const replies = [detection(3, 1, 1), lost];
    shell = installShell({ detect_live_auto: () => replies.shift(), calibrate_board_anchor: () => new Promise(() => {}) });
    const { c, state } = controller();
    await c.live.poll(true);
    await c.live.poll(true);
    expect(c.lock.identificationOwed).toBe(true);
    expect(state().boardNote).toBe(scrolls ? '→ scrolling…' : null);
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
    c.lock.scrolled();
    for (let i = 0; i < 9; i++) await c.calibration.calibrate(true);
    expect(c.lock.identificationOwed).toBe(true);
    expect(shell.argsOf('calibrate_board_anchor')[8]).toHaveProperty('candidates');
    await c.calibration.calibrate(true);
    expect(c.lock.identificationOwed).toBe(false);
    expect(state().boardNote).toBe(IDENT_FAILED_NOTE);
    expect(state().currentBoard).toBe('a');
  });
});

describe('status line', () => {
  const polled = 'Auto-selected 1920x1080-paragon: 3/3 confident landmarks.';
  const steady = () => detection(3, 0, 2);

  it('shows the poll status when nothing else was said', async () => {
    shell = installShell({ detect_live_auto: steady });
    const { c, state } = controller();
    await c.live.poll(true);
    expect(state().statusText).toBe(polled);
  });

  it.each([
    ['a saved alignment', (c: Controller) => c.alignment.save(), 'Saved alignment for 3840x2160: 50, 50 @ 2.50x.', 5000],
    ['a failed snap', (c: Controller) => c.window.snap(), 'Snap to K7 failed: Kharos VII window not found', 10000],
    ['a failed calibration', (c: Controller) => c.calibration.calibrate(false), '❌ I can see more than one board', 10000],
    [
      'the clean frame hot key',
      async (c: Controller) => {
        await c.keys.registerGlobal();
        shell!.fire('CommandOrControl+Alt+Shift+S');
      },
      '📸 Saved clean frame: /tmp/frame.png',
      5000,
    ],
  ])('keeps %s against quiet polls for its hold', async (_name, say, text, holdMs) => {
    vi.useFakeTimers();
    shell = installShell({
      detect_live_auto: steady,
      save_alignment: () => null,
      snap_overlay_to_k7: () => Promise.reject('Kharos VII window not found'),
      calibrate_board_anchor: () => Promise.reject('I can see more than one board'),
      capture_to_file: () => '/tmp/frame.png',
    });
    const { c, state } = controller();
    await say(c);
    await vi.advanceTimersByTimeAsync(0);
    expect(state().statusText).toBe(text);
    await vi.advanceTimersByTimeAsync(holdMs - 1);
    await c.live.poll(true);
    expect(state().statusText).toBe(text);
    await vi.advanceTimersByTimeAsync(1);
    await c.live.poll(true);
    expect(state().statusText).toBe(polled);
  });

  it('lets a failure give way to the poll status after the next action', async () => {
    shell = installShell({ detect_live_auto: steady, calibrate_board_anchor: () => Promise.reject('no board') });
    const { c, state } = controller();
    await c.calibration.calibrate(false);
    await c.live.poll(true);
    expect(state().statusText).toBe('❌ no board');
    c.alignment.nudgeCells(0.125, 0);
    await c.live.poll(true);
    expect(state().statusText).toBe(polled);
  });
});

describe('one poll outstanding', () => {
  it('makes the console\'s live buttons wait for the loop\'s poll, and the loop wait for theirs', async () => {
    vi.useFakeTimers();
    const pending: ((d: DetectionReport) => void)[] = [];
    shell = installShell({ detect_live_auto: () => new Promise((resolve) => pending.push(resolve)) });
    const { c } = controller();
    const polls = () => shell!.argsOf('detect_live_auto').length;
    const stop = c.live.startLoop(100);
    await vi.advanceTimersByTimeAsync(0);
    const buttons = Promise.all([c.live.detectOnce(), c.live.poll(false)]);
    await vi.advanceTimersByTimeAsync(500);
    expect(polls()).toBe(1);
    for (const n of [2, 3]) {
      pending[n - 2](detection(3, 0, 2));
      await vi.advanceTimersByTimeAsync(500);
      expect(polls()).toBe(n);
    }
    pending[2](detection(3, 0, 2));
    await buttons;
    await vi.advanceTimersByTimeAsync(100);
    expect(polls()).toBe(4);
    stop();
  });
});

describe('saving a calibration', () => {
  // Back from the skill tree, live detection reuses the skill tree's manifest for a few polls while the board
  // shows: only its landmarks that both screens share are confident, so the board counts as calibratable.
  const skillTreeManifest = detection(0, 0, 0, {
    manifest: '1920x2064-skill-tree',
    chrome: {
      matches: [
        match('skill-tree-tab', 'both'),
        match('skill-points', 'skill_tree', false),
        match('skill-tree-root', 'skill_tree', false),
        match('close-button', 'both'),
      ],
      frame_width: 1920,
      frame_height: 1080,
    },
  });

  it.each([
    { through: 'the Paragon manifest', reply: detection(3, 0, 0), saved: ['1920x1080-paragon'] },
    { through: "the skill tree's manifest", reply: skillTreeManifest, saved: [] },
  ])('an automatic calibration through $through is applied and saved under $saved', async ({ reply, saved }) => {
    shell = installShell({
      detect_live_auto: () => reply,
      calibrate_board_anchor: () => calibrationReport({ hubXPct: 40 }),
      save_alignment: () => null,
    });
    const { c, state } = controller({ currentBoard: 'warlock-board-x' });
    await c.live.poll(true);
    await vi.waitFor(() => expect(c.calibration.inFlight).toBe(false));
    expect(shell.argsOf('calibrate_board_anchor')).toHaveLength(1);
    expect(state().alignment.offsetX).toBe(40);
    expect(shell.argsOf('save_alignment').map((a) => a.profile)).toEqual(saved);
  });
});

describe('ghost', () => {
  it('shows the last good drawing after a scroll and drops it 1.5 s later', async () => {
    vi.useFakeTimers();
    const replies = [detection(3, 0, 2), detection(3, 0, 0)];
    shell = installShell({ detect_live_auto: () => replies.shift(), calibrate_board_anchor: never });
    const { c, state } = controller();
    const drawn = { markers: [{ key: 'a-n-10-10', left: 40, top: 50, allocated: true }], segments: [] };
    c.ghost.lastGood = drawn;
    await c.live.poll(true);
    expect(state().ghost).toBeNull();
    await c.live.poll(true);
    expect(state().ghost).toBe(drawn);
    await vi.advanceTimersByTimeAsync(1499);
    expect(state().ghost).toBe(drawn);
    await vi.advanceTimersByTimeAsync(1);
    expect(state().ghost).toBeNull();
  });
});

describe('start-up', () => {
  it('snaps once the shell has said where the manifests are, however late that answer comes', async () => {
    vi.useFakeTimers();
    const paths = { chromeRoot: '/data/chrome', gameDataRoot: '/data/game-data' };
    shell = installShell({
      get_data_paths: () => new Promise((resolve) => setTimeout(() => resolve(paths), 1500)),
      snap_overlay_to_k7: () => detection(3, 0, 2),
    });
    const { c, state } = controller();
    void c.data.resolveDataPaths();
    c.window.startShell();
    await vi.advanceTimersByTimeAsync(1000);
    expect(shell.argsOf('snap_overlay_to_k7')).toEqual([]);
    await vi.advanceTimersByTimeAsync(500);
    expect(shell.argsOf('snap_overlay_to_k7')).toEqual([{ manifestRoot: '/data/chrome' }]);
    expect(state().statusText).toBe('Overlay snapped over Kharos VII: 1920 x 1080 at 0, 0.');
  });
});

describe('following the game window', () => {
  it('looks for the window every 2 s until the game is open, then snaps and polls', async () => {
    vi.useFakeTimers();
    let open = false;
    shell = installShell({
      snap_overlay_to_k7: () => (open ? detection(3, 0, 2) : Promise.reject('Kharos VII window not found')),
    });
    const { c, state } = controller();
    c.window.startShell();
    await vi.advanceTimersByTimeAsync(800);
    expect(state().statusText).toBe('Snap to K7 failed: Kharos VII window not found');
    await vi.advanceTimersByTimeAsync(2000 * 3);
    expect(shell.argsOf('snap_overlay_to_k7')).toHaveLength(4);
    open = true;
    await vi.advanceTimersByTimeAsync(2000);
    expect(shell.argsOf('snap_overlay_to_k7')).toHaveLength(5);
    expect(state()).toMatchObject({ snapped: true, livePolling: true });
    await vi.advanceTimersByTimeAsync(10000);
    expect(shell.argsOf('snap_overlay_to_k7')).toHaveLength(5);
  });

  it.each([
    ['moved', { x: 300, y: 40, width: 1920, height: 1080 }],
    ['resized', { x: 0, y: 0, width: 2560, height: 1440 }],
  ])('snaps over a window that %s, and counts no lock until it has', async (_name, moved) => {
    let at = { x: 0, y: 0, width: 1920, height: 1080 };
    const reply = () => {
      const d = detection(3, 0, 2, { window: { title: 'Kharos VII', backend: 'x11-composite-live', ...at } });
      return { ...d, chrome: { ...d.chrome, frame_width: at.width, frame_height: at.height } };
    };
    let snapDone: () => void = () => {};
    shell = installShell({
      snap_overlay_to_k7: () => (shell!.argsOf('snap_overlay_to_k7').length === 1 ? reply() : new Promise((r) => (snapDone = () => r(reply())))),
      detect_live_auto: reply,
    });
    const { c, state } = controller();
    await c.window.snap();
    await c.live.poll(true);
    expect(derive(state()).lockValid).toBe(true);
    at = moved;
    await c.live.poll(true);
    expect(shell.argsOf('snap_overlay_to_k7')).toHaveLength(2);
    expect(derive(state()).lockValid).toBe(false);
    await c.live.poll(true);
    expect(shell.argsOf('snap_overlay_to_k7')).toHaveLength(2);
    snapDone();
    await vi.waitFor(() => expect(state().snappedWindow).toEqual(moved));
    expect(derive(state()).lockValid).toBe(moved.width === 1920);
  });
});

describe('a page the shell loaded again', () => {
  const snapped = () => detection(3, 0, 2);
  it.each([
    { reason: 'crashed', snap: snapped, text: 'Front end restarted: its web process crashed.' },
    { reason: 'exceeded-memory-limit', snap: snapped, text: 'Front end restarted: its web process exceeded the memory limit.' },
    { reason: 'crashed', snap: () => Promise.reject('Kharos VII window not found'), text: 'Snap to K7 failed: Kharos VII window not found' },
    { reason: null, snap: snapped, text: 'Overlay snapped over Kharos VII: 1920 x 1080 at 0, 0.' },
  ])('after its web process ended ($reason), the start-up snap is followed by "$text"', async ({ reason, snap, text }) => {
    vi.useFakeTimers();
    shell = installShell(
      { snap_overlay_to_k7: snap, detect_live_auto: () => detection(3, 0, 2) },
      reason === null ? null : { reason },
    );
    const { c, state } = controller();
    c.window.startShell();
    await vi.advanceTimersByTimeAsync(800);
    expect(state().statusText).toBe(text);
    await c.live.poll(true);
    expect(state().statusText).toBe(text);  // held against the live loop's own status
  });
});

describe('quit', () => {
  it.each([
    ['closes the window when quit_app fails', () => null, ''],
    ['reports the quit_app failure when closing fails too', () => Promise.reject('no close'), 'Quit failed: quit refused'],
  ])('%s', async (_name, close, status) => {
    shell = installShell({ quit_app: () => Promise.reject('quit refused'), 'window|close': close });
    const { c, state } = controller({ statusText: '' });
    await c.window.quit();
    expect(shell.names()).toEqual(['quit_app', 'window|close']);
    expect(state().statusText).toBe(status);
  });
});

describe('steps per board', () => {
  const route = (name: string) =>
    projection(
      ['a', 'b'].flatMap((slug, k) => [1, 2].map((i) => marker(slug, i, 3, { allocated: true, step: k * 2 + i }))),
      ['a', 'b'].map((slug, k) => projectedBoard(slug, { first_step: k * 2 + 1, allocated_node_count: 2 })),
      name,
    );

  it.each([
    ['another build is projected', 3, 'Pact II'],
    ['the same build is projected again', 4, 'Pact'],
  ])('a board switch right after %s goes to step %i', async (_name, step, next) => {
    let reply = route('Pact');
    shell = installShell({ project_paragon_build: () => reply });
    const { c, state } = controller({ builds: [{ id: 'pact' } as BuildSummary], selectedBuildId: 'pact' });
    await c.data.projectSelectedBuild();
    c.route.switchToBoard('b');
    c.route.nextStep();
    c.route.stepChanged();
    expect(state().currentStep).toBe(4);
    reply = route(next);
    await c.data.projectSelectedBuild();
    c.route.switchToBoard('b');
    expect(state().currentStep).toBe(step);
  });
});

describe('the route stays on the calibration the tracker is locked on', () => {
  /**
   * The controller over a scripted game and a store of profiles. Like the page, it loads the profile whenever the
   * profile key changes; polls come a second apart, each with the calibration it starts.
   */
  function overGame(
    game: ScriptedGame,
    profiles: Record<string, Alignment>,
    board: string | null = 'warlock-board-x',
    patch: Partial<UiState> = {},
    handlers: Record<string, Handler> = {},
  ) {
    shell = installShell({
      snap_overlay_to_k7: () => game.detection(),
      detect_live_auto: () => game.detection(),
      calibrate_board_anchor: (args) => game.calibrate(args),
      identify_tracked_board: (args) => game.identifyTracked(args),
      ...ScriptedGame.store(profiles),
      ...handlers,
    });
    let clock = 10_000;
    const { c, state: current, put } = controller({ calibratedFrame: null, currentBoard: board, ...patch }, () => clock);
    let key: string | null = null;
    let board_ = current().currentBoard;
    // The page's effects: the profile of each new key, and a board switch's calibrations.
    const profileEffect = async () => {
      const next = derive(current()).profileKey;
      if (next !== key) await c.alignment.profileKeyChanged((key = next));
      if (current().currentBoard !== board_) c.calibration.currentBoardChanged(board_, (board_ = current().currentBoard));
    };
    const settled = () => vi.waitFor(() => expect(c.calibration.inFlight).toBe(false));
    return {
      c,
      state: current,
      put,
      /** The start-up snap: the first reply of the game, and the profile of its key. */
      snap: async () => {
        await profileEffect();
        await c.window.snap();
        await profileEffect();
      },
      polls: async (screen: Screen, n: number) => {
        game.screen = screen;
        for (let i = 0; i < n; i++) {
          clock += 1000;
          await c.live.poll(true);
          await profileEffect();
          await settled();
          await profileEffect();
        }
      },
      /** A poll a second after the last, while the calibration it may start goes on. */
      pollMeanwhile: async () => {
        clock += 1000;
        await c.live.poll(true);
        await profileEffect();
      },
      /** What the player sees: the lock line, and how far (in cells) the route's hub is drawn from the board's. */
      shown: () => {
        const s = current();
        const at = gridToScreen(0, 0, mappingContext(s.detection, s.alignment));
        return {
          lock: lockLine(s.detection.board_pan, s.lastCalibrationError, derive(s).lockCeiling, derive(s).markersVisible).text,
          dx: ((at.left * game.width) / 100 - game.hub.x) / PITCH,
          dy: ((at.top * game.height) / 100 - game.hub.y) / PITCH,
        };
      },
      saves: () => shell!.argsOf('save_alignment').map((a) => a.profile),
    };
  }
  type Harness = ReturnType<typeof overGame>;

  const expectOnTheBoard = (h: Harness, when: string) => {
    const { lock, dx, dy } = h.shown();
    expect(lock, when).toMatch(/^🟢 TRACKING/);
    expect(Math.abs(dx), `${when}: cells off across`).toBeLessThanOrEqual(0.25);
    expect(Math.abs(dy), `${when}: cells off down`).toBeLessThanOrEqual(0.25);
  };
  /** The alignment the game's last calibration gives. */
  const lastCalibration = (game: ScriptedGame) => ({
    offsetX: round1((100 * game.hub.x) / game.width),
    offsetY: round1((100 * game.hub.y) / game.height),
  });

  it.each([
    { name: 'calibrated on the way back, while the skill tree manifest is kept', returning: 3, stored: false },
    { name: 'calibrated on the way back, a profile saved at another pose', returning: 3, stored: true },
    { name: 'calibrated once the Paragon manifest is back', returning: 0, stored: false },
    { name: 'calibrated once the Paragon manifest is back, a profile saved at another pose', returning: 0, stored: true },
  ])('three skill tree round trips moving the board 0.45 cell: $name', async ({ returning, stored }) => {
    const game = new ScriptedGame();
    const paragon = game.manifest('paragon');
    const profiles: Record<string, Alignment> = stored ? { [paragon]: game.alignmentAt(4, -3) } : {};
    const h = overGame(game, profiles);
    // The player opens the Paragon board from the skill tree.
    game.screen = 'skill_tree';
    await h.snap();
    await h.polls('skill_tree', 2);
    await h.polls('returning', 3);
    await h.polls('paragon', 2);
    expectOnTheBoard(h, 'opened');
    for (let trip = 1; trip <= 3; trip++) {
      await h.polls('skill_tree', 2);
      game.pan(0.45, 0);
      await h.polls('returning', returning);
      await h.polls('paragon', 2);
      expectOnTheBoard(h, `round trip ${trip}`);
    }
    expect(game.calibrations).toBe(4);
    expect(h.state().alignment).toMatchObject(lastCalibration(game));
    expect(new Set(h.saves())).toEqual(new Set([paragon]));
    expect(profiles[paragon]).toEqual({ ...h.state().alignment, scaleY: null });
  });

  it('a first launch on the Paragon board says NOT LOCKED until it calibrates on its own, then locks', async () => {
    const game = new ScriptedGame();
    game.pan(2, 1);
    const h = overGame(game, {});
    await h.snap();
    expect(h.shown().lock).toBe('🔴 NOT LOCKED — show the Paragon board; it locks automatically');
    await h.polls('paragon', 2);
    expect(game.calibrations).toBe(1);
    expectOnTheBoard(h, 'launched');
    expect(h.state().alignment).toMatchObject(lastCalibration(game));
    expect(h.saves()).toEqual([game.manifest('paragon')]);
  });

  it('a first launch calibrates only once the build has said which board is shown, and for that kind', async () => {
    const game = new ScriptedGame();
    const h = overGame(game, {}, null);
    await h.snap();
    await h.polls('paragon', 3);
    expect(game.calibrations).toBe(0);
    expect(h.shown().lock).toBe('🔴 NOT LOCKED — show the Paragon board; it locks automatically');
    h.put({ currentBoard: 'warlock-starter-board' });
    await h.polls('paragon', 2);
    expect(game.calibrations).toBe(1);
    expect(shell!.argsOf('calibrate_board_anchor').map((a) => a.isStarter)).toEqual([true]);
    expectOnTheBoard(h, 'launched');
  });

  it('a first launch with a profile saved at another pose draws nothing until it calibrates, then locks on the board', async () => {
    const game = new ScriptedGame();
    const saved = game.alignmentAt(1, 0);
    const h = overGame(game, { [game.manifest('paragon')]: saved });
    await h.snap();
    expect(h.state().alignment).toEqual(saved);
    expect(h.shown().lock).toBe('🔴 NOT LOCKED — show the Paragon board; it locks automatically');
    expect(derive(h.state()).markersVisible).toBe(false);
    await h.polls('paragon', 2);
    expect(game.calibrations).toBe(1);
    expectOnTheBoard(h, 'launched');
  });

  it("keeps the player's nudges when an automatic calibration in calibration mode re-anchors the tracker", async () => {
    const game = new ScriptedGame();
    const h = overGame(game, {});
    await h.snap();
    await h.polls('paragon', 2);
    h.c.window.setCalibrating(true);
    h.c.alignment.nudgeCells(0.5, -0.25);
    const nudged = h.shown();
    // The tracker loses the board, which has moved a little; the calibration finds it again.
    game.locked = false;
    game.pan(0.3, 0.2);
    await h.polls('paragon', 2);
    expect(game.calibrations).toBe(2);
    const after = h.shown();
    expect(after.lock).toMatch(/^🟢 TRACKING/);
    expect(after.dx).toBeCloseTo(nudged.dx, 1);
    expect(after.dy).toBeCloseTo(nudged.dy, 1);
    expect(nudged.dx).toBeCloseTo(0.5, 1);
  });

  it('a launch with the route\'s second board on screen identifies it at the first calibration and draws its route', async () => {
    const game = new ScriptedGame();
    game.board = 'warlock-board-b';
    const route = projection(
      ['warlock-starter-board', 'warlock-board-b'].flatMap((slug, k) =>
        Array.from({ length: 6 }, (_, i) => marker(slug, 8 + i, 10, { allocated: true, step: k * 6 + i + 1 })),
      ),
      [projectedBoard('warlock-starter-board'), projectedBoard('warlock-board-b', { first_step: 7, canvas_y: 1 })],
    );
    const h = overGame(game, {}, 'warlock-starter-board', { projection: route });
    await h.snap();
    await h.polls('paragon', 1);
    expect(shell!.argsOf('calibrate_board_anchor')[0]).toMatchObject({ isStarter: true });
    expect(shell!.argsOf('calibrate_board_anchor')[0].candidates).toHaveLength(2);
    // The starter board's calibration does not place the ordinary board shown: no lock until the board's own.
    expect(h.state().currentBoard).toBe('warlock-board-b');
    expect(h.state().currentStep).toBe(7);
    expect(h.shown().lock).toMatch(/^🔴 NOT LOCKED/);
    await vi.waitFor(() => expect(game.calibrations).toBe(2));
    await h.polls('paragon', 1);
    expect(shell!.argsOf('calibrate_board_anchor')[1]).toMatchObject({ isStarter: false });
    expectOnTheBoard(h, 'on the board shown');
  });

  it.each([
    { name: 'to a board of another kind', from: 'warlock-starter-board', to: 'warlock-board-b' },
    { name: 'to a board of the same kind', from: 'warlock-board-b', to: 'warlock-board-c' },
  ])('a board change in the game $name never draws the route of the board left behind over the new one', async ({ from, to }) => {
    const game = new ScriptedGame();
    game.board = from;
    const slugs = ['warlock-starter-board', 'warlock-board-b', 'warlock-board-c'];
    const route = projection(
      slugs.flatMap((slug, k) =>
        Array.from({ length: 6 }, (_, i) => marker(slug, 8 + i, 10, { allocated: true, step: k * 6 + i + 1 })),
      ),
      slugs.map((slug, k) => projectedBoard(slug, { first_step: k * 6 + 1, canvas_y: k })),
    );
    // Saving a calibration takes a while, and polls go on meanwhile.
    const profiles: Record<string, Alignment> = {};
    const store = ScriptedGame.store(profiles);
    let saving: Promise<void> | null = null;
    let saved = () => {};
    const h = overGame(game, profiles, from, { projection: route }, {
      save_alignment: async (args) => {
        if (saving) await saving;
        return store.save_alignment(args);
      },
    });
    await h.snap();
    await h.polls('paragon', 3);
    expect(h.state().currentBoard).toBe(from);
    expectOnTheBoard(h, 'before the change');

    game.board = to;
    game.pan(2, 1);
    game.locked = false;
    saving = new Promise<void>((resolve) => (saved = resolve));
    const seen: string[] = [];
    for (let i = 0; i < 4; i++) {
      await h.pollMeanwhile();
      const s = h.state();
      if (derive(s).markersVisible) seen.push(`${s.currentBoard}: ${h.shown().lock}`);
    }
    saved();
    saving = null;
    for (let i = 0; i < 6; i++) {
      await h.polls('paragon', 1);
      await vi.waitFor(() => expect(h.c.calibration.inFlight).toBe(false));
      const s = h.state();
      if (derive(s).markersVisible) seen.push(`${s.currentBoard}: ${h.shown().lock}`);
    }
    expect(seen.filter((line) => !line.startsWith(to))).toEqual([]);
    expect(h.state().currentBoard).toBe(to);
    expectOnTheBoard(h, 'on the new board');
  });

  describe('the lock is earned from the frame', () => {
    /** Two ordinary boards of six route steps each: steps 1–6 on board A, 7–12 on board B. */
    const slugs = ['warlock-board-a', 'warlock-board-b'];
    const route = projection(
      slugs.flatMap((slug, k) => Array.from({ length: 6 }, (_, i) => marker(slug, 8 + i, 10, { allocated: true, step: k * 6 + i + 1 }))),
      slugs.map((slug, k) => projectedBoard(slug, { first_step: k * 6 + 1, canvas_y: k })),
    );
    const onBoardA = async (handlers: (game: ScriptedGame) => Record<string, Handler> = () => ({})) => {
      const game = new ScriptedGame();
      game.board = slugs[0];
      const h = overGame(game, {}, slugs[0], { projection: route }, handlers(game));
      await h.snap();
      await h.polls('paragon', 2);
      expectOnTheBoard(h, 'on board A');
      return { game, h };
    };
    /** What each poll shows: the board whose route is drawn and the lock line, while a route is drawn. */
    const watch = async (h: Harness, n: number, seen: string[]) => {
      for (let i = 0; i < n; i++) {
        await h.polls('paragon', 1);
        const s = h.state();
        if (derive(s).markersVisible) seen.push(`${s.currentBoard}: ${h.shown().lock}`);
      }
    };

    it.each([
      { how: 'a step past the last one on board A', move: (h: Harness) => {
        h.put({ currentStep: 6 });
        h.c.route.nextStep();
        // The page draws the board of the current step.
        h.put({ currentBoard: derive(h.state()).stepBoard });
      } },
      { how: 'F9', move: (h: Harness) => h.c.route.cycleRouteBoard(1) },
    ])('$how while the game still shows board A draws no route until the game shows board B', async ({ move }) => {
      const { game, h } = await onBoardA();
      move(h);
      expect(h.state()).toMatchObject({ currentBoard: slugs[1], currentStep: 7 });
      const seen: string[] = [];
      await watch(h, 4, seen);
      expect(seen).toEqual([]);
      expect(h.shown().lock).toMatch(/^🔴 NOT LOCKED/);
      expect(h.state()).toMatchObject({ currentBoard: slugs[1], currentStep: 7, boardNote: '→ WARLOCK-BOARD-B · locking…' });
      // The player opens board B in the game: the overlay locks onto it by itself.
      game.board = slugs[1];
      game.pan(1, 0);
      game.locked = false;
      await watch(h, 3, seen);
      expect(h.state().currentBoard).toBe(slugs[1]);
      expectOnTheBoard(h, 'on board B');
    });

    it('a relock after a hold, on another route board, switches to that board before it counts', async () => {
      const { game, h } = await onBoardA();
      // A board change at another zoom: the tracker holds a moment, then locks again, now on board B.
      game.board = slugs[1];
      game.holding = true;
      await h.polls('paragon', 1);
      expect(h.shown().lock).toMatch(/^🟡 HOLDING/);
      game.holding = false;
      game.pan(2, 1);
      const seen: string[] = [];
      await watch(h, 3, seen);
      expect(seen.filter((line) => !line.startsWith(slugs[1]))).toEqual([]);
      expect(h.state().currentBoard).toBe(slugs[1]);
      expectOnTheBoard(h, 'on board B');
    });

    /** A fast glide on board A: the tracker holds a moment and locks again with an edge of the board past the frame. */
    const relockedWhereNoCalibrationMeasures = async (shown: string) => {
      const { game, h } = await onBoardA();
      game.board = shown;
      game.pan(5, 0);
      game.measurable = false;
      game.holding = true;
      await h.polls('paragon', 1);
      game.holding = false;
      const seen: string[] = [];
      await watch(h, 4, seen);
      expect(h.state().currentBoard).toBe(shown);
      expect(seen.filter((line) => !line.startsWith(shown))).toEqual([]);
      return { game, h, seen };
    };

    it('a relock after a hold where no calibration can measure the view locks again on the board the tracker follows', async () => {
      const { h } = await relockedWhereNoCalibrationMeasures(slugs[0]);
      expect(shell?.argsOf('identify_tracked_board') ?? []).not.toEqual([]);
      expectOnTheBoard(h, 'on board A, an edge past the frame');
    });

    it('a relock there on another route board switches to it and draws it once a calibration measures it', async () => {
      const { game, h, seen } = await relockedWhereNoCalibrationMeasures(slugs[1]);
      expect(h.shown().lock).toMatch(/^🔴 NOT LOCKED/);
      // The player brings the whole board into view: the switch's calibration places board B's route.
      game.pan(-5, 0);
      game.measurable = true;
      await watch(h, 4, seen);
      expect(seen.filter((line) => !line.startsWith(slugs[1]))).toEqual([]);
      expectOnTheBoard(h, 'on board B');
    });

    it('a hold asks at once which board the game shows, and follows a board change within the hold', async () => {
      const { game, h } = await onBoardA();
      // A board change at another zoom: the tracker's matches on board A fall below the lock's score, and it holds.
      game.board = slugs[1];
      game.pan(2, 1);
      game.holding = true;
      const seen: string[] = [];
      await watch(h, 1, seen);
      expect(h.state().currentBoard).toBe(slugs[1]);
      game.holding = false;
      await watch(h, 2, seen);
      expect(seen.filter((line) => !line.startsWith(slugs[1]))).toEqual([]);
      expectOnTheBoard(h, 'on board B');
    });

    it('a lock a calibration anchored during a hold shows no more than holding until the board is identified', async () => {
      let late = false;
      let answer = () => {};
      const { game, h } = await onBoardA((g) => ({
        // The player's calibration answers late: sent before the hold, so it names no board.
        calibrate_board_anchor: (args) =>
          late ? new Promise((resolve) => (answer = () => resolve(g.calibrate(args)))) : g.calibrate(args),
      }));
      late = true;
      const calibrating = h.c.calibration.calibrate(true);
      game.board = slugs[1];
      game.pan(2, 1);
      game.holding = true;
      await h.pollMeanwhile();
      answer();
      await calibrating;
      // The tracker locks again, anchored by that calibration; the identification the hold asked is under way.
      game.holding = false;
      await h.pollMeanwhile();
      expect(h.shown().lock).toMatch(/^🟡 HOLDING/);
      late = false;
      answer();
      await vi.waitFor(() => expect(h.state().currentBoard).toBe(slugs[1]));
      await h.polls('paragon', 2);
      expectOnTheBoard(h, 'on board B');
    });

    it('a game window that is not in view hides the route at once, and locks again by itself when it shows', async () => {
      let hidden = false;
      const notFound = 'Kharos VII window not found - is the game running and not minimized?';
      const { game, h } = await onBoardA((g) => ({ detect_live_auto: () => (hidden ? Promise.reject(notFound) : g.detection()) }));
      hidden = true;
      await h.polls('paragon', 1);
      expect(h.shown().lock).toMatch(/^🔴 NOT LOCKED/);
      expect(derive(h.state()).markersVisible).toBe(false);
      // Meanwhile the player opened board B; the tracker finds it again when the window shows.
      game.board = slugs[1];
      game.pan(-1, 1);
      hidden = false;
      const seen: string[] = [];
      await watch(h, 3, seen);
      expect(seen.filter((line) => !line.startsWith(slugs[1]))).toEqual([]);
      expectOnTheBoard(h, 'shown again');
    });
  });

  it('keeps a nudge the player saved through a lost board, a new calibration and the next launch', async () => {
    const game = new ScriptedGame();
    const profiles: Record<string, Alignment> = {};
    const key = game.manifest('paragon');
    const h = overGame(game, profiles);
    await h.snap();
    await h.polls('paragon', 2);
    h.c.window.setCalibrating(true);
    for (let i = 0; i < 4; i++) h.c.alignment.nudgeCells(0.125, 0);
    h.c.alignment.changeScale(0.25);
    await h.c.alignment.save();
    h.c.window.setCalibrating(false);
    const nudged = h.state().alignment;
    expect(h.shown().dx).toBeCloseTo(0.5, 1);
    // The board is lost; a calibration finds it again at the same hub.
    game.locked = false;
    await h.polls('paragon', 2);
    expect(game.calibrations).toBe(2);
    for (const field of ['offsetX', 'offsetY', 'scale'] as const) {
      expect(h.state().alignment[field]).toBeCloseTo(nudged[field], 6);
      expect(profiles[key][field]).toBeCloseTo(nudged[field], 6);
    }
    expect(h.shown().lock).toMatch(/^🟢 TRACKING/);
    // The next launch, the board a little elsewhere: its first calibration keeps the nudge.
    game.anchor = null;
    game.pan(0.3, -0.2);
    const next = overGame(game, profiles);
    await next.snap();
    await next.polls('paragon', 2);
    expect(game.calibrations).toBe(3);
    expect(next.shown().lock).toMatch(/^🟢 TRACKING/);
    expect(next.shown().dx).toBeCloseTo(0.5, 1);
    expect(next.shown().dy).toBeCloseTo(0, 1);
    expect(next.state().alignment.scale).toBeCloseTo(nudged.scale, 6);
  });

  it('Reset draws the default alignment as no lock, and the next calibration places the route without the nudge', async () => {
    const game = new ScriptedGame();
    const profiles: Record<string, Alignment> = {};
    const h = overGame(game, profiles);
    await h.snap();
    await h.polls('paragon', 2);
    h.c.window.setCalibrating(true);
    h.c.alignment.nudgeCells(0.5, 0);
    await h.c.alignment.save();
    h.c.window.setCalibrating(false);
    h.c.alignment.reset();
    expect(h.state().alignment).toEqual(DEFAULT_ALIGNMENT);
    expect(h.shown().lock).toBe('🔴 NOT LOCKED — show the Paragon board; it locks automatically');
    await h.polls('paragon', 1);
    expect(game.calibrations).toBe(2);
    expectOnTheBoard(h, 'after Reset');
    expect(h.shown().dx).toBeCloseTo(0, 1);
    expect(profiles[game.manifest('paragon')]).toEqual({ ...h.state().alignment, scaleY: null });
  });

  it.each([
    { name: 'no profile of their own', stored: false },
    { name: 'a profile saved for them at another pose', stored: true },
  ])('frames of another size, with $name, are not locked until a calibration on them', async ({ stored }) => {
    const game = new ScriptedGame();
    const profiles: Record<string, Alignment> = {};
    const h = overGame(game, profiles);
    await h.snap();
    await h.polls('paragon', 2);
    expect(game.calibrations).toBe(1);
    [game.width, game.height] = [2560, 1440];
    game.hub = { x: 1560, y: 777 };
    const saved = game.alignmentAt(0.5, -1);
    if (stored) profiles[game.manifest('paragon')] = saved;
    // The tracker still follows the board in frames of the new size, but from the old calibration's hub: the
    // first reply of the new size is no lock, and calibrates.
    await h.polls('paragon', 1);
    expect(game.calibrations).toBe(2);
    await h.polls('paragon', 2);
    expect(game.calibrations).toBe(2);
    expect(h.state().alignment).toMatchObject(lastCalibration(game));
    expectOnTheBoard(h, 'on the new frames');
  });
});
