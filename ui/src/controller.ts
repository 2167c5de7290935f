// Everything the front end does: commands, the live loop's steps, calibration, navigation, hot keys, window control.
// It reads the newest state through `get` and writes through `put`, so callbacks that run later never act on
// values captured when they were made.
import {
  alignmentText,
  changeScale,
  DEFAULT_ALIGNMENT,
  frameAspect,
  nudgeCells,
  nudgeOf,
  nudgeOffset,
  plainAlignment,
  sameAlignment,
  withNudge,
} from './alignment';
import { classLabel, classPaths, manifestDirOf, pickBuild } from './builds';
import {
  boardCalibratable,
  calibratedAlignment,
  calibrationInterval,
  candidateList,
  FAST_WINDOW_MS,
  freshSettle,
  GHOST_LIFETIME_MS,
  IDENT_FAILED_NOTE,
  IDENT_NOTE_MS,
  identifiedBoard,
  MAX_IDENT_ATTEMPTS,
  reportAspect,
  settleAfter,
  SWITCH_CALIBRATION_DELAY_MS,
  type SettleState,
} from './calibration';
import { describesParagonScreen, lockStatus, paragonShown, SAMPLE_DETECTION, screenCounts } from './detection';
import {
  CALIBRATION_HOTKEYS,
  cursorInPanel,
  GLOBAL_HOTKEYS,
  HoldRepeater,
  hotkeyStatus,
  WINDOW_SIZES,
  type GlobalAction,
} from './hotkeys';
import { needsWindow, SAMPLE_BUILDS, SAMPLE_CATALOG, sampleProjection } from './preview';
import { cycleIndex, nextStep, previousStep } from './route';
import { errorText, inShell, invoke, shellRestart, shortcuts, windowOps, type ShellRestart } from './shell';
import { computeDrawing, snapshotOf, type Drawing } from './drawing';
import { derive, lockValid, sameDetectionOr, sameOr, sameRect, type Derived, type Snapshot, type UiState } from './state';
import { isStarterBoard } from './mapping';
import type {
  Alignment,
  AlignmentNudge,
  BuildSummary,
  CalibrationReport,
  CatalogSummary,
  DataPaths,
  DetectionReport,
  ProjectionReport,
  StoredAlignment,
} from './types';

export const SNAP_DELAY_MS = 800;
/** How often the overlay looks for the game's window again while it cannot find it. */
export const SNAP_RETRY_MS = 2000;
export const CURSOR_CHECK_MS = 120;
export const DEFAULT_PROJECTION_FRAME = { width: 1920, height: 2064 };
/** How long a message stays before the live loop's own status may replace it; a failure's until the next action. */
export const MESSAGE_HOLD_MS = 5000;
export const FAILURE_HOLD_MS = 10000;
const MAX_CALIBRATION_FAILURES = 99;
const noop = () => {};

type Timer = ReturnType<typeof setTimeout> | undefined;

/** What the status line says after the start-up snap when the shell loaded the page again. */
export function restartNotice(restart: ShellRestart | null): string | null {
  if (!restart) return null;
  const why: Record<string, string> = {
    crashed: 'crashed',
    'exceeded-memory-limit': 'exceeded the memory limit',
    'terminated-by-api': 'was terminated on request',
  };
  return `Front end restarted: its web process ${why[restart.reason] ?? 'ended'}.`;
}

/** The alignment as the store's commands take it (`scaleY` null when unset), with the player's nudge if any. */
const wireAlignment = (a: Alignment, nudge: AlignmentNudge | null) => ({
  offsetX: a.offsetX,
  offsetY: a.offsetY,
  scale: a.scale,
  scaleY: a.scaleY ?? null,
  ...(nudge ? { nudge } : {}),
});

const sameNudge = (a: AlignmentNudge | null, b: AlignmentNudge | null): boolean =>
  a === b || (!!a && !!b && a.cellsX === b.cellsX && a.cellsY === b.cellsY && a.scaleFactor === b.scaleFactor);

/** The frame size of a reply as a key ("1920x2064"), null when unknown. */
function frameKey(d: DetectionReport): string | null {
  const w = d.chrome?.frame_width;
  const h = d.chrome?.frame_height;
  return w && h ? `${w}x${h}` : null;
}

/**
 * Whether a calibration may be stored under the profile of the moment: a frame size, or a manifest that describes
 * the Paragon screen. Back from the skill tree, live detection keeps the skill tree's manifest for a few polls
 * while the board already shows.
 */
const storesCalibration = (s: UiState): boolean => s.manifestName === null || describesParagonScreen(s.detection);

/** The calibration the tracker is anchored on: the alignment it measured (before any nudge) and its frame. */
interface SessionCalibration {
  measured: Alignment;
  aspect: number;
  frameWidth: number;
  frameHeight: number;
}

const sameFrame = (c: SessionCalibration, d: DetectionReport): boolean =>
  c.frameWidth === d.chrome?.frame_width && c.frameHeight === d.chrome?.frame_height;

