// The application component: state, the effects that drive the overlay, and the console / compact layouts.
import { useEffect, useMemo, useRef, useState } from 'react';
import { alignmentText } from './alignment';
import { buildEntryText, buildEntryTooltip, CLASSES } from './builds';
import { POLL_GAP_MS } from './calibration';
import { Controller } from './controller';
import { computeDrawing } from './drawing';
import { PreviewArea } from './PreviewArea';
import { PREVIEW_RUNTIME, PREVIEW_STATUS, SHELL_RUNTIME } from './preview';
import { inShell } from './shell';
import { derive, INITIAL_STATUS, initialState, patched, type Derived, type UiState } from './state';

export const QUICK_START = [
  'Open Kharos VII and go to your Paragon board.',
  'Press F10 to show this panel.',
  'Pick your class.',
  'Pick your build.',
  'Click Project Selected Build.',
  'Click Snap Overlay To K7.',
  'Press F11.',
  'Click Track Board, line the route up with the arrow keys, then press Enter for Done.',
  'Click Save before Done: a nudge is kept for the next launch only after Save.',
  'Hold Ctrl and click through the Paragon board in Kharos VII, following the route.',
  'Press F9 for the next board, F11 to line it up, and repeat.',
];

export const HOTKEY_CHIPS = [
  'F7 Snap',
  'F8 Prev board',
  'F9 Next board',
  'Ctrl+Alt+←/→ Step',
  'F10 / Ctrl+Alt+P Compact',
  'F11 / Ctrl+Alt+C Calibrate',
  'Ctrl+Shift+Q Quit',
];

const CONSOLE_TRACK_TIP =
  'Lock the route onto YOUR board so it tracks pan/zoom on any build. Do this with the Paragon board at its default zoom, roughly centered. No hotkey needed.';
const PANEL_TRACK_TIP =
  "Learn this board's anchor from the live frame so markers track pan/zoom on your build. Do this on the Paragon screen at the default board view.";
const FALLBACK_WARNING =
  'Slow fallback capture in use: the graphics capture of Kharos VII failed. Switch the game to borderless windowed mode for smooth tracking.';
const NUDGE_PERCENT = 10;
const SCALE_STEP = 0.05;
const CELL_STEP = 0.25;
const CELL_NUDGE = 0.125;

type Props = { s: UiState; d: Derived; c: Controller };

const dash = (v: string | number | null | undefined) => (v == null ? '--' : String(v));
const anchorColor = (n: number | undefined) => (n == null ? undefined : n >= 2 ? '#6ee787' : '#ff7b72');

function Field({ label, value, color }: { label: string; value: string | number | null | undefined; color?: string }) {
  return (
    <div className="field">
      <span className="field-label">{label}</span>
      <strong className="field-value" style={color ? { color } : undefined}>
        {dash(value)}
      </strong>
    </div>
  );
}

