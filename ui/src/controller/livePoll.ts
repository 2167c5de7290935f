// The live loop: one detection at a time, about ten a second, each reply stored and handed to the board lock and
// the automatic calibration.
import { screenCounts } from '../detection';
import { NoWindow } from '../native';
import { errorText } from '../shell';
import { sameDetectionOr, sameOr, trackerValid } from '../state';
import { TrackStatus, trackStatusOf } from '../trackStatus';
import type { DetectionReport } from '../types';
import type { BoardLock } from './boardLock';
import type { CalibrationScheduler } from './calibrationScheduler';
import { noop, type Context, type Timer } from './context';
import type { StatusLine } from './statusLine';
import type { WindowControl } from './windowControl';

export class LivePoll {
  private inFlight = false;
  private done: Promise<void> = Promise.resolve();
  private disposed = false;

  constructor(
    private readonly ctx: Context,
    private readonly line: StatusLine,
    private readonly lock: BoardLock,
    private readonly calibration: CalibrationScheduler,
    private readonly window: WindowControl,
  ) {}

  dispose(): void {
    this.disposed = true;
  }

  /** "Detect Live K7": one detection, after the poll outstanding (if any). */
  async detectOnce(): Promise<void> {
    await this.line.busyWhile(() =>
      this.one(async () => {
        try {
          const reply = await this.detect();
          const w = reply.window;
          this.line.say(`Captured ${w?.title ?? '--'} via ${w?.backend ?? '--'}; ${screenCounts(reply).confident} confident landmarks.`);
        } catch (error) {
          this.line.failed(error, 'Detect Live K7', 'Live detection failed');
        }
      }),
    );
  }

  /**
   * Runs one live detection and what follows from its reply, after the poll outstanding (if any) has ended:
   * at most one poll is ever in flight, whoever started it.
   */
  private async one(action: () => Promise<void>): Promise<void> {
    while (this.inFlight) await this.done;
    this.inFlight = true;
    let done = noop;
    this.done = new Promise<void>((resolve) => (done = resolve));
    try {
      await action();
    } finally {
      this.inFlight = false;
      done();
    }
  }

  private async detect(): Promise<DetectionReport> {
    const reply = await this.ctx.native.detectLive(this.ctx.get().dataPaths.chromeRoot);
    const s = this.ctx.get();
    this.lock.frameSeen(reply);
    // The same reply as before (but for a board pan that draws the same) keeps the objects shown, so that a
    // poll at rest renders nothing.
    this.ctx.put({
      detection: sameDetectionOr(s.detection, reply),
      capturedWindow: sameOr(s.capturedWindow, reply.window ?? null),
      manifestName: reply.manifest ?? null,
      manifestLandmarkCount: reply.chrome.matches.length,
      livePaused: false,
    });
    return reply;
  }

  /**
   * One live poll; a non-quiet one (the console's "Auto Detect Live") shows `busy`, turns live polling on and
   * waits for a poll still outstanding. A quiet poll's status gives way to a message that is still being held.
   * Resolves false when there is no game to poll (the preview).
   */
  async poll(quiet: boolean): Promise<boolean> {
    const say = (text: string, failed: boolean) => (quiet ? this.line.poll(text) : failed ? this.line.fail(text) : this.line.say(text));
    if (!quiet) {
      this.line.acted();
      this.ctx.put({ busy: true });
    }
    let available = true;
    try {
      await this.one(async () => {
        // Whatever fails, the reply or what follows from it, pauses the drawing until a poll succeeds.
        try {
          const reply = await this.detect();
          this.window.followGameWindow(reply);
          // The lock's transitions follow the tracker itself, whatever board is drawn.
          const status = trackerValid(this.ctx.get()) ? trackStatusOf(reply.board_pan) : TrackStatus.Lost;
          this.lock.polled(status, screenCounts(reply));
          this.lockRegained(reply, status);
          this.calibration.check(reply, status).catch((error) => this.line.fail(`❌ ${errorText(error)}`));
          const counts = screenCounts(reply);
          say(`Auto-selected ${reply.manifest ?? 'manifest'}: ${counts.confident}/${reply.chrome.matches.length} confident landmarks.`, false);
        } catch (error) {
          if (error instanceof NoWindow) {
            available = false;
            this.ctx.put({ livePolling: false });
            this.line.unavailable(error, quiet ? 'Poll live' : 'Auto Detect Live');
            return;
          }
          this.lock.pollFailed();
          this.ctx.put({ livePaused: true });
          say(`Live detect paused (will retry): ${errorText(error)}`, true);
        }
      });
    } finally {
      if (!quiet) this.ctx.put(available ? { busy: false, livePolling: true } : { busy: false });
    }
    return available;
  }

  /**
   * Runs polls one after another, `gapMs` apart, until the returned stop function is called; the next is due
   * however the last one ended. A poll still outstanding when the loop stops clears its own in-flight flag when
   * its reply arrives, so a loop started again meanwhile waits for it and never has two polls outstanding.
   */
  startLoop(gapMs: number): () => void {
    this.line.poll('Live polling enabled (~10 Hz).');
    let stopped = false;
    let timer: Timer;
    const tick = async () => {
      let available = true;
      try {
        if (!this.inFlight) available = await this.poll(true);
      } finally {
        if (available && !stopped && !this.disposed) timer = setTimeout(tick, gapMs);
      }
    };
    void tick();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }

  /**
   * The tracker found the board again by itself (locked, outside a board switch's settling): the calibrations
   * that failed meanwhile no longer describe the view, so the route they hid is drawn again.
   */
  private lockRegained(reply: DetectionReport, status: TrackStatus): void {
    const s = this.ctx.get();
    if (s.calibrationFailures === 0 || this.lock.settling || reply.tracker_mode !== true) return;
    if (status !== TrackStatus.Locked) return;
    this.ctx.put({ calibrationFailures: 0, lastCalibrationError: null });
  }
}