export class Controller {
  readonly shell: boolean;
  // Non-rendering state.
  nudgedSinceCalibration = false;
  pollInFlight = false;
  scheduler = { lastAttempt: 0, inFlight: false, fails: 0 };
  settle: SettleState = freshSettle(false);
  reident = { pending: false, attempts: 0 };
  /**
   * The board shown is not known: at the start of a session, and after the game's frames change size. The next
   * calibration identifies it among the route's boards, as after a scroll; leaving the Paragon screen does not
   * make it known.
   */
  boardUnknown = true;
  previousBoardAnchors = 0;
  fastWindowUntil = 0;
  lastGoodSnapshot: Snapshot | null = null;
  /** This session's last applied calibration, while frames keep its size. */
  private calibration: SessionCalibration | null = null;
  /** Its alignment while no profile that may store it has been selected yet. */
  private unsavedCalibration: Alignment | null = null;
  /** The alignment (and nudge) stored under `savedProfile`, as last loaded or saved. */
  private savedAlignment: Alignment | null = null;
  private savedNudge: AlignmentNudge | null = null;
  /**
   * The player's saved nudge per frame size ("1920x2064"): applied to every calibration on frames of that size.
   * A size is known once a stored profile gave its nudge, the player saved, or Reset cleared it.
   */
  private nudges = new Map<string, AlignmentNudge | null>();
  /** The frame size of the last reply: a change means the board shown is no longer known. */
  private lastFrame: string | null = null;
  private snapInFlight = false;
  private profileLoads = 0;
  /** The shell's answer to where the data lives, once asked; until it comes, the data cannot load. */
  private dataPathsResolved: Promise<void> = Promise.resolve();
  private dataPathsKnown = false;
  lastStepByBoard = new Map<string, number>();
  panelElement: HTMLElement | null = null;
  private statusHold = { until: 0, failure: false };
  private pollDone: Promise<void> = Promise.resolve();
  private ghostTimer: Timer;
  private noteTimer: Timer;
  private switchTimer: Timer;
  private hold = new HoldRepeater();
  private disposed = false;

  constructor(
    private readonly get: () => UiState,
    private readonly put: (patch: Partial<UiState>) => void,
    private readonly now: () => number = () => Date.now(),
  ) {
    this.shell = inShell();
  }

  dispose(): void {
    this.disposed = true;
    clearTimeout(this.ghostTimer);
    clearTimeout(this.noteTimer);
    clearTimeout(this.switchTimer);
    this.hold.releaseAll();
  }

  /** A message of an action, a hot key or an automatic calibration: it stays a while against the live loop's status. */
  private status(text: string): void {
    this.statusHold = { until: this.now() + MESSAGE_HOLD_MS, failure: false };
    this.put({ statusText: text });
  }

  private failure(text: string): void {
    this.statusHold = { until: this.now() + FAILURE_HOLD_MS, failure: true };
    this.put({ statusText: text });
  }

  /** The live loop's own status: shown unless a message or a failure is still being held. */
  private pollStatus(text: string): void {
    if (this.now() < this.statusHold.until) return;
    this.put({ statusText: text });
  }

  /** The player did something: a failure shown so far may now give way to the live loop's status. */
  private acted(): void {
    if (this.statusHold.failure) this.statusHold = { until: 0, failure: false };
  }

  private async busyWhile(action: () => Promise<void>): Promise<void> {
    this.acted();
    this.put({ busy: true });
    try {
      await action();
    } finally {
      this.put({ busy: false });
    }
  }

  private setSettle(settle: SettleState): void {
    this.settle = settle;
    if (this.get().settling !== settle.awaiting) this.put({ settling: settle.awaiting });
  }

  private projectionFrame(): { frameWidth: number; frameHeight: number } {
    const chrome = this.get().detection.chrome;
    return {
      frameWidth: chrome?.frame_width || DEFAULT_PROJECTION_FRAME.width,
      frameHeight: chrome?.frame_height || DEFAULT_PROJECTION_FRAME.height,
    };
  }

  // ---- start-up and data loading -------------------------------------------------------------------------

  /** Asks the shell where the data lives; the start-up snap waits for the answer. */
  resolveDataPaths(): Promise<void> {
    this.dataPathsResolved = this.askDataPaths();
    return this.dataPathsResolved;
  }

  private async askDataPaths(): Promise<void> {
    if (!this.shell) return;
    try {
      const paths = await invoke<DataPaths>('get_data_paths');
      this.dataPathsKnown = true;
      this.put({
        dataPaths: { chromeRoot: paths.chromeRoot, gameDataRoot: paths.gameDataRoot },
        manifestDir: manifestDirOf(paths.chromeRoot),
        ...classPaths(paths.gameDataRoot, this.get().classSlug),
      });
    } catch (error) {
      this.dataFailure(`Failed to resolve data paths: ${errorText(error)}`);
    }
  }

  /**
   * The build's data did not load: said in the status line, and kept in both modes until it loads (`kept`
   * false: a load from the placeholder paths, which fails as expected until the shell has said where the data
   * lives, or from paths replaced since).
   */
  private dataFailure(text: string, kept = true): void {
    this.failure(text);
    if (kept) this.put({ dataError: text });
  }

  /** A class (or its data root) changed: forget the old class's data, then load the new one's builds. */
  async classChanged(): Promise<void> {
    this.putRoute({ builds: [], selectedBuildId: '', catalogSummary: null, projection: null, snapped: false });
    await this.loadBuilds('');
  }

  /** Loads the class's build list and catalog and projects the kept (or first routed) build. */
  async loadBuilds(preferredId = this.get().selectedBuildId): Promise<{ builds: BuildSummary[]; picked: string } | null> {
    const s = this.get();
    const paths = classPaths(s.dataPaths.gameDataRoot, s.classSlug);
    const label = classLabel(s.classSlug);
    this.put(paths);
    let result: { builds: BuildSummary[]; picked: string } | null = null;
    await this.busyWhile(async () => {
      try {
        const builds = this.shell
          ? await invoke<BuildSummary[]>('list_paragon_builds', { buildsPath: paths.buildsPath })
          : SAMPLE_BUILDS;
        const picked = pickBuild(builds, preferredId);
        this.put({ builds, selectedBuildId: picked });
        const catalogSummary = this.shell
          ? await invoke<CatalogSummary>('load_paragon_positions', { path: paths.catalogPath })
          : SAMPLE_CATALOG;
        this.put({ catalogSummary });
        if (picked) {
          const frame = this.projectionFrame();
          const projection = this.shell
            ? await invoke<ProjectionReport>('project_paragon_build', { ...paths, buildId: picked, ...frame })
            : sampleProjection(builds.find((b) => b.id === picked), frame.frameWidth, frame.frameHeight);
          this.putRoute({ projection, dataError: null });
          this.status(`Loaded ${builds.length} ${label} builds and projected ${projection.build_name}.`);
        } else {
          this.putRoute({ projection: null, dataError: null });
          this.status(`Loaded ${builds.length} ${label} builds; none include Paragon routes yet.`);
        }
        result = { builds, picked };
      } catch (error) {
        const now = this.get();
        const current = this.dataPathsKnown && classPaths(now.dataPaths.gameDataRoot, now.classSlug).buildsPath === paths.buildsPath;
        this.dataFailure(`Build list load failed: ${errorText(error)}`, current);
      }
    });
    return result;
  }

