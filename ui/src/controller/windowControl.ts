// The overlay's own window: the snap over the game, following the game's window, the window's size and
// click-through per mode, and quitting.
import { cursorInPanel, WINDOW_SIZES } from '../hotkeys';
import { NoWindow } from '../native';
import { errorText, type ShellRestart } from '../shell';
import { sameRect } from '../state';
import type { DetectionReport } from '../types';
import type { AlignmentSession } from './alignmentSession';
import type { BoardLock } from './boardLock';
import { noop, type Context, type Timer } from './context';
import type { DataLoading } from './dataLoading';
import type { StatusLine } from './statusLine';

export const SNAP_DELAY_MS = 800;
/** How often the overlay looks for the game's window again while it cannot find it. */
export const SNAP_RETRY_MS = 2000;
export const CURSOR_CHECK_MS = 120;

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

/** How a snap ended: over the game, failed (the game's window not found), or impossible here (the preview). */
export type SnapResult = 'snapped' | 'failed' | 'unavailable';

export class WindowControl {
  /** The calibrate panel, whose rectangle catches clicks in calibration mode. */
  panelElement: HTMLElement | null = null;
  private snapInFlight = false;
  private disposed = false;

  constructor(
    private readonly ctx: Context,
    private readonly line: StatusLine,
    private readonly lock: BoardLock,
    private readonly alignment: AlignmentSession,
    private readonly data: DataLoading,
  ) {}

  dispose(): void {
    this.disposed = true;
  }

  toggleCompact(): void {
    this.line.acted();
    this.ctx.put({ compact: !this.ctx.get().compact });
  }

  setCalibrating(on: boolean): void {
    this.line.acted();
    this.alignment.nudgedSinceCalibration = false;
    this.ctx.put(on ? { calibrating: true, compact: true } : { calibrating: false });
  }

  /** F7, "Snap K7", "Snap Overlay To K7", and the start-up snap (`quiet` in the preview, which has no game). */
  async snap(quietWithoutWindow = false): Promise<SnapResult> {
    let result: SnapResult = 'failed';
    this.snapInFlight = true;
    try {
      await this.line.busyWhile(async () => {
        try {
          const reply = await this.ctx.native.snap(this.ctx.get().dataPaths.chromeRoot);
          const w = reply.window;
          this.lock.frameSeen(reply);
          this.ctx.put({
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
          this.line.say(w ? `Overlay snapped over ${w.title}: ${w.width} x ${w.height} at ${w.x}, ${w.y}.` : 'Overlay snapped.');
          result = 'snapped';
        } catch (error) {
          if (error instanceof NoWindow) result = 'unavailable';
          if (!(quietWithoutWindow && result === 'unavailable')) this.line.failed(error, 'Snap K7', 'Snap to K7 failed');
        }
      });
    } finally {
      this.snapInFlight = false;
    }
    return result;
  }

  /**
   * The game's window stands elsewhere than where the overlay was placed (moved, resized, or a new window): the
   * overlay snaps over it again, as F7 does.
   */
  followGameWindow(reply: DetectionReport): void {
    const s = this.ctx.get();
    const w = reply.window;
    if (!s.snapped || !w || !s.snappedWindow || sameRect(s.snappedWindow, w) || this.snapInFlight) return;
    void this.snap();
  }

  async quit(): Promise<void> {
    this.line.acted();
    try {
      await this.ctx.native.quit();
    } catch (error) {
      if (this.line.unavailable(error, 'Quit')) return;
      try {
        await this.ctx.native.window.close();
      } catch {
        this.line.fail(`Quit failed: ${errorText(error)}`);
      }
    }
  }

  /**
   * Always on top at once, the snap a little later; returns the cancel function. A page the shell loaded again
   * (its web process ended) says so once it has snapped; a failed snap says what the player has to mend.
   */
  startShell(): () => void {
    this.ctx.native.window.setAlwaysOnTop(true).catch(noop);
    const notice = restartNotice(this.ctx.native.restart());
    let cancelled = false;
    // The snap searches the manifests where the shell keeps them: never before the data paths are known (else it
    // looks in the preview's folder, fails, and the overlay waits for the player's F7).
    // Until the game's window is found (the overlay started first, or the game is not open yet) it is looked for
    // again every 2 s.
    let timer: Timer;
    const attempt = async () => {
      await this.data.dataPathsResolved;
      if (cancelled || this.disposed) return;
      if (this.ctx.get().snapped) return;
      const result = await this.snap(true);
      if (result === 'snapped') {
        if (notice && !this.disposed) this.line.fail(notice);
      } else if (result === 'failed' && !cancelled && !this.disposed) {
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
    if (snapped) return;
    const size = compact ? WINDOW_SIZES.compact : WINDOW_SIZES.console;
    this.ctx.native.window.setSize(size.width, size.height).catch(noop);
  }

  /**
   * Compact mode lets clicks through to the game, the console catches them. While calibrating in compact mode
   * only the calibrate panel catches clicks: the cursor is checked every 120 ms. Returns the stop function.
   */
  startClickThrough(compact: boolean, calibrating: boolean): () => void {
    const win = this.ctx.native.window;
    if (!(compact && calibrating)) {
      win.setIgnoreCursorEvents(compact).catch(noop);
      return noop;
    }
    let stopped = false;
    let catching = false;
    let checking = false;
    let interval: ReturnType<typeof setInterval> | undefined;
    const ignore = (value: boolean) => win.setIgnoreCursorEvents(value).catch(noop);
    void ignore(true);
    const check = async (outer: { x: number; y: number }) => {
      if (stopped || checking) return;
      checking = true;
      try {
        const cursor = await this.ctx.native.cursorPosition();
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
    win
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
}
