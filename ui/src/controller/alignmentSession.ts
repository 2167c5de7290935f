// The alignment of the route to the screen: the profiles it is loaded from and saved to, the calibration the
// tracker is anchored on, and the player's nudges of it.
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
} from '../alignment';
import { calibratedAlignment, reportAspect } from '../calibration';
import { describesParagonScreen, frameKey } from '../detection';
import { wireAlignment } from '../native';
import { derive, type UiState } from '../state';
import type { Alignment, AlignmentNudge, CalibrationReport, DetectionReport, StoredAlignment } from '../types';
import type { Context } from './context';
import type { StatusLine } from './statusLine';

const sameNudge = (a: AlignmentNudge | null, b: AlignmentNudge | null): boolean =>
  a === b || (!!a && !!b && a.cellsX === b.cellsX && a.cellsY === b.cellsY && a.scaleFactor === b.scaleFactor);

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

export class AlignmentSession {
  /** The player nudged since the last calibration: an automatic one in calibration mode carries the nudge over. */
  nudgedSinceCalibration = false;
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
  private profileLoads = 0;

  constructor(
    private readonly ctx: Context,
    private readonly line: StatusLine,
  ) {}

  /**
   * The profile key changed. While frames keep the size of this session's calibration its alignment stays (the
   * tracker's pan is measured from it), and is saved under the new profile when it could not be saved yet and the
   * new one may store it. Otherwise (no calibration yet, or frames of another size) the stored profile is loaded,
   * else the default: a first picture, never a lock. A stored profile also gives the nudge the player saved for
   * frames of its size, which every calibration on them keeps.
   */
  async profileKeyChanged(key: string): Promise<void> {
    const load = ++this.profileLoads;
    const s = this.ctx.get();
    const frame = frameKey(s.detection);
    if (this.calibration && !sameFrame(this.calibration, s.detection)) this.dropCalibration();
    if (this.calibration && (!frame || this.nudges.has(frame))) {
      if (this.unsavedCalibration && storesCalibration(s)) await this.storeCalibration(key, this.unsavedCalibration);
      return;
    }
    let found: StoredAlignment | null = null;
    try {
      found = await this.ctx.native.loadAlignment(key);
    } catch {
      found = null;
    }
    // Another key since: this reply no longer applies.
    if (load !== this.profileLoads) return;
    if (found?.nudge && frame && !this.nudges.has(frame)) {
      this.nudges.set(frame, found.nudge);
      // A calibration made meanwhile on these frames takes the nudge too.
      if (this.calibration && frameKey(this.ctx.get().detection) === frame) {
        const alignment = withNudge(this.calibration.measured, found.nudge, this.calibration.aspect);
        this.ctx.put({ alignment });
        if (storesCalibration(this.ctx.get())) await this.storeCalibration(key, alignment);
        else this.unsavedCalibration = alignment;
        return;
      }
    }
    if (this.calibration) {
      if (this.unsavedCalibration && storesCalibration(this.ctx.get())) await this.storeCalibration(key, this.unsavedCalibration);
      return;
    }
    this.savedAlignment = found ? plainAlignment(found) : null;
    this.savedNudge = found?.nudge ?? null;
    this.ctx.put({ alignment: found ? plainAlignment(found) : { ...DEFAULT_ALIGNMENT }, savedProfile: found ? key : null });
  }

  /** The tracker's calibration no longer describes the drawn route: the board counts as not locked. */
  dropCalibration(): void {
    this.calibration = null;
    this.unsavedCalibration = null;
    if (this.ctx.get().calibratedFrame) this.ctx.put({ calibratedFrame: null });
  }

  private setAlignment(alignment: Alignment): void {
    this.line.acted();
    this.ctx.put({ alignment });
    this.nudgedSinceCalibration = true;
  }

  nudgeOffset(dx: number, dy: number): void {
    this.setAlignment(nudgeOffset(this.ctx.get().alignment, dx, dy));
  }

  nudgeCells(cx: number, cy: number): void {
    const s = this.ctx.get();
    this.setAlignment(nudgeCells(s.alignment, cx, cy, frameAspect(s.detection)));
  }

  changeScale(delta: number): void {
    this.setAlignment(changeScale(this.ctx.get().alignment, delta));
  }

  /**
   * The default alignment, and no nudge for these frames: the route no longer stands where the tracker's
   * calibration put it, so the board counts as not locked until the next calibration, which the automatic
   * calibration makes as soon as the board is in view.
   */
  reset(): void {
    this.line.acted();
    const frame = frameKey(this.ctx.get().detection);
    if (frame) this.nudges.set(frame, null);
    this.nudgedSinceCalibration = false;
    this.dropCalibration();
    this.ctx.put({ alignment: { ...DEFAULT_ALIGNMENT } });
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

  /** "Save default" and the calibrate panel's "Save". */
  save(): Promise<void> {
    return this.line.action('Saving the alignment', 'Saving alignment failed', async () => {
      const s = this.ctx.get();
      const key = derive(s).profileKey;
      const nudge = this.nudgeToSave(s);
      await this.ctx.native.saveAlignment(key, wireAlignment(s.alignment, nudge));
      this.ctx.put({ savedProfile: key });
      this.savedAlignment = s.alignment;
      this.savedNudge = nudge;
      this.line.say(`Saved alignment for ${key}: ${alignmentText(s.alignment)}.`);
    });
  }

  /**
   * Every successful calibration re-anchors the tracker, so its reply becomes the alignment: an unchanged hub
   * gives the same offsets. The nudge the player saved for frames of this size is applied; in calibration mode
   * the player's nudges since the previous calibration are carried over instead (`nudged`, returned).
   */
  applyCalibration(report: CalibrationReport, automatic: boolean): { alignment: Alignment; nudged: boolean } {
    const s = this.ctx.get();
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
    this.ctx.put({ alignment, calibratedFrame: { width: report.frameWidth, height: report.frameHeight } });
    if (!nudged) this.nudgedSinceCalibration = false;
    return { alignment, nudged };
  }

  /**
   * Saves the applied calibration under the profile of `s` (the state it was asked in) when that profile may
   * store it, else keeps it until one that may is selected.
   */
  async keepCalibration(s: UiState, alignment: Alignment): Promise<void> {
    if (storesCalibration(s)) await this.storeCalibration(derive(s).profileKey, alignment);
    else this.unsavedCalibration = alignment;
  }

  /** Saves a calibration's alignment (with the saved nudge) under the profile, unless it is stored there already. */
  private async storeCalibration(key: string, alignment: Alignment): Promise<void> {
    this.unsavedCalibration = null;
    const frame = this.calibration ? `${this.calibration.frameWidth}x${this.calibration.frameHeight}` : null;
    const nudge = (frame && this.nudges.get(frame)) || null;
    const stored = this.ctx.get().savedProfile === key && this.savedAlignment && sameAlignment(this.savedAlignment, alignment);
    if (stored && sameNudge(this.savedNudge, nudge)) return;
    try {
      await this.ctx.native.saveAlignment(key, wireAlignment(alignment, nudge));
      this.ctx.put({ savedProfile: key });
      this.savedAlignment = alignment;
      this.savedNudge = nudge;
    } catch {
      // The alignment stays active for this session.
    }
  }
}