  async projectSelectedBuild(): Promise<void> {
    let buildId = this.get().selectedBuildId;
    if (this.get().builds.length === 0) {
      const loaded = await this.loadBuilds();
      if (loaded) buildId = loaded.picked;
    }
    const s = this.get();
    await this.busyWhile(async () => {
      try {
        const frame = this.projectionFrame();
        const paths = { catalogPath: s.catalogPath, buildsPath: s.buildsPath };
        let projection: ProjectionReport;
        if (!this.shell) {
          projection = sampleProjection(s.builds.find((b) => b.id === buildId), frame.frameWidth, frame.frameHeight);
        } else if (buildId) {
          projection = await invoke<ProjectionReport>('project_paragon_build', { ...paths, buildId, ...frame });
        } else {
          projection = await invoke<ProjectionReport>('project_first_paragon_build', { ...paths, ...frame });
        }
        this.putRoute({ selectedBuildId: projection.build_id ?? buildId, projection, dataError: null });
        this.status(
          `Projected ${projection.allocated_marker_count} allocated nodes from ${projection.build_name} using ${projection.placement_source}.`,
        );
      } catch (error) {
        this.dataFailure(`Paragon projection failed: ${errorText(error)}`);
      }
    });
  }

  async loadCatalog(): Promise<void> {
    await this.busyWhile(async () => {
      try {
        const summary = this.shell
          ? await invoke<CatalogSummary>('load_paragon_positions', { path: this.get().catalogPath })
          : SAMPLE_CATALOG;
        this.put({ catalogSummary: summary });
        this.status(`Loaded ${summary.total_known_nodes} known Paragon nodes across ${summary.board_count} boards.`);
      } catch (error) {
        this.failure(`Paragon catalog load failed: ${errorText(error)}`);
      }
    });
  }

  // ---- inputs and pickers --------------------------------------------------------------------------------

  /** Plain edits of inputs and switches. */
  edit(patch: Partial<UiState>): void {
    this.put(patch);
  }

  /** Another class: its builds load through the class effect. */
  selectClass(slug: string): void {
    this.acted();
    if (slug !== this.get().classSlug) this.put({ classSlug: slug });
  }

  /** Choosing a build only keeps it; the route changes when it is projected. */
  selectBuild(id: string): void {
    this.acted();
    this.put({ selectedBuildId: id });
  }

  setAdvancedOpen(open: boolean): void {
    if (this.get().advancedOpen !== open) this.put({ advancedOpen: open });
  }

  /** Called after each render: keeps the last good drawing for the ghost, and drops the ghost once markers show. */
  keepSnapshot(d: Derived, drawing: Drawing = computeDrawing(this.get(), d)): void {
    if (d.markersVisible && !this.settle.awaiting && !this.reident.pending && d.boardMarkers.length >= 1) {
      this.lastGoodSnapshot = snapshotOf(drawing);
    }
    if (d.markersVisible && this.get().ghost) this.put({ ghost: null });
  }

  // ---- alignment -----------------------------------------------------------------------------------------

  /**
   * The profile key changed. While frames keep the size of this session's calibration its alignment stays (the
   * tracker's pan is measured from it), and is saved under the new profile when it could not be saved yet and the
   * new one may store it. Otherwise (no calibration yet, or frames of another size) the stored profile is loaded,
   * else the default: a first picture, never a lock. A stored profile also gives the nudge the player saved for
   * frames of its size, which every calibration on them keeps.
   */
  async profileKeyChanged(key: string): Promise<void> {
    if (!this.shell) return;
    const load = ++this.profileLoads;
    const s = this.get();
    const frame = frameKey(s.detection);
    if (this.calibration && !sameFrame(this.calibration, s.detection)) this.dropCalibration();
    if (this.calibration && (!frame || this.nudges.has(frame))) {
      if (this.unsavedCalibration && storesCalibration(s)) await this.storeCalibration(key, this.unsavedCalibration);
      return;
    }
    let found: StoredAlignment | null = null;
    try {
      found = await invoke<StoredAlignment | null>('load_alignment', { profile: key });
    } catch {
      found = null;
    }
    // Another key since: this reply no longer applies.
    if (load !== this.profileLoads) return;
    if (found?.nudge && frame && !this.nudges.has(frame)) {
      this.nudges.set(frame, found.nudge);
      // A calibration made meanwhile on these frames takes the nudge too.
      if (this.calibration && frameKey(this.get().detection) === frame) {
        const alignment = withNudge(this.calibration.measured, found.nudge, this.calibration.aspect);
        this.put({ alignment });
        if (storesCalibration(this.get())) await this.storeCalibration(key, alignment);
        else this.unsavedCalibration = alignment;
        return;
      }
    }
    if (this.calibration) {
      if (this.unsavedCalibration && storesCalibration(this.get())) await this.storeCalibration(key, this.unsavedCalibration);
      return;
    }
    this.savedAlignment = found ? plainAlignment(found) : null;
    this.savedNudge = found?.nudge ?? null;
    this.put({ alignment: found ? plainAlignment(found) : { ...DEFAULT_ALIGNMENT }, savedProfile: found ? key : null });
  }

