// The application component against a scripted shell: start-up, live polling, calibration, hot keys.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { App } from './App';
import { calibrationReport, detection, marker, projectedBoard, projection } from './test/fixtures';
import { installShell, never, type FakeShell } from './test/fakeShell';
import type { CalibrationReport, ProjectionReport } from './types';

const ROOTS = { chromeRoot: 'C:\\K7\\data\\k7-chrome', gameDataRoot: 'C:\\K7\\data\\game-data' };
const BUILD = { id: 'pact', name: 'Pact', tier: 'S', paragon_board_count: 2, allocated_node_count: 10, warnings: [], paragon_points: 240 };

/** Two boards of six nodes each; steps 1–5 on board A, 6–10 on board B. */
function twoBoards(): ProjectionReport {
  const row = (slug: string, first: number) =>
    Array.from({ length: 6 }, (_, i) => marker(slug, 8 + i, 10, { allocated: i < 5, step: i < 5 ? first + i : null }));
  return projection(
    [...row('warlock-board-a', 1), ...row('warlock-board-b', 6)],
    [projectedBoard('warlock-board-a', { first_step: 1, allocated_node_count: 5 }), projectedBoard('warlock-board-b', { first_step: 6, allocated_node_count: 5, canvas_x: 0, canvas_y: 1 })],
    'Pact',
  );
}

const calibration = (extra: Partial<CalibrationReport> = {}) =>
  calibrationReport({ hubXPct: 40, hubYPct: 45, cellPct: 3, cellPctY: (3 * 16) / 9, ...extra });

function dataHandlers(p: ProjectionReport) {
  return {
    get_data_paths: () => ROOTS,
    list_paragon_builds: (args: Record<string, unknown>) => {
      if (String(args.buildsPath).startsWith('preview')) throw `read builds ${args.buildsPath}: not found`;
      return [BUILD];
    },
    load_paragon_positions: () => ({ grid_size: 21, board_count: 2, total_known_nodes: 12, boards_with_nodes: 2, board_names: ['A', 'B'] }),
    project_paragon_build: () => p,
    load_alignment: () => null,
    save_alignment: () => null,
  };
}

const fieldValue = (label: string) =>
  screen.getAllByText(label, { selector: '.field-label' })[0].nextElementSibling?.textContent ?? '';
const status = () => screen.getByTestId('status').textContent;

let shell: FakeShell | undefined;
afterEach(() => shell?.remove());

describe('start-up', () => {
  it('loads builds, data paths and profile in order, then reloads with the real paths and snaps', async () => {
    shell = installShell({ ...dataHandlers(twoBoards()), snap_overlay_to_k7: () => Promise.reject('no game window') });
    render(<App />);
    expect(shell.names().slice(0, 7)).toEqual([
      'list_paragon_builds',
      'get_data_paths',
      'load_alignment',
      'window|set_always_on_top',
      'window|set_size',
      'window|set_ignore_cursor_events',
      'global_shortcut|unregister_all',
    ]);
    expect(shell.calls[0].args).toEqual({ buildsPath: 'preview-game-data/warlock/builds.json' });
    expect(shell.calls[2].args).toEqual({ profile: '3840x2160' });
    expect(shell.calls[4].args).toEqual({ width: 1180, height: 820 });
    expect(shell.calls[5].args).toEqual({ value: false });

    await waitFor(() => expect(shell!.argsOf('project_paragon_build')).toHaveLength(1));
    expect(shell.argsOf('list_paragon_builds')[1]).toEqual({ buildsPath: 'C:\\K7\\data\\game-data\\warlock\\builds.json' });
    expect(shell.argsOf('project_paragon_build')[0]).toEqual({
      catalogPath: 'C:\\K7\\data\\game-data\\warlock\\paragon-positions.json',
      buildsPath: 'C:\\K7\\data\\game-data\\warlock\\builds.json',
      buildId: 'pact',
      frameWidth: 3840,
      frameHeight: 2160,
    });
    await waitFor(() => expect(fieldValue('Build')).toBe('Pact'));
    expect(screen.getByDisplayValue('C:\\K7\\data\\k7-chrome\\1920x2064-paragon')).toBeTruthy();
    await waitFor(() => expect(status()).toBe('Snap to K7 failed: no game window'), { timeout: 2000 });
    expect(shell.argsOf('snap_overlay_to_k7')).toEqual([{ manifestRoot: ROOTS.chromeRoot }]);
  });
});

describe('hot keys', () => {
  it('names a key another program holds and keeps the alternate working', async () => {
    shell = installShell({
      get_data_paths: never,
      list_paragon_builds: never,
      snap_overlay_to_k7: never,
      'global_shortcut|register': (args) => {
        if (args.accelerator === 'F10') throw 'HotKey already registered';
        return null;
      },
    });
    render(<App />);
    await waitFor(() =>
      expect(status()).toBe(
        'Hotkeys ready, except F10 (already taken by another app) — use the alternates: Ctrl+Alt+P panel, Ctrl+Alt+C calibrate.',
      ),
    );
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Chrome Detector Console');
    act(() => shell!.fire('F10'));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Chrome Detector Console');
    act(() => shell!.fire('CommandOrControl+Alt+P'));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Paragon Route');
    act(() => shell!.fire('CommandOrControl+Alt+P', 'Released'));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Paragon Route');
  });
});

