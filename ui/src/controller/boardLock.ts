// The board lock: whether the route drawn is on the board the game shows, and what the front end owes before it
// may say so. Everything that reads the lock asks this piece; nothing else keeps a flag of its own.
import {
  FAST_WINDOW_MS,
  freshSettle,
  IDENT_FAILED_NOTE,
  IDENT_NOTE_MS,
  identifiedBoard,
  MAX_IDENT_ATTEMPTS,
  settleAfter,
  type SettleState,
} from '../calibration';
import { frameKey, paragonShown, type ScreenCounts } from '../detection';
import { snapshotOf, type Drawing } from '../drawing';
import type { Derived } from '../state';
import { TrackStatus } from '../trackStatus';
import type { BoardIdentScore, DetectionReport } from '../types';
import type { Context, Timer } from './context';
import type { Ghost } from './ghost';

/**
 * The named states of the lock, from the tracker's status and what is owed:
 * - `unknown`: the board shown has not been identified this session (launch, frames of another size);
 * - `identifying`: the lock was lost to a scroll and the board on screen is being identified;
 * - `settling`: after a board switch, calibrations run until the measured hub stops moving;
 * - `locked`, `holding`, `lost`: the tracker's status, once nothing is owed.
 */
export type LockPhase = 'unknown' | 'identifying' | 'settling' | 'locked' | 'holding' | 'lost';

/** What an identification among the route's boards decided. */
export type Identification = { switchTo: string } | { confirmed: true } | { failed: true };

export class BoardLock {
  private reident = { pending: false, attempts: 0 };
  /** No board identified since launch or since the frames changed size. */
  private boardUnknown = true;
  private settle: SettleState = freshSettle(false);
  /** The tracker's status at the previous poll, as the lock counts it. */
  private previous = TrackStatus.Lost;
  private fastWindowUntil = 0;
  /** The frame size of the last reply ("1920x2064"): a change means the board shown is no longer known. */
  private lastFrame: string | null = null;
  private noteTimer: Timer;

  constructor(
    private readonly ctx: Context,
    private readonly ghost: Ghost,
  ) {}

  dispose(): void {
    clearTimeout(this.noteTimer);
  }

  phase(status: TrackStatus): LockPhase {
    if (this.boardUnknown) return 'unknown';
    if (this.reident.pending) return 'identifying';
    if (this.settle.awaiting) return 'settling';
    return status === TrackStatus.Locked ? 'locked' : status === TrackStatus.Holding ? 'holding' : 'lost';
  }

  /** The next calibration identifies the board on screen among the route's boards. */
  get identificationOwed(): boolean {
    return this.reident.pending || this.boardUnknown;
  }

  get settling(): boolean {
    return this.settle.awaiting;
  }

  /** Until then (after a scroll or a board switch) calibrations come at the short intervals. */
  get fastWindowEnd(): number {
    return this.fastWindowUntil;
  }

  /** The route as drawn may be kept for the ghost: locked, settled and not being identified. */
  private get drawnRouteIsGood(): boolean {
    return !this.settle.awaiting && !this.reident.pending;
  }

  /** The automatic calibration leaves a held or locked board alone, unless a board switch is still settling. */
  wantsCalibration(status: TrackStatus): boolean {
    return status === TrackStatus.Lost || this.settle.awaiting;
  }

  /**
   * One poll's status. A lock lost while the Paragon screen stays means the player scrolled to another board:
   * the board shown is identified again, quickly, with the ghost of the route meanwhile. A lock that comes back
   * with nothing running ends that identification: the tracker found the same board again.
   */
  polled(status: TrackStatus, counts: ScreenCounts, calibrationInFlight: boolean): void {
    if (this.previous !== TrackStatus.Lost && status === TrackStatus.Lost) {
      if (paragonShown(counts)) this.scrolled();
    } else if (this.reident.pending && status === TrackStatus.Locked && !calibrationInFlight && !this.settle.awaiting) {
      this.reident.pending = false;
      this.ctx.put({ boardNote: null });
    }
    this.previous = status;
  }

  /** The player scrolled to another board: it is identified again, quickly, with the ghost of the route meanwhile. */
  scrolled(): void {
    this.reident = { pending: true, attempts: 0 };
    this.openFastWindow();
    this.ctx.put({ boardNote: '→ scrolling…' });
    this.ghost.show();
  }