  /** The tracker's calibration no longer describes the drawn route: the board counts as not locked. */
  private dropCalibration(): void {
    this.calibration = null;
    this.unsavedCalibration = null;
    if (this.get().calibratedFrame) this.put({ calibratedFrame: null });
  }

  private setAlignment(alignment: Alignment): void {
    this.acted();
    this.put({ alignment });
    this.nudgedSinceCalibration = true;
  }

  nudgeOffset(dx: number, dy: number): void {
    this.setAlignment(nudgeOffset(this.get().alignment, dx, dy));
  }

  nudgeCells(cx: number, cy: number): void {
    const s = this.get();
    this.setAlignment(nudgeCells(s.alignment, cx, cy, frameAspect(s.detection)));
  }

  changeScale(delta: number): void {
    this.setAlignment(changeScale(this.get().alignment, delta));
  }

  /**
   * The default alignment, and no nudge for these frames: the route no longer stands where the tracker's
   * calibration put it, so the board counts as not locked until the next calibration, which the automatic
   * calibration makes as soon as the board is in view.
   */
  resetAlignment(): void {
    this.acted();
    const frame = frameKey(this.get().detection);
    if (frame) this.nudges.set(frame, null);
    this.nudgedSinceCalibration = false;
    this.dropCalibration();
    this.put({ alignment: { ...DEFAULT_ALIGNMENT } });
  }

  /** The nudge a save keeps: the alignment's distance from this session's calibration on these frames. */
  private nudgeToSave(s: UiState): AlignmentNudge | null {
    const frame = frameKey(s.detection);
    if (this.calibration && sameFrame(this.calibration, s.detection)) {
      const nudge = nudgeOf(s.alignment, this.calibration.measured, this.calibration.aspect);
      if (frame) this.nudges.set(frame, nudge);
      return nudge;
    }
    return (frame && this.nudges.get(frame)) || null;
  }

  async saveAlignment(): Promise<void> {
    if (!this.shell) return this.status(needsWindow('Saving the alignment'));
    await this.busyWhile(async () => {
      const s = this.get();
      const key = derive(s).profileKey;
      const nudge = this.nudgeToSave(s);
      try {
        await invoke<null>('save_alignment', { profile: key, alignment: wireAlignment(s.alignment, nudge) });
        this.put({ savedProfile: key });
        this.savedAlignment = s.alignment;
        this.savedNudge = nudge;
        this.status(`Saved alignment for ${key}: ${alignmentText(s.alignment)}.`);
      } catch (error) {
        this.failure(`Saving alignment failed: ${errorText(error)}`);
      }
    });
  }

  // ---- console actions -----------------------------------------------------------------------------------

  async loadManifest(): Promise<void> {
    if (!this.shell) return this.status(needsWindow('Load Manifest'));
    await this.busyWhile(async () => {
      try {
        const count = await invoke<number>('load_chrome_manifest', { manifestDir: this.get().manifestDir });
        this.put({ manifestLandmarkCount: count });
        this.status(`Loaded ${count} chrome landmarks from the shipped manifest.`);
      } catch (error) {
        this.failure(`Manifest load failed: ${errorText(error)}`);
      }
    });
  }

  async detectScreenshot(): Promise<void> {
    await this.busyWhile(async () => {
      try {
        const reply = this.shell
          ? await invoke<DetectionReport>('detect_from_file', { imagePath: this.get().replayScreenshotPath })
          : SAMPLE_DETECTION;
        this.put({ detection: reply, capturedWindow: null });
        this.status(`Detected ${screenCounts(reply).confident} confident chrome landmarks.`);
      } catch (error) {
        this.failure(`Screenshot detection failed: ${errorText(error)}`);
      }
    });
  }

  async detectLiveOnce(): Promise<void> {
    if (!this.shell) {
      this.put({ detection: SAMPLE_DETECTION });
      return this.status(needsWindow('Detect Live K7'));
    }
    await this.busyWhile(() =>
      this.onePoll(async () => {
        try {
          const reply = await this.liveDetection();
          const w = reply.window;
          this.status(`Captured ${w?.title ?? '--'} via ${w?.backend ?? '--'}; ${screenCounts(reply).confident} confident landmarks.`);
        } catch (error) {
          this.failure(`Live detection failed: ${errorText(error)}`);
        }
      }),
    );
  }

  /**
   * Runs one live detection and what follows from its reply, after the poll outstanding (if any) has ended:
   * at most one poll is ever in flight, whoever started it.
   */
  private async onePoll(action: () => Promise<void>): Promise<void> {
    while (this.pollInFlight) await this.pollDone;
    this.pollInFlight = true;
    let done = noop;
    this.pollDone = new Promise<void>((resolve) => (done = resolve));
    try {
      await action();
    } finally {
      this.pollInFlight = false;
      done();
    }
  }

  private async liveDetection(): Promise<DetectionReport> {
    const reply = await invoke<DetectionReport>('detect_live_auto', { manifestRoot: this.get().dataPaths.chromeRoot });
    const s = this.get();
    this.frameShown(reply);
    // The same reply as before (but for a board pan that draws the same) keeps the objects shown, so that a
    // poll at rest renders nothing.
    this.put({
      detection: sameDetectionOr(s.detection, reply),
      capturedWindow: sameOr(s.capturedWindow, reply.window ?? null),
      manifestName: reply.manifest ?? null,
      manifestLandmarkCount: reply.chrome.matches.length,
      livePaused: false,
    });
    return reply;
  }

  /**
   * Frames of another size: the game's window changed, and the board shown is no longer known. The next
   * calibration identifies it among the route's boards, as after a scroll.
   */
  private frameShown(reply: DetectionReport): void {
    const frame = frameKey(reply);
    if (frame && this.lastFrame && frame !== this.lastFrame) {
      this.boardUnknown = true;
      this.reident.attempts = 0;
    }
    if (frame) this.lastFrame = frame;
  }

