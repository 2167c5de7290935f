// Calibrations of the board: when the automatic ones run, the reply applied as the alignment, and the board the
// reply identifies.
import { boardCalibratable, calibrationInterval, candidateList, SWITCH_CALIBRATION_DELAY_MS } from '../calibration';
import { screenCounts } from '../detection';
import { errorText } from '../shell';
import { derive } from '../state';
import type { TrackStatus } from '../trackStatus';
import type { BoardCandidate, BoardIdentScore, CalibrationReport, DetectionReport } from '../types';
import type { AlignmentSession } from './alignmentSession';
import type { BoardLock } from './boardLock';
import type { Context, Timer } from './context';
import type { RouteNavigation } from './routeNavigation';
import type { StatusLine } from './statusLine';

const MAX_CALIBRATION_FAILURES = 99;

const LOCKED_TEXT =
  "Now PAN or ZOOM — the route follows and the 🟢 TRACKING light shows the live pan. If the route's a little off, nudge with the arrows. Tweak spacing with Cell −/+, then Done.";

export class CalibrationScheduler {
  /** When the automatic calibration last started, and the failures that choose its interval. */
  private lastAttempt = 0;
  private fails = 0;
  /** At most one calibration is outstanding. */
  inFlight = false;
  private switchTimer: Timer;

  constructor(
    private readonly ctx: Context,
    private readonly line: StatusLine,
    private readonly lock: BoardLock,
    private readonly alignment: AlignmentSession,
    private readonly route: RouteNavigation,
  ) {}

  dispose(): void {
    clearTimeout(this.switchTimer);
  }

  /** For each poll reply: calibrate when the board is in view but not locked, at the scheduler's intervals. */
  async check(reply: DetectionReport, status: TrackStatus): Promise<void> {
    if (!this.lock.wantsCalibration(status)) return;
    // The hub a calibration measures depends on the kind of board (the starter board's lies a cell away from an
    // ordinary one's): until the route's board is known (the build still loading) it would be a guess.
    if (this.ctx.get().currentBoard == null) return;
    if (!boardCalibratable(screenCounts(reply))) {
      this.fails = 0;
      return;
    }
    const now = this.ctx.now();
    const interval = calibrationInterval(now, this.lock.fastWindowEnd, this.fails);
    if (!this.inFlight && now - this.lastAttempt >= interval) {
      this.lastAttempt = now;
      await this.calibrate(false);
    }
  }

  /** The drawn board changed: settle on the new board with fresh calibrations, the first shortly. */
  currentBoardChanged(previous: string | null, next: string | null): void {
    clearTimeout(this.switchTimer);
    if (previous == null || next == null || previous === next) return;
    this.lock.boardChanged(next);
    this.alignment.nudgedSinceCalibration = false;
    this.fails = 0;
    this.switchTimer = setTimeout(() => void this.calibrate(false), SWITCH_CALIBRATION_DELAY_MS);
  }

  /** Manual ("Track Board", "Track board") or automatic. */
  async calibrate(manual: boolean): Promise<void> {
    if (manual) this.line.acted();
    if (this.inFlight) return;
    this.inFlight = true;
    if (manual) this.ctx.put({ busy: true });
    try {
      const owed = this.lock.identificationOwed;
      const before = this.ctx.get();
      const beforeDerived = derive(before);
      const candidates = owed ? candidateList(before.projection?.markers ?? [], beforeDerived.boardOrder) : null;
      let report: CalibrationReport;
      try {
        report = await this.ctx.native.calibrate({
          manifestRoot: before.dataPaths.chromeRoot,
          isStarter: beforeDerived.isStarterBoard,
          ...(candidates ? { candidates } : {}),
        });
      } catch (error) {
        if (this.line.unavailable(error, 'Track Board')) return;
        // A view the calibration cannot measure (an edge of the board past the frame): a locked tracker still
        // knows where the hub stands, and the board shown is named there; else the route would stay hidden
        // after a hold until the player moved the board back into a view the calibration measures.
        if (candidates) await this.identifyTracked(beforeDerived.isStarterBoard, candidates);
        if (!candidates || this.lock.identificationOwed) this.failed(error);
        return;
      }
      this.lock.trackerAnchored();
      // The board on screen is named before the calibration places a route on it: else the route of the board
      // left behind would be drawn there, locked, until the identification.
      if (owed) this.identify(report.boardIdent, candidates !== null);
      this.fails = 0;
      this.ctx.put({ calibrationFailures: 0, lastCalibrationError: null });
      // The hub was measured for the kind of board asked for; a board of the other kind named meanwhile is
      // placed by the calibration its switch starts.
      if (derive(this.ctx.get()).isStarterBoard !== beforeDerived.isStarterBoard) return;
      const asked = this.ctx.get();
      const { alignment, nudged } = this.alignment.applyCalibration(report, !manual);
      this.lock.calibrationApplied(!manual, nudged, alignment.offsetX, alignment.offsetY);
      await this.alignment.keepCalibration(asked, alignment);
      const persistence = report.persisted ? 'saved for next launch' : 'active this session';
      this.line.say(`✅ Locked onto your board (${report.manifest}, ${persistence}). ${LOCKED_TEXT}`);
    } finally {
      this.inFlight = false;
      if (manual) this.ctx.put({ busy: false });
    }
  }

  private failed(error: unknown): void {
    const text = errorText(error);
    this.fails += 1;
    this.ctx.put({
      calibrationFailures: Math.min(this.ctx.get().calibrationFailures + 1, MAX_CALIBRATION_FAILURES),
      lastCalibrationError: text,
    });
    this.line.fail(`❌ ${text}`);
  }

  private identify(scores: BoardIdentScore[] | null, sentCandidates: boolean): void {
    const s = this.ctx.get();
    const target = this.lock.identification(scores, sentCandidates, s.currentBoard, derive(s).boardName);
    if (target !== null) this.route.switchToBoard(target);
  }

  /** Names the board shown at the hub the locked tracker follows; a tracker that is not locked names none. */
  private async identifyTracked(isStarter: boolean, candidates: BoardCandidate[]): Promise<void> {
    let scores: BoardIdentScore[];
    try {
      scores = await this.ctx.native.identifyTrackedBoard({ isStarter, candidates });
    } catch {
      return;
    }
    if (this.lock.identificationOwed) this.identify(scores, true);
  }
}