describe('live polling', () => {
  it('identifies the board at launch, starts re-identification when a poll loses the lock and switches to the identified board', async () => {
    let anchors = 2;
    let shown = 'warlock-board-a';
    shell = installShell({
      ...dataHandlers(twoBoards()),
      snap_overlay_to_k7: () => detection(3, 0, 2),
      detect_live_auto: () => detection(3, 0, anchors),
      calibrate_board_anchor: (args) =>
        calibration({
          boardIdent: args.candidates
            ? [
                { slug: 'warlock-board-a', score: shown === 'warlock-board-a' ? 0.92 : 0.2, sampled: 40 },
                { slug: 'warlock-board-b', score: shown === 'warlock-board-b' ? 0.92 : 0.2, sampled: 40 },
              ]
            : null,
        }),
    });
    const { container } = render(<App />);
    // The first calibration of the session identifies the board on screen: the route's first board.
    await waitFor(() => expect(shell!.argsOf('calibrate_board_anchor').length).toBe(1), { timeout: 3000 });
    expect(shell.argsOf('calibrate_board_anchor')[0]).toHaveProperty('candidates');
    await waitFor(() => expect(container.querySelectorAll('.paragon-marker-allocated').length).toBeGreaterThan(0));
    expect(fieldValue('Board')).toBe('WARLOCK-BOARD-A');
    const polled = shell.argsOf('detect_live_auto').length;
    await waitFor(() => expect(shell!.argsOf('detect_live_auto').length).toBeGreaterThan(polled + 1));

    shown = 'warlock-board-b';
    anchors = 0;
    await waitFor(() => expect(shell!.argsOf('calibrate_board_anchor').length).toBeGreaterThan(1));
    const second = shell.argsOf('calibrate_board_anchor')[1] as { candidates: { slug: string; cells: number[][] }[] };
    expect(second).toMatchObject({ manifestRoot: ROOTS.chromeRoot, isStarter: false });
    expect(second.candidates.map((c) => [c.slug, c.cells.length])).toEqual([
      ['warlock-board-a', 6],
      ['warlock-board-b', 6],
    ]);
    await waitFor(() => expect(fieldValue('Board')).toBe('WARLOCK-BOARD-B'));
    expect(fieldValue('Current step')).toBe('6 / 10');
  });

  it('applies every calibration, one that moved the hub 0.4 cell too, and saves only an alignment that changed', async () => {
    const replies = [calibration(), calibration(), calibration({ hubXPct: 40 + 0.4 * 3 })];
    const single = projection(
      Array.from({ length: 6 }, (_, i) => marker('warlock-board-a', 8 + i, 10, { allocated: true, step: i + 1 })),
      [projectedBoard('warlock-board-a', { allocated_node_count: 6 })],
      'Pact',
    );
    shell = installShell({
      ...dataHandlers(single),
      snap_overlay_to_k7: () => detection(3, 0, 0),
      detect_live_auto: () => detection(3, 0, 0),
      calibrate_board_anchor: () => replies.shift() ?? never(),
    });
    render(<App />);
    await waitFor(() => expect(shell!.argsOf('save_alignment')).toHaveLength(1), { timeout: 2000 });
    expect(shell.argsOf('save_alignment')[0]).toEqual({
      profile: '1920x1080-paragon',
      alignment: { offsetX: 40, offsetY: 45, scale: 3, scaleY: null },
    });
    expect(shell.argsOf('calibrate_board_anchor')[0]).not.toHaveProperty('candidates');
    await waitFor(() => expect(fieldValue('Alignment')).toBe('40, 45 @ 3.00x'));
    expect(fieldValue('Profile')).toBe('1920x1080-paragon (saved)');

    await waitFor(() => expect(shell!.argsOf('calibrate_board_anchor')).toHaveLength(2), { timeout: 2500 });
    await act(async () => {});
    expect(shell.argsOf('save_alignment')).toHaveLength(1);

    await waitFor(() => expect(shell!.argsOf('save_alignment')).toHaveLength(2), { timeout: 2500 });
    expect(fieldValue('Alignment')).toBe('41.2, 45 @ 3.00x');
  }, 10000);
});