  /**
   * The game's window stands elsewhere than where the overlay was placed (moved, resized, or a new window): the
   * overlay snaps over it again, as F7 does.
   */
  private followGameWindow(reply: DetectionReport): void {
    const s = this.get();
    const w = reply.window;
    if (!s.snapped || !w || !s.snappedWindow || sameRect(s.snappedWindow, w) || this.snapInFlight) return;
    void this.snap();
  }

  async saveCapture(): Promise<void> {
    if (!this.shell) return this.status(needsWindow('Save Capture'));
    await this.busyWhile(async () => {
      try {
        this.status(`Saved capture: ${await invoke<string>('capture_to_file')}`);
      } catch (error) {
        this.failure(`Save Capture failed: ${errorText(error)}`);
      }
    });
  }

  private async captureHotkey(): Promise<void> {
    if (!this.shell) return;
    this.acted();
    try {
      this.status(`📸 Saved clean frame: ${await invoke<string>('capture_to_file')}`);
    } catch (error) {
      this.failure(`Capture failed: ${errorText(error)}`);
    }
  }

  // ---- live polling --------------------------------------------------------------------------------------

  /**
   * One live poll; a non-quiet one (the console's button) shows `busy`, turns live polling on and waits for a
   * poll still outstanding. A quiet poll's status gives way to a message that is still being held.
   */
  async poll(quiet: boolean): Promise<void> {
    if (!this.shell) {
      if (!quiet) this.status(needsWindow('Auto Detect Live'));
      return;
    }
    const say = (text: string, failed: boolean) =>
      quiet ? this.pollStatus(text) : failed ? this.failure(text) : this.status(text);
    if (!quiet) {
      this.acted();
      this.put({ busy: true, livePolling: true });
    }
    try {
      await this.onePoll(async () => {
        // Whatever fails, the reply or what follows from it, pauses the drawing until a poll succeeds.
        try {
          const reply = await this.liveDetection();
          this.followGameWindow(reply);
          this.detectScroll(reply);
          this.lockRegained(reply);
          this.autoCalibrationCheck(reply).catch((error) => this.failure(`❌ ${errorText(error)}`));
          const counts = screenCounts(reply);
          say(`Auto-selected ${reply.manifest ?? 'manifest'}: ${counts.confident}/${reply.chrome.matches.length} confident landmarks.`, false);
        } catch (error) {
          this.put({ livePaused: true });
          say(`Live detect paused (will retry): ${errorText(error)}`, true);
        }
      });
    } finally {
      if (!quiet) this.put({ busy: false });
    }
  }

  /**
   * Runs polls one after another, 100 ms apart, until the returned stop function is called; the next is due
   * however the last one ended. A poll still outstanding when the loop stops clears its own in-flight flag when
   * its reply arrives, so a loop started again meanwhile waits for it and never has two polls outstanding.
   */
  startLiveLoop(gapMs: number): () => void {
    if (!this.shell) return noop;
    this.pollStatus('Live polling enabled (~10 Hz).');
    let stopped = false;
    let timer: Timer;
    const tick = async () => {
      try {
        if (!this.pollInFlight) await this.poll(true);
      } finally {
        if (!stopped && !this.disposed) timer = setTimeout(tick, gapMs);
      }
    };
    void tick();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }

  /** A lock lost while the Paragon screen stays means the player scrolled to another board. */
  private detectScroll(reply: DetectionReport): void {
    const n = lockStatus(reply.board_pan, lockValid(this.get()));
    if (this.previousBoardAnchors >= 1 && n === 0) {
      if (paragonShown(screenCounts(reply))) {
        this.reident = { pending: true, attempts: 0 };
        this.fastWindowUntil = this.now() + FAST_WINDOW_MS;
        this.put({ boardNote: '→ scrolling…' });
        if (this.lastGoodSnapshot) {
          this.put({ ghost: this.lastGoodSnapshot });
          clearTimeout(this.ghostTimer);
          this.ghostTimer = setTimeout(() => this.put({ ghost: null }), GHOST_LIFETIME_MS);
        }
      }
    } else if (this.reident.pending && n >= 2 && !this.scheduler.inFlight && !this.settle.awaiting) {
      this.reident.pending = false;
      this.put({ boardNote: null });
    }
    this.previousBoardAnchors = n;
  }

  /**
   * The tracker found the board again by itself (locked, outside a board switch's settling): the calibrations
   * that failed meanwhile no longer describe the view, so the route they hid is drawn again.
   */
  private lockRegained(reply: DetectionReport): void {
    const s = this.get();
    if (s.calibrationFailures === 0 || this.settle.awaiting || reply.tracker_mode !== true) return;
    if (lockStatus(reply.board_pan, lockValid(s)) < 2) return;
    this.put({ calibrationFailures: 0, lastCalibrationError: null });
  }

  /** Called after each render: re-identification ends when the Paragon screen is left. */
  screenChecked(screen: string | null): void {
    if (screen !== 'paragon' && this.reident.pending) {
      this.reident.pending = false;
      this.put({ boardNote: null, ghost: null });
    }
  }

  async autoCalibrationCheck(reply: DetectionReport): Promise<void> {
    if (!this.shell) return;
    if (lockStatus(reply.board_pan, lockValid(this.get())) >= 1 && !this.settle.awaiting) return;
    // The hub a calibration measures depends on the kind of board (the starter board's lies a cell away from an
    // ordinary one's): until the route's board is known (the build still loading) it would be a guess.
    if (this.get().currentBoard == null) return;
    if (!boardCalibratable(screenCounts(reply))) {
      this.scheduler.fails = 0;
      return;
    }
    const now = this.now();
    const interval = calibrationInterval(now, this.fastWindowUntil, this.scheduler.fails);
    if (!this.scheduler.inFlight && now - this.scheduler.lastAttempt >= interval) {
      this.scheduler.lastAttempt = now;
      await this.calibrate(false);
    }
  }

