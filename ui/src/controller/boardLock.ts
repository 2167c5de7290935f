// The board lock: whether the route drawn is on the board the game shows now, and what the front end owes before
// it may say so. The lock counts (the route drawn, 🟢 TRACKING) only while the tracker is locked and the board on
// screen was identified as the drawn board since the last loss, relock or board switch. Everything that reads the
// lock asks this piece (the drawing through `identifiedBoard`, which it keeps in the state); nothing else keeps a
// flag of its own.
import {
  FAST_WINDOW_MS,
  freshSettle,
  IDENT_FAILED_NOTE,
  IDENT_NOTE_MS,
  identifiedBoard,
  MAX_IDENT_ATTEMPTS,
  nothingToTellApart,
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
 * Why the board shown must be identified before the lock counts. Who moved decides what an identification that
 * names another board does: after the game moved (`launch`, `resize`, `loss`, `relock`, `hold`) the front end
 * follows the game and switches to the board named; after the player's board switch (`switch`) it keeps the board
 * the player chose and says NOT LOCKED until the game shows it. A `hold` keeps the board identified meanwhile: the
 * tracker holds it (HOLDING, at most), and the identification asked at once tells whether the game still shows it.
 */
export type IdentificationOwed = 'launch' | 'resize' | 'loss' | 'relock' | 'hold' | 'switch';

/**
 * The named states of the lock, in the order a board is won:
 * - `unknown`: no board identified, nothing asked yet or nothing to ask on (launch, loss, frames of another size);
 * - `identifying`: the tracker follows (or holds) a board, and calibrations identify it among the route's boards;
 * - `settling`: after a board switch, calibrations run until the measured hub stops moving;
 * - `locked`: the tracker is locked on the board identified, which is the one drawn;
 * - `holding`: the tracker holds that board a moment (it ends a hold within about a second);
 * - `lost`: the tracker has lost the board, or the board identified is not the one drawn.
 */
export type LockPhase = 'unknown' | 'identifying' | 'settling' | 'locked' | 'holding' | 'lost';

/**
 * The longest a hold may show the held route: the tracker ends a hold within about a second and reports lost,
 * but a run of accepted ticks below its score threshold (a board change at another zoom) holds on; past this the
 * hold counts as a loss.
 */
export const HOLD_LIMIT_MS = 1000;

export class BoardLock {
  /** The board the game was last identified as showing; null once forgotten. */
  private identified: string | null = null;
  private owed: IdentificationOwed | null = 'launch';
  /** Identifications in a row that named no board with confidence. */
  private attempts = 0;
  private settle: SettleState = freshSettle(false);
  /** The tracker's status at the previous poll. */
  private previous = TrackStatus.Lost;
  /** When the tracker's current hold began; null while it does not hold. */
  private holdSince: number | null = null;
  /** A calibration anchored the tracker since the last poll: the next lock is its own, earned from its frame. */
  private anchored = false;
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
    if (this.owed) return status === TrackStatus.Lost ? 'unknown' : 'identifying';
    if (this.settle.awaiting) return 'settling';
    if (this.identified !== this.ctx.get().currentBoard) return 'lost';
    return status === TrackStatus.Locked ? 'locked' : status === TrackStatus.Holding ? 'holding' : 'lost';
  }

  /** The next calibration identifies the board on screen among the route's boards. */
  get identificationOwed(): boolean {
    return this.owed !== null;
  }

  get settling(): boolean {
    return this.settle.awaiting;
  }

  /** Until then (after a loss or a board switch) calibrations come at the short intervals. */
  get fastWindowEnd(): number {
    return this.fastWindowUntil;
  }

  /**
   * The automatic calibration runs while the board is lost, while a board switch settles, and while an
   * identification is owed (a locked tracker says nothing of which board it follows).
   */
  wantsCalibration(status: TrackStatus): boolean {
    const phase = this.phase(status);
    return phase !== 'locked' && phase !== 'holding';
  }

  /**
   * One poll's tracker status. A loss (lost after holding or locked) forgets the board: on the Paragon screen
   * the player scrolled, and the ghost of the route shows meanwhile. A hold asks again which board is shown, and
   * one longer than HOLD_LIMIT_MS counts as a loss. A relock (locked after a poll that was not) forgets the board
   * too, unless a calibration anchored the tracker since the last poll: the tracker may have found another board
   * (a board change at another zoom relocks on the new board), and only an identification tells.
   */
  polled(status: TrackStatus, counts: ScreenCounts): void {
    const was = this.previous;
    const anchored = this.anchored;
    this.previous = status;
    this.anchored = false;
    const now = this.ctx.now();
    this.holdSince = status === TrackStatus.Holding ? (this.holdSince ?? now) : null;
    if (this.holdSince !== null && now - this.holdSince > HOLD_LIMIT_MS && this.identified !== null) {
      this.forget('loss');
    } else if (was === TrackStatus.Locked && status === TrackStatus.Holding) {
      this.held();
    } else if (was !== TrackStatus.Lost && status === TrackStatus.Lost) {
      if (paragonShown(counts)) this.scrolled();
      else this.forget('loss');
    } else if (was !== TrackStatus.Locked && status === TrackStatus.Locked && !anchored) {
      this.forget('relock');
    }
  }

  /**
   * The tracker began to hold the board identified: its matches fell below the lock's score, which a board change
   * at another zoom does as well as a quick move. The board shown is asked again at once, so that a board change
   * is followed within the hold rather than after it; the route stays drawn, holding, until the answer.
   */
  private held(): void {
    if (this.owed || this.identified === null || nothingToTellApart(this.ctx.get().projection)) return;
    this.setOwed('hold');
    this.openFastWindow();
  }

  /** A poll failed (the game's window not in view, or a reply that cannot be read): the board is lost. */
  pollFailed(): void {
    if (this.previous !== TrackStatus.Lost) this.forget('loss');
    this.previous = TrackStatus.Lost;
  }

  /** The player scrolled to another board: it is identified again, quickly, with the ghost of the route meanwhile. */
  scrolled(): void {
    this.forget('loss');
    this.ctx.put({ boardNote: '→ scrolling…' });
    this.ghost.show();
  }

  /** Frames of another size: the game's window changed, and the board shown is no longer known. */
  frameSeen(reply: DetectionReport): void {
    const frame = frameKey(reply);
    if (frame && this.lastFrame && frame !== this.lastFrame) this.forget('resize');
    if (frame) this.lastFrame = frame;
  }

  /**
   * After each render: off the Paragon screen the scroll's note and ghost go (the identification stays owed:
   * leaving the Paragon screen does not make the board known); the route drawn while locked and settled is
   * kept for the ghost, and the ghost goes once the route shows.
   */
  rendered(d: Derived, drawing: Drawing): void {
    if (d.screen !== 'paragon' && this.owed && this.ctx.get().boardNote === '→ scrolling…') {
      this.ctx.put({ boardNote: null });
      this.ghost.remove();
    }
    if (d.markersVisible && !this.settle.awaiting && !this.owed && d.boardMarkers.length >= 1) this.ghost.lastGood = snapshotOf(drawing);
    if (d.markersVisible) this.ghost.remove();
  }

  /** A board switch, whoever made it: calibrations come quickly until the new board locks. */
  openFastWindow(): void {
    this.fastWindowUntil = this.ctx.now() + FAST_WINDOW_MS;
  }

  /**
   * The drawn board changed: settle on it with fresh calibrations. Unless the identification itself named it
   * (the board identified is the new one), the board shown must be identified again, and the player chose it.
   */
  boardChanged(next: string): void {
    this.setSettle(freshSettle(true));
    // Back on the board shown (or the identification's own switch): nothing is owed.
    if (next === this.identified) this.setOwed(null);
    else this.forget('switch');
  }

  /** A calibration re-anchored the tracker on the frame it measured. */
  trackerAnchored(): void {
    this.anchored = true;
  }

  /**
   * A calibration was applied with its hub at (x, y): a manual one ends the settling, an automatic one once the
   * hub stays put (or after a few), one carrying the player's nudges at once. The note naming the board to open
   * stays while that board is not yet shown.
   */
  calibrationApplied(automatic: boolean, nudged: boolean, x: number, y: number): void {
    if (!this.settle.awaiting) return;
    const settle = nudged ? { ...this.settle, awaiting: false } : settleAfter(this.settle, automatic, x, y);
    this.setSettle(settle);
    if (!settle.awaiting && !this.owed) this.ctx.put({ boardNote: null });
  }

  /**
   * A calibration sent while the identification was owed answered; returns the board to switch to, if any.
   * Without candidates (a route whose boards cannot be told apart) the calibration placed the drawn board. A
   * confident score names the board shown: the drawn one locks; another is switched to when the game moved, and
   * named to the player when the player moved. Scores that name no board count an attempt; after
   * MAX_IDENT_ATTEMPTS the board drawn is taken as shown and the player is asked to pick it with F8/F9.
   */
  identification(scores: BoardIdentScore[] | null, sentCandidates: boolean, drawn: string | null, drawnName: string): string | null {
    if (!this.owed) return null;
    const best = sentCandidates ? identifiedBoard(scores) : drawn;
    if (best !== null) {
      this.attempts = 0;
      if (best === drawn) {
        this.identify(best);
        this.ctx.put({ boardNote: null });
        return null;
      }
      if (this.owed === 'switch') {
        this.setIdentified(best);
        this.ctx.put({ boardNote: `→ ${drawnName} · locking…` });
        return null;
      }
      this.identify(best);
      return best;
    }
    this.attempts += 1;
    if (this.attempts < MAX_IDENT_ATTEMPTS) return null;
    this.attempts = 0;
    this.identify(drawn);
    this.ctx.put({ boardNote: IDENT_FAILED_NOTE });
    clearTimeout(this.noteTimer);
    this.noteTimer = setTimeout(() => {
      if (this.ctx.get().boardNote === IDENT_FAILED_NOTE) this.ctx.put({ boardNote: null });
    }, IDENT_NOTE_MS);
    return null;
  }

  /** The board on screen is known to be `board`: nothing is owed any more. */
  identifiedAs(board: string | null): void {
    this.identify(board);
  }

  private identify(board: string | null): void {
    this.setOwed(null);
    this.setIdentified(board);
  }

  /**
   * Forgets the board shown: the lock counts again only once an identification names the drawn board. A board
   * switch of the player's is owed as such until the game shows its board; any move of the game since takes over.
   */
  private forget(why: IdentificationOwed): void {
    this.setOwed(this.owed === 'switch' ? 'switch' : why);
    this.attempts = 0;
    this.setIdentified(null);
    this.openFastWindow();
  }

  /** What is owed, and in the state whether a hold is being identified (the lock shows at most holding then). */
  private setOwed(why: IdentificationOwed | null): void {
    this.owed = why;
    const holdBeingIdentified = why === 'hold';
    if (this.ctx.get().holdBeingIdentified !== holdBeingIdentified) this.ctx.put({ holdBeingIdentified });
  }

  private setIdentified(board: string | null): void {
    this.identified = board;
    if (this.ctx.get().identifiedBoard !== board) this.ctx.put({ identifiedBoard: board });
  }

  private setSettle(settle: SettleState): void {
    this.settle = settle;
    if (this.ctx.get().settling !== settle.awaiting) this.ctx.put({ settling: settle.awaiting });
  }
}