function LeftColumn({ s, d, c }: Props) {
  const busy = s.busy;
  const p = s.projection;
  const win = s.capturedWindow;
  const cat = s.catalogSummary;
  return (
    <aside className="left-column">
      <details className="panel quick-start" open>
        <summary>Quick start</summary>
        <ol>
          {QUICK_START.map((line) => (
            <li key={line}>{line}</li>
          ))}
        </ol>
      </details>
      <section className="panel controls">
        <label className="picker">
          <span className="picker-label">
            <span className="badge">1</span>Class
          </span>
          <select value={s.classSlug} onChange={(e) => c.data.selectClass(e.target.value)}>
            {CLASSES.map((k) => (
              <option key={k.slug} value={k.slug}>
                {k.label}
              </option>
            ))}
          </select>
        </label>
        <label className="picker">
          <span className="picker-label">
            <span className="badge">2</span>Build
          </span>
          <select
            value={s.selectedBuildId}
            disabled={s.builds.length === 0}
            onChange={(e) => c.data.selectBuild(e.target.value)}
          >
            <option value="">First build with Paragon boards</option>
            {s.builds.map((b) => (
              <option key={b.id} value={b.id} title={buildEntryTooltip(b)}>
                {buildEntryText(b)}
              </option>
            ))}
          </select>
        </label>
        <button disabled={busy} onClick={() => void c.data.projectSelectedBuild()}>
          <span className="badge">3</span>Project Selected Build
        </button>
        <button disabled={busy} onClick={() => void c.window.snap()}>
          <span className="badge">4</span>Snap Overlay To K7
        </button>
        <button disabled={busy} title={CONSOLE_TRACK_TIP} onClick={() => void c.calibration.calibrate(true)}>
          Track Board
        </button>
        <button disabled={busy} onClick={() => void c.live.detectOnce()}>
          Detect Live K7
        </button>
        <button disabled={busy} onClick={() => void c.data.loadBuilds()}>
          Load Builds
        </button>
      </section>
      <details
        className="panel advanced"
        open={s.advancedOpen}
        onToggle={(e) => c.setAdvancedOpen((e.currentTarget as HTMLDetailsElement).open)}
      >
        <summary>Advanced tools</summary>
        <p className="note">Development and diagnostic controls. Nothing here is needed for normal play.</p>
        <label className="input">
          Manifest directory
          <input value={s.manifestDir} onChange={(e) => c.edit({ manifestDir: e.target.value })} />
        </label>
        <label className="input">
          Replay screenshot
          <input value={s.replayScreenshotPath} onChange={(e) => c.edit({ replayScreenshotPath: e.target.value })} />
        </label>
        <label className="input">
          Paragon catalog
          <input value={s.catalogPath} onChange={(e) => c.edit({ catalogPath: e.target.value })} />
        </label>
        <label className="input">
          Builds file
          <input value={s.buildsPath} onChange={(e) => c.edit({ buildsPath: e.target.value })} />
        </label>
        <div className="button-row">
          <button disabled={busy} onClick={() => void c.data.loadManifest()}>
            Load Manifest
          </button>
          <button disabled={busy} onClick={() => void c.data.detectScreenshot()}>
            Detect Screenshot
          </button>
          <button disabled={busy} onClick={() => void c.live.poll(false)}>
            Auto Detect Live
          </button>
          <button disabled={busy} onClick={() => void c.data.loadCatalog()}>
            Load Paragon Catalog
          </button>
          <button disabled={busy} onClick={() => void c.data.saveCapture()}>
            Save Capture
          </button>
        </div>
        <label className="check">
          <input type="checkbox" checked={s.livePolling} onChange={(e) => c.edit({ livePolling: e.target.checked })} />
          Poll live at ~10 Hz
        </label>
      </details>
      {win && (
        <section className="panel">
          <Field label="Window" value={win.title} />
          <Field label="Backend" value={win.backend} />
          <Field label="Frame" value={`${win.width} x ${win.height} at ${win.x}, ${win.y}`} />
        </section>
      )}
      {cat && (
        <section className="panel">
          <h2>Paragon Catalog</h2>
          <Field label="Boards" value={cat.board_count} />
          <Field label="Known nodes" value={cat.total_known_nodes} />
          <Field label="Grid" value={`${cat.grid_size} x ${cat.grid_size}`} />
          <Field label="Mapped boards" value={cat.boards_with_nodes} />
          <ul className="board-names">
            {cat.board_names.slice(0, 9).map((name, i) => (
              <li key={`${i}-${name}`}>{name}</li>
            ))}
          </ul>
        </section>
      )}
      <section className="panel projection">
        <h2>Build Projection</h2>
        <Field label="Build" value={p?.build_name} />
        <Field label="Allocated" value={p?.allocated_marker_count} />
        <Field label="Catalog nodes" value={p?.catalog_marker_count} />
        <Field label="Placement" value={p?.placement_source} />
        <Field label="Current step" value={`${s.currentStep} / ${d.stepCount}`} />
        <Field label="Next node" value={d.currentStepMarker?.node_id} />
        <Field label="Board" value={s.currentBoard ? d.boardName : null} />
        <div className="chips">
          {HOTKEY_CHIPS.map((chip) => (
            <span key={chip} className="chip">
              {chip}
            </span>
          ))}
        </div>
        <Field label="Alignment" value={alignmentText(s.alignment)} />
        <Field label="Profile" value={d.profileKey + (d.profileKey === s.savedProfile ? ' (saved)' : ' (unsaved)')} />
        <div className="button-row">
          <button onClick={() => c.alignment.nudgeOffset(0, -NUDGE_PERCENT)}>Up</button>
          <button onClick={() => c.alignment.nudgeOffset(-NUDGE_PERCENT, 0)}>Left</button>
          <button onClick={() => c.alignment.nudgeOffset(NUDGE_PERCENT, 0)}>Right</button>
          <button onClick={() => c.alignment.nudgeOffset(0, NUDGE_PERCENT)}>Down</button>
          <button onClick={() => c.alignment.changeScale(-SCALE_STEP)}>Scale -</button>
          <button onClick={() => c.alignment.changeScale(SCALE_STEP)}>Scale +</button>
          <button onClick={() => c.alignment.reset()}>Reset</button>
          <button disabled={busy} onClick={() => void c.alignment.save()}>
            Save default
          </button>
        </div>
        <div className="button-row">
          <button onClick={() => c.route.cycleRouteBoard(-1)}>◀ Board</button>
          <button onClick={() => c.route.cycleRouteBoard(1)}>Board ▶</button>
          <button disabled={d.stepCount === 0 || s.currentStep <= 1} onClick={() => c.route.previousStep()}>
            Prev step
          </button>
          <button disabled={d.stepCount === 0 || s.currentStep >= d.stepCount} onClick={() => c.route.nextStep()}>
            Next step
          </button>
        </div>
      </section>
    </aside>
  );
}