  // ---- calibration ---------------------------------------------------------------------------------------

  async calibrate(manual: boolean): Promise<void> {
    if (!this.shell) {
      if (manual) this.status(needsWindow('Track Board'));
      return;
    }
    if (manual) this.acted();
    if (this.scheduler.inFlight) return;
    this.scheduler.inFlight = true;
    if (manual) this.put({ busy: true });
    try {
      const pending = this.reident.pending || this.boardUnknown;
      const before = this.get();
      const beforeDerived = derive(before);
      const candidates = pending ? candidateList(before.projection?.markers ?? [], beforeDerived.boardOrder) : null;
      let report: CalibrationReport;
      try {
        report = await invoke<CalibrationReport>('calibrate_board_anchor', {
          manifestRoot: before.dataPaths.chromeRoot,
          isStarter: beforeDerived.isStarterBoard,
          ...(candidates ? { candidates } : {}),
        });
      } catch (error) {
        const text = errorText(error);
        this.scheduler.fails += 1;
        this.put({
          calibrationFailures: Math.min(this.get().calibrationFailures + 1, MAX_CALIBRATION_FAILURES),
          lastCalibrationError: text,
        });
        this.failure(`❌ ${text}`);
        return;
      }
      // The board on screen is named before the calibration places a route on it: else the route of the board
      // left behind would be drawn there, locked, until the identification.
      if (pending && (this.reident.pending || this.boardUnknown)) this.identify(report, candidates !== null);
      this.scheduler.fails = 0;
      this.put({ calibrationFailures: 0, lastCalibrationError: null });
      // The hub was measured for the kind of board asked for; a board of the other kind named meanwhile is
      // placed by the calibration its switch starts.
      if (derive(this.get()).isStarterBoard !== beforeDerived.isStarterBoard) return;
      await this.applyCalibration(report, !manual);
      const persistence = report.persisted ? 'saved for next launch' : 'active this session';
      this.status(
        `✅ Locked onto your board (${report.manifest}, ${persistence}). Now PAN or ZOOM — the route follows and the 🟢 TRACKING light shows the live pan. If the route's a little off, nudge with the arrows. Tweak spacing with Cell −/+, then Done.`,
      );
    } finally {
      this.scheduler.inFlight = false;
      if (manual) this.put({ busy: false });
    }
  }

  /**
   * Every successful calibration re-anchors the tracker, so its reply becomes the alignment: an unchanged hub
   * gives the same offsets. The nudge the player saved for frames of this size is applied; in calibration mode
   * the player's nudges since the previous calibration are carried over instead.
   */
  private async applyCalibration(report: CalibrationReport, automatic: boolean): Promise<void> {
    const s = this.get();
    const key = derive(s).profileKey;
    const aspect = reportAspect(report);
    const measured = calibratedAlignment(report, s.alignment);
    const nudged = automatic && s.calibrating && this.nudgedSinceCalibration;
    const frame = `${report.frameWidth}x${report.frameHeight}`;
    const nudge =
      nudged && this.calibration
        ? nudgeOf(s.alignment, this.calibration.measured, this.calibration.aspect)
        : (this.nudges.get(frame) ?? null);
    const alignment = withNudge(measured, nudge, aspect);
    this.calibration = { measured, aspect, frameWidth: report.frameWidth, frameHeight: report.frameHeight };
    this.put({ alignment, calibratedFrame: { width: report.frameWidth, height: report.frameHeight } });
    if (!nudged) this.nudgedSinceCalibration = false;
    if (this.settle.awaiting) {
      const settle = nudged
        ? { ...this.settle, awaiting: false }
        : settleAfter(this.settle, automatic, alignment.offsetX, alignment.offsetY);
      this.setSettle(settle);
      if (!settle.awaiting) this.put({ boardNote: null });
    }
    if (storesCalibration(s)) await this.storeCalibration(key, alignment);
    else this.unsavedCalibration = alignment;
  }

  /** Saves a calibration's alignment (with the saved nudge) under the profile, unless it is stored there already. */
  private async storeCalibration(key: string, alignment: Alignment): Promise<void> {
    this.unsavedCalibration = null;
    const frame = this.calibration ? `${this.calibration.frameWidth}x${this.calibration.frameHeight}` : null;
    const nudge = (frame && this.nudges.get(frame)) || null;
    const stored = this.get().savedProfile === key && this.savedAlignment && sameAlignment(this.savedAlignment, alignment);
    if (stored && sameNudge(this.savedNudge, nudge)) return;
    try {
      await invoke<null>('save_alignment', { profile: key, alignment: wireAlignment(alignment, nudge) });
      this.put({ savedProfile: key });
      this.savedAlignment = alignment;
      this.savedNudge = nudge;
    } catch {
      // The alignment stays active for this session.
    }
  }

  private identify(report: CalibrationReport, sentCandidates: boolean): void {
    if (!sentCandidates) {
      // A route of one board has nothing to tell apart.
      this.reident.pending = false;
      if (this.get().projection) this.boardUnknown = false;
      this.put({ boardNote: null });
      return;
    }
    const best = identifiedBoard(report.boardIdent);
    if (best !== null) {
      this.reident.pending = false;
      this.boardUnknown = false;
      if (best !== derive(this.get()).stepBoard) this.switchToBoard(best);
      else this.put({ boardNote: null });
      return;
    }
    this.reident.attempts += 1;
    if (this.reident.attempts >= MAX_IDENT_ATTEMPTS) {
      this.reident.pending = false;
      this.boardUnknown = false;
      this.put({ boardNote: IDENT_FAILED_NOTE });
      clearTimeout(this.noteTimer);
      this.noteTimer = setTimeout(() => {
        if (this.get().boardNote === IDENT_FAILED_NOTE) this.put({ boardNote: null });
      }, IDENT_NOTE_MS);
    }
  }