describe('a data file that fails to load', () => {
  it.each([
    ['builds', 'list_paragon_builds', 'Build list load failed: parse builds C:\\K7\\data\\game-data\\warlock\\builds.json: expected value at line 1 column 1'],
    ['catalog', 'load_paragon_positions', 'Build list load failed: parse catalog: expected value at line 1 column 1'],
  ])('says so in the compact overlay too (%s file), across the polls, until the data loads', async (_name, command, text) => {
    let broken = true;
    const data: Record<string, (args: Record<string, unknown>) => unknown> = dataHandlers(twoBoards());
    shell = installShell({
      ...data,
      [command]: (args) => {
        if (broken && !String(args.buildsPath ?? args.path).startsWith('preview')) throw text.slice('Build list load failed: '.length);
        return data[command](args);
      },
      snap_overlay_to_k7: () => detection(3, 0, 0),
      detect_live_auto: () => detection(3, 0, 0),
    });
    const { container } = render(<App />);
    await waitFor(() => expect(shell!.argsOf('detect_live_auto').length).toBeGreaterThan(3), { timeout: 3000 });
    expect(container.querySelector('.app-shell-compact')).not.toBeNull();
    expect(screen.getByTestId('step-card').textContent).toContain(text);
    fireEvent.click(screen.getByRole('button', { name: 'Diagnostics' }));
    expect(container.querySelector('.data-error-line')?.textContent).toBe(text);
    broken = false;
    fireEvent.click(screen.getByRole('button', { name: /Load Builds/ }));
    await waitFor(() => expect(container.querySelector('.data-error-line')).toBeNull());
    expect(fieldValue('Current step')).toBe('1 / 10');
  }, 10000);
});

describe('polls at rest', () => {
  /**
   * Renders the app over a shell whose live polls answer `reply`, waits for a few polls, and returns the commit
   * count after the first polls and a getter of the count, three polls later.
   */
  async function countingCommits(reply: () => ReturnType<typeof detection>) {
    shell = installShell({
      ...dataHandlers(twoBoards()),
      snap_overlay_to_k7: () => detection(3, 0, 2),
      detect_live_auto: reply,
    });
    let commits = 0;
    render(
      <Profiler id="app" onRender={() => void commits++}>
        <App />
      </Profiler>,
    );
    const polls = () => shell!.argsOf('detect_live_auto').length;
    await waitFor(() => expect(polls()).toBeGreaterThan(2), { timeout: 2000 });
    const [before, from] = [commits, polls()];
    await waitFor(() => expect(polls()).toBeGreaterThan(from + 3), { timeout: 2000 });
    return { before, commits: () => commits };
  }

  it('renders nothing for a poll that brings the same reply as the one before', async () => {
    const { before, commits } = await countingCommits(() => detection(3, 0, 2));
    expect(commits()).toBe(before);
  }, 10000);

  it('renders nothing while the board pan settles by thousandths of a pixel, and follows a real move', async () => {
    let x = 40;
    const { before, commits } = await countingCommits(() => {
      x += 0.001;
      return detection(3, 0, 2, { board_pan: { translate_x: x, translate_y: -12, scale: 1.0002, anchor_count: 2 } });
    });
    expect(commits()).toBe(before);
    x += 0.5;
    await waitFor(() => expect(commits()).toBeGreaterThan(before), { timeout: 2000 });
  }, 10000);
});

describe('route following', () => {
  /** The console with the two-board route loaded, no game window. */
  async function loaded(handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
    shell = installShell({ ...dataHandlers(twoBoards()), snap_overlay_to_k7: never, ...handlers });
    render(<App />);
    await waitFor(() => expect(fieldValue('Current step')).toBe('1 / 10'));
  }
  const click = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }));

  it('clears the projection and the step on a class change before the new builds arrive', async () => {
    await loaded({
      list_paragon_builds: (args) => (String(args.buildsPath).includes('druid') ? never() : [BUILD]),
    });
    click('Next step');
    expect(fieldValue('Current step')).toBe('2 / 10');
    fireEvent.change(screen.getAllByRole('combobox')[0], { target: { value: 'druid' } });
    expect(fieldValue('Build')).toBe('--');
    expect(fieldValue('Current step')).toBe('1 / 0');
  });

  it("returns to a board's last step, and forgets the steps when another build is projected", async () => {
    let p = twoBoards();
    await loaded({ project_paragon_build: () => p });
    click('Next step');
    click('Next step');
    click('Board ▶');
    expect(fieldValue('Current step')).toBe('6 / 10');
    click('Next step');
    click('◀ Board');
    expect(fieldValue('Current step')).toBe('3 / 10');
    click('Board ▶');
    expect(fieldValue('Current step')).toBe('7 / 10');

    p = { ...twoBoards(), build_name: 'Pact II' };
    click(/Project Selected Build/);
    await waitFor(() => expect(fieldValue('Build')).toBe('Pact II'));
    click('Board ▶');
    expect(fieldValue('Current step')).toBe('6 / 10');
  });

  it.each([
    ['a select', 'select'],
    ['an input field', 'input'],
  ])('ignores the page keys while %s has the focus', async (_name, tag) => {
    await loaded();
    fireEvent.keyDown(window, { key: 'PageDown' });
    expect(fieldValue('Current step')).toBe('2 / 10');
    const field = document.querySelector<HTMLElement>(tag)!;
    field.focus();
    for (const key of ['PageDown', 'ArrowRight', 'PageUp', 'ArrowLeft']) {
      expect(fireEvent.keyDown(field, { key })).toBe(true);
    }
    expect(fieldValue('Current step')).toBe('2 / 10');
  });
});