  /**
   * Frames of another size: the game's window changed, and the board shown is no longer known. The next
   * calibration identifies it among the route's boards, as after a scroll.
   */
  frameSeen(reply: DetectionReport): void {
    const frame = frameKey(reply);
    if (frame && this.lastFrame && frame !== this.lastFrame) {
      this.boardUnknown = true;
      this.reident.attempts = 0;
    }
    if (frame) this.lastFrame = frame;
  }

  /**
   * After each render: off the Paragon screen there is no board to identify; the route drawn while locked and
   * settled is kept for the ghost, and the ghost goes once the route shows.
   */
  rendered(d: Derived, drawing: Drawing): void {
    if (d.screen !== 'paragon') this.screenLeft();
    if (d.markersVisible && this.drawnRouteIsGood && d.boardMarkers.length >= 1) this.ghost.lastGood = snapshotOf(drawing);
    if (d.markersVisible) this.ghost.remove();
  }

  /** Off the Paragon screen there is no board to identify. */
  private screenLeft(): void {
    if (!this.reident.pending) return;
    this.reident.pending = false;
    this.ctx.put({ boardNote: null });
    this.ghost.remove();
  }

  /** The player picked another route board: that board is drawn, not the one an identification might name. */
  boardPicked(): void {
    this.reident = { pending: false, attempts: 0 };
    this.ctx.put({ boardNote: null });
  }

  /** A board switch, whoever made it: calibrations come quickly until the new board locks. */
  openFastWindow(): void {
    this.fastWindowUntil = this.ctx.now() + FAST_WINDOW_MS;
  }

  /** The drawn board changed: settle on it with fresh calibrations. */
  boardChanged(): void {
    this.setSettle(freshSettle(true));
  }

  /**
   * A calibration was applied with its hub at (x, y): a manual one ends the settling, an automatic one once the
   * hub stays put (or after a few), one carrying the player's nudges at once.
   */
  calibrationApplied(automatic: boolean, nudged: boolean, x: number, y: number): void {
    if (!this.settle.awaiting) return;
    const settle = nudged ? { ...this.settle, awaiting: false } : settleAfter(this.settle, automatic, x, y);
    this.setSettle(settle);
    if (!settle.awaiting) this.ctx.put({ boardNote: null });
  }

  /**
   * A calibration that was sent while the identification was owed answered. Without candidates (a route of one
   * board) there is nothing to tell apart; a confident score names the board shown; else it counts an attempt,
   * and after MAX_IDENT_ATTEMPTS the player is asked to pick the board.
   */
  identification(scores: BoardIdentScore[] | null, sentCandidates: boolean, drawn: string | null, routeLoaded: boolean): Identification | null {
    if (!this.identificationOwed) return null;
    if (!sentCandidates) {
      this.reident.pending = false;
      if (routeLoaded) this.boardUnknown = false;
      this.ctx.put({ boardNote: null });
      return { confirmed: true };
    }
    const best = identifiedBoard(scores);
    if (best !== null) {
      this.identifiedAs();
      if (best !== drawn) return { switchTo: best };
      this.ctx.put({ boardNote: null });
      return { confirmed: true };
    }
    this.reident.attempts += 1;
    if (this.reident.attempts < MAX_IDENT_ATTEMPTS) return null;
    this.reident.pending = false;
    this.boardUnknown = false;
    this.ctx.put({ boardNote: IDENT_FAILED_NOTE });
    clearTimeout(this.noteTimer);
    this.noteTimer = setTimeout(() => {
      if (this.ctx.get().boardNote === IDENT_FAILED_NOTE) this.ctx.put({ boardNote: null });
    }, IDENT_NOTE_MS);
    return { failed: true };
  }

  /** The board on screen is known: identified, or calibrated earlier in this session. */
  identifiedAs(): void {
    this.reident.pending = false;
    this.boardUnknown = false;
  }

  private setSettle(settle: SettleState): void {
    this.settle = settle;
    if (this.ctx.get().settling !== settle.awaiting) this.ctx.put({ settling: settle.awaiting });
  }
}