  /** The drawn board changed: settle on the new board with fresh calibrations. */
  currentBoardChanged(previous: string | null, next: string | null): void {
    clearTimeout(this.switchTimer);
    if (previous == null || next == null || previous === next) return;
    this.setSettle(freshSettle(true));
    this.nudgedSinceCalibration = false;
    this.scheduler.fails = 0;
    this.switchTimer = setTimeout(() => void this.calibrate(false), SWITCH_CALIBRATION_DELAY_MS);
  }

  // ---- steps and boards ----------------------------------------------------------------------------------

  nextStep(): void {
    this.acted();
    const s = this.get();
    this.put({ currentStep: nextStep(s.currentStep, derive(s).stepCount) });
  }

  previousStep(): void {
    this.acted();
    this.put({ currentStep: previousStep(this.get().currentStep) });
  }

  switchToBoard(slug: string): void {
    this.fastWindowUntil = this.now() + FAST_WINDOW_MS;
    const s = this.get();
    // The starter board's hub lies a cell from where another board's is measured on the same view: the
    // calibration of the board left behind does not place the new one, so it is no lock until the board
    // switch's own calibration.
    if (isStarterBoard(s.currentBoard) !== isStarterBoard(slug)) this.dropCalibration();
    const name = s.projection?.markers.find((m) => m.board_slug === slug)?.board_name ?? slug;
    this.put({ boardNote: `→ ${name} · locking…` });
    const step = this.lastStepByBoard.get(slug) ?? derive(s).routeSteps.find((m) => m.board_slug === slug)?.step;
    this.put(step != null ? { currentStep: step, currentBoard: slug } : { currentBoard: slug });
  }

  /** F8/F9 and the console's board buttons: the previous or next board of the route, by its steps. */
  cycleRouteBoard(delta: number): void {
    this.acted();
    const d = derive(this.get());
    if (d.boardOrder.length === 0) return;
    const from = Math.max(0, d.boardOrder.indexOf(d.stepBoard ?? ''));
    const target = d.boardOrder[cycleIndex(from, delta, d.boardOrder.length)];
    if (target === d.boardOrder[from]) return;
    this.reident = { pending: false, attempts: 0 };
    this.put({ boardNote: null });
    this.switchToBoard(target);
  }

  /** The calibrate panel's board buttons: draw another board without changing the step. */
  cycleBoardDirect(delta: number): void {
    this.acted();
    const s = this.get();
    const order = derive(s).boardOrder;
    if (order.length === 0) return;
    const index = Math.max(0, order.indexOf(s.currentBoard ?? ''));
    this.put({ currentBoard: order[cycleIndex(index, delta, order.length)] });
  }

  /**
   * A route projected (or none): it starts at its first step. The steps followed on each board are forgotten when
   * the build's name changes, here and not in a later render, so a board switch right after sees the new route's.
   */
  private putRoute(patch: Partial<UiState> & Pick<UiState, 'projection'>): void {
    const name = (p: ProjectionReport | null) => p?.build_name ?? null;
    if (name(patch.projection) !== name(this.get().projection)) this.lastStepByBoard.clear();
    this.put({ ...patch, currentStep: 1 });
  }

  /** Remembers the step last followed on each board. */
  stepChanged(): void {
    const s = this.get();
    const marker = derive(s).currentStepMarker;
    if (marker) this.lastStepByBoard.set(marker.board_slug, s.currentStep);
  }

  // ---- modes, window and hot keys ------------------------------------------------------------------------

  toggleCompact(): void {
    this.acted();
    this.put({ compact: !this.get().compact });
  }

  setCalibrating(on: boolean): void {
    this.acted();
    this.nudgedSinceCalibration = false;
    this.put(on ? { calibrating: true, compact: true } : { calibrating: false });
  }

  /** Resolves true when the overlay was snapped. */
  async snap(): Promise<boolean> {
    if (!this.shell) {
      this.status(needsWindow('Snap K7'));
      return false;
    }
    let snapped = false;
    this.snapInFlight = true;
    try {
      await this.busyWhile(async () => {
        try {
          const reply = await invoke<DetectionReport>('snap_overlay_to_k7', { manifestRoot: this.get().dataPaths.chromeRoot });
          const w = reply.window;
          this.frameShown(reply);
          this.put({
            detection: reply,
            capturedWindow: w ?? null,
            manifestName: reply.manifest ?? null,
            manifestLandmarkCount: reply.chrome.matches.length,
            compact: true,
            snapped: true,
            snappedWindow: w ? { x: w.x, y: w.y, width: w.width, height: w.height } : null,
            livePolling: true,
            livePaused: false,
          });
          this.status(w ? `Overlay snapped over ${w.title}: ${w.width} x ${w.height} at ${w.x}, ${w.y}.` : 'Overlay snapped.');
          snapped = true;
        } catch (error) {
          this.failure(`Snap to K7 failed: ${errorText(error)}`);
        }
      });
    } finally {
      this.snapInFlight = false;
    }
    return snapped;
  }

  async quit(): Promise<void> {
    if (!this.shell) return this.status(needsWindow('Quit'));
    this.acted();
    try {
      await invoke<null>('quit_app');
    } catch (error) {
      try {
        await windowOps.close();
      } catch {
        this.failure(`Quit failed: ${errorText(error)}`);
      }
    }
  }