function Metrics({ s, d }: { s: UiState; d: Derived }) {
  const canvas = s.detection.canvas;
  const pan = s.detection.board_pan;
  return (
    <section className="metrics">
      <Field label="Manifest" value={s.manifestLandmarkCount ?? 4} />
      <Field label="Confident" value={d.confidentCount} />
      <Field label="Scale" value={canvas ? canvas.scale.toFixed(3) : null} />
      <Field label="Residual" value={canvas ? `${canvas.residual_px.toFixed(2)} px` : null} />
      <Field label="Anchors" value={canvas?.anchor_count} color={anchorColor(canvas?.anchor_count)} />
      <Field label="Board Anchors" value={pan?.anchor_count} color={anchorColor(pan?.anchor_count)} />
      <Field
        label="Pan"
        value={pan ? `${pan.translate_x.toFixed(0)}, ${pan.translate_y.toFixed(0)} @ ${pan.scale.toFixed(3)}` : null}
      />
      <Field label="Selected" value={s.manifestName} />
    </section>
  );
}

function LandmarkTable({ s }: { s: UiState }) {
  const matches = s.detection.chrome?.matches ?? [];
  return (
    <div className="table-wrap">
      <table className="landmarks">
        <thead>
          <tr>
            <th>Landmark</th>
            <th>Screen</th>
            <th>Confidence</th>
            <th>Matched center</th>
            <th>Expected center</th>
          </tr>
        </thead>
        <tbody>
          {matches.map((m, i) => (
            <tr key={`${i}-${m.name}`} className={m.is_confident ? 'row-good' : undefined}>
              <td>{m.name}</td>
              <td>{m.screen}</td>
              <td>{(m.confidence * 100).toFixed(1)}%</td>
              <td>{m.matched_center.join(', ')}</td>
              <td>{m.expected_center.join(', ')}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function CalibratePanel({ s, d, c }: Props) {
  const routeIndex = d.routeBoards.findIndex((b) => b.board_slug === s.currentBoard);
  const boardOf = d.routeBoards.length > 1 && routeIndex >= 0 ? ` (board ${routeIndex + 1}/${d.routeBoards.length})` : '';
  return (
    <div className="calibrate-panel" data-testid="calibrate-panel" ref={(el) => void (c.window.panelElement = el)}>
      <div className="calibrate-title">
        Calibrating: {d.boardName}
        {boardOf}
      </div>
      <p className="calibrate-help">
        <b>Track board</b> = re-lock: it measures your board fresh, auto-centers and auto-sizes the route, and follows
        live pan/zoom. If it lands a hair off, tap the arrows (1/8 node per tap) — or use your <b>keyboard ↑↓←→</b> while
        this panel is open, <b>hold</b> one to slide the route continuously, then <b>Enter</b> for Done. Cell −/+ only if
        spacing needs a manual nudge. You can click the board to allocate nodes while this panel is open — only the
        panel itself catches clicks.
      </p>
      <div className="button-row">
        {d.boardOrder.length > 1 && (
          <>
            <button onClick={() => c.route.cycleBoardDirect(-1)}>◀ Board</button>
            <button onClick={() => c.route.cycleBoardDirect(1)}>Board ▶</button>
          </>
        )}
        <button onClick={() => c.alignment.changeScale(-CELL_STEP)}>Cell -</button>
        <button onClick={() => c.alignment.changeScale(CELL_STEP)}>Cell +</button>
        <button onClick={() => c.alignment.nudgeCells(0, -CELL_NUDGE)}>↑</button>
        <button onClick={() => c.alignment.nudgeCells(0, CELL_NUDGE)}>↓</button>
        <button onClick={() => c.alignment.nudgeCells(-CELL_NUDGE, 0)}>←</button>
        <button onClick={() => c.alignment.nudgeCells(CELL_NUDGE, 0)}>→</button>
        <button disabled={s.busy} title={PANEL_TRACK_TIP} onClick={() => void c.calibration.calibrate(true)}>
          Track board
        </button>
        <button disabled={s.busy} onClick={() => void c.alignment.save()}>
          Save
        </button>
        <button onClick={() => c.window.setCalibrating(false)}>Done</button>
      </div>
    </div>
  );
}

/** Runs `effect` when `value` changes, with the value it had before. */
function useChange<T>(value: T, effect: (previous: T, next: T) => void): void {
  const previous = useRef(value);
  useEffect(() => {
    if (Object.is(previous.current, value)) return;
    const before = previous.current;
    previous.current = value;
    effect(before, value);
  });
}

export function App() {
  const [state, setState] = useState<UiState>(() =>
    initialState(inShell(), inShell() ? INITIAL_STATUS : PREVIEW_STATUS),
  );
  const latest = useRef(state);
  const controller = useRef<Controller | null>(null);
  if (controller.current === null) {
    controller.current = new Controller(
      () => latest.current,
      (patch) => {
        const next = patched(latest.current, patch);
        if (next === latest.current) return;
        latest.current = next;
        setState(next);
      },
    );
  }
  const c = controller.current;
  const s = state;
  const d = useMemo(() => derive(s), [s]);
  const drawing = useMemo(() => computeDrawing(s, d), [s, d]);

  // Start-up, in this order: the class's builds, the data paths, the profile, the shell's window and hot keys.
  useEffect(() => {
    void c.data.classChanged();
  }, [c, s.classSlug, s.dataPaths.gameDataRoot]);
  useEffect(() => {
    void c.data.resolveDataPaths();
  }, [c]);
  useEffect(() => {
    void c.alignment.profileKeyChanged(d.profileKey);
  }, [c, d.profileKey]);
  useEffect(() => c.window.startShell(), [c]);
  useEffect(() => c.window.applyWindowSize(s.compact, s.snapped), [c, s.compact, s.snapped]);
  useEffect(() => c.window.startClickThrough(s.compact, s.calibrating), [c, s.compact, s.calibrating]);
  useEffect(() => {
    void c.keys.registerGlobal();
    const leave = () => c.keys.unregisterAll();
    window.addEventListener('pagehide', leave);
    return () => {
      window.removeEventListener('pagehide', leave);
      leave();
      c.dispose();
    };
  }, [c]);
  useChange(s.compact, () => {
    if (latest.current.advancedOpen) c.edit({ advancedOpen: false });
  });

  // Live loop and calibration mode.
  useEffect(() => (s.livePolling ? c.live.startLoop(POLL_GAP_MS) : undefined), [c, s.livePolling]);
  useEffect(() => (s.calibrating ? c.keys.startCalibrationKeys() : undefined), [c, s.calibrating]);

  // Route following.
  useEffect(() => {
    if (latest.current.currentBoard !== d.stepBoard) c.edit({ currentBoard: d.stepBoard });
  }, [c, d.stepBoard]);
  useEffect(() => c.route.stepChanged(), [c, s.currentStep, s.projection]);
  useChange(s.currentBoard, (previous, next) => c.calibration.currentBoardChanged(previous, next));
  useEffect(() => {
    c.lock.rendered(d, drawing);
  });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => c.keys.pageKey(e);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [c]);

  const shellClass = `app-shell${s.compact ? ' app-shell-compact' : ''}`;
  return (
    <div className={shellClass}>
      <header className="topbar">
        <div className="brand">
          <small className="eyebrow">V7 Izova Rozezed</small>
          <h1>{s.compact ? 'Paragon Route' : 'Chrome Detector Console'}</h1>
        </div>
        <div className="topbar-actions">
          <button disabled={s.busy} onClick={() => void c.window.snap()}>
            Snap K7
          </button>
          <button onClick={() => c.window.toggleCompact()}>{s.compact ? 'Diagnostics' : 'Compact'}</button>
          <button className="quit-button" title="Close overlay (Ctrl+Shift+Q)" onClick={() => void c.window.quit()}>
            Quit
          </button>
          <span className="runtime-label">{s.inShell ? SHELL_RUNTIME : PREVIEW_RUNTIME}</span>
        </div>
      </header>
      {/* Directly under the header, so that the console shows every message without scrolling. */}
      <p className="status-line" data-testid="status">
        {s.statusText}
      </p>
      {s.dataError && <p className="warning-line data-error-line">{s.dataError}</p>}
      <main className="layout">
        <LeftColumn s={s} d={d} c={c} />
        <section className="right-column">
          <Metrics s={s} d={d} />
          {s.capturedWindow?.backend === 'grab-fallback' && <p className="warning-line">{FALLBACK_WARNING}</p>}
          <PreviewArea s={s} d={d} drawing={drawing} />
          <LandmarkTable s={s} />
        </section>
      </main>
      {s.calibrating && s.compact && <CalibratePanel s={s} d={d} c={c} />}
    </div>
  );
}