  /**
   * Always on top at once, the snap a little later; returns the cancel function. A page the shell loaded again
   * (its web process ended) says so once it has snapped; a failed snap says what the player has to mend.
   */
  startShell(): () => void {
    if (!this.shell) return noop;
    windowOps.setAlwaysOnTop(true).catch(noop);
    const notice = restartNotice(shellRestart());
    let cancelled = false;
    // The snap searches the manifests where the shell keeps them: never before the data paths are known (else it
    // looks in the preview's folder, fails, and the overlay waits for the player's F7).
    // Until the game's window is found (the overlay started first, or the game is not open yet) it is looked for
    // again every 2 s.
    let timer: Timer;
    const attempt = async () => {
      await this.dataPathsResolved;
      if (cancelled || this.disposed) return;
      if (this.get().snapped) return;
      if (await this.snap()) {
        if (notice && !this.disposed) this.failure(notice);
      } else if (!cancelled && !this.disposed) {
        timer = setTimeout(attempt, SNAP_RETRY_MS);
      }
    };
    timer = setTimeout(attempt, SNAP_DELAY_MS);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }

  applyWindowSize(compact: boolean, snapped: boolean): void {
    if (!this.shell || snapped) return;
    const size = compact ? WINDOW_SIZES.compact : WINDOW_SIZES.console;
    windowOps.setSize(size.width, size.height).catch(noop);
  }

  /**
   * Compact mode lets clicks through to the game, the console catches them. While calibrating in compact mode
   * only the calibrate panel catches clicks: the cursor is checked every 120 ms. Returns the stop function.
   */
  startClickThrough(compact: boolean, calibrating: boolean): () => void {
    if (!this.shell) return noop;
    if (!(compact && calibrating)) {
      windowOps.setIgnoreCursorEvents(compact).catch(noop);
      return noop;
    }
    let stopped = false;
    let catching = false;
    let checking = false;
    let interval: ReturnType<typeof setInterval> | undefined;
    const ignore = (value: boolean) => windowOps.setIgnoreCursorEvents(value).catch(noop);
    void ignore(true);
    const check = async (outer: { x: number; y: number }) => {
      if (stopped || checking) return;
      checking = true;
      try {
        const cursor = await invoke<[number, number]>('cursor_position');
        const panel = this.panelElement;
        const inside = !!panel && cursorInPanel(panel.getBoundingClientRect(), window.devicePixelRatio, outer, cursor);
        if (!stopped && inside !== catching) {
          catching = inside;
          void ignore(!inside);
        }
      } catch {
        if (!stopped && catching) {
          catching = false;
          void ignore(true);
        }
      } finally {
        checking = false;
      }
    };
    windowOps
      .outerPosition()
      .catch(() => ({ x: 0, y: 0 }))
      .then((outer) => {
        if (stopped) return;
        void check(outer);
        interval = setInterval(() => void check(outer), CURSOR_CHECK_MS);
      });
    return () => {
      stopped = true;
      clearInterval(interval);
    };
  }

  private runGlobal(action: GlobalAction): void {
    switch (action) {
      case 'snap':
        return void this.snap();
      case 'capture':
        return void this.captureHotkey();
      case 'prevBoard':
        return this.cycleRouteBoard(-1);
      case 'nextBoard':
        return this.cycleRouteBoard(1);
      case 'prevStep':
        return this.previousStep();
      case 'nextStep':
        return this.nextStep();
      case 'toggleCompact':
        return this.toggleCompact();
      case 'toggleCalibrating':
        return this.setCalibrating(!this.get().calibrating);
      case 'quit':
        return void this.quit();
    }
  }

  /** Registers the global hot keys and reports the ones another program holds. */
  async registerGlobalHotkeys(): Promise<void> {
    if (!this.shell) return;
    await shortcuts.unregisterAll().catch(noop);
    const failed: string[] = [];
    for (const { accelerator, action } of GLOBAL_HOTKEYS) {
      if (this.disposed) return;
      try {
        await shortcuts.register(accelerator, (event) => {
          if (event.state === 'Pressed') this.runGlobal(action);
        });
      } catch {
        failed.push(accelerator);
      }
    }
    if (failed.length > 0) this.failure(hotkeyStatus(failed));
    else this.status(hotkeyStatus(failed));
  }

  unregisterAllHotkeys(): void {
    if (this.shell) shortcuts.unregisterAll().catch(noop);
  }

  /** Registers the calibration-mode keys (those that fail are left out); returns the function removing them. */
  startCalibrationKeys(): () => void {
    if (!this.shell) return noop;
    let stopped = false;
    const registered: string[] = [];
    void (async () => {
      for (const { accelerator, nudge } of CALIBRATION_HOTKEYS) {
        if (stopped) return;
        try {
          await shortcuts.register(accelerator, (event) => {
            if (!nudge) {
              if (event.state === 'Pressed') this.setCalibrating(false);
            } else if (event.state === 'Pressed') {
              this.hold.press(accelerator, () => this.nudgeCells(nudge[0], nudge[1]));
            } else {
              this.hold.release(accelerator);
            }
          });
          if (stopped) shortcuts.unregister(accelerator).catch(noop);
          else registered.push(accelerator);
        } catch {
          // Taken by another program: calibration works without it.
        }
      }
    })();
    return () => {
      stopped = true;
      this.hold.releaseAll();
      for (const accelerator of registered) shortcuts.unregister(accelerator).catch(noop);
    };
  }

  /** Keys inside the page: PageDown/PageUp, and the arrows outside calibration mode, step through the route. */
  pageKey(event: KeyboardEvent): void {
    const target = event.target as HTMLElement | null;
    const tag = target?.tagName;
    if (tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA') return;
    const calibrating = this.get().calibrating;
    if (event.key === 'PageDown' || (event.key === 'ArrowRight' && !calibrating)) {
      event.preventDefault();
      this.nextStep();
    } else if (event.key === 'PageUp' || (event.key === 'ArrowLeft' && !calibrating)) {
      event.preventDefault();
      this.previousStep();
    }
  }
}
