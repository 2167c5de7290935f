// A game window as the live commands see it, for the front end's calibration tests: where the board's hub stands,
// the screen shown, and the tracker that each calibration anchors on the hub it measures.
import { calibrationReport, detection, match } from './fixtures';
import type { Alignment, BoardIdentScore, CalibrationReport, ChromeLandmarkMatch, DetectionReport } from '../types';

export const PITCH = 56;

/**
 * `paragon`: the Paragon board with its manifest; `returning`: the board again while live detection still keeps
 * the skill tree's manifest (only the landmarks both screens share are found); `skill_tree`: the skill tree.
 */
export type Screen = 'paragon' | 'returning' | 'skill_tree';

interface Point {
  x: number;
  y: number;
}

export class ScriptedGame {
  width = 1920;
  height = 2064;
  /** The hub at rest, where the Paragon manifest's board-locked landmarks were cut. */
  readonly rest: Point = { x: 1170, y: 1114 };
  hub: Point = { ...this.rest };
  screen: Screen = 'paragon';
  /** Where the last calibration anchored the tracker, and whether it follows the board now. */
  anchor: Point | null = null;
  locked = false;
  /** The tracker holds the last position (a tick below its score threshold) while it is locked. */
  holding = false;
  calibrations = 0;
  /** The board shown, which identification names among the candidates it is sent. */
  board = 'warlock-board-x';
  /** Whether a calibration can measure the view (false: an edge of the board lies past the frame). */
  measurable = true;

  /** Moves the board by (cx, cy) cells. */
  pan(cx: number, cy: number): void {
    this.hub = { x: this.hub.x + cx * PITCH, y: this.hub.y + cy * PITCH };
  }

  /** An alignment whose hub stands at the board's hub moved by (cx, cy) cells: a profile saved at another pose. */
  alignmentAt(cx: number, cy: number): Alignment {
    return {
      offsetX: (100 * (this.hub.x + cx * PITCH)) / this.width,
      offsetY: (100 * (this.hub.y + cy * PITCH)) / this.height,
      scale: (100 * PITCH) / this.width,
      scaleY: null,
    };
  }

  /** The manifest of the Paragon screen at this size, or the skill tree's. */
  manifest(screen: 'paragon' | 'skill-tree'): string {
    return `${this.width}x${this.height}-${screen}`;
  }

  /** The reply of `detect_live_auto`. On the skill tree the tracker loses the board. */
  detection(): DetectionReport {
    if (this.screen === 'skill_tree') this.locked = false;
    const matches: ChromeLandmarkMatch[] =
      this.screen === 'paragon'
        ? [match('paragon-title', 'paragon'), match('paragon-points', 'paragon'), match('available-points', 'both')]
        : [
            match('skill-tree-tab', 'both'),
            match('close-button', 'both'),
            match('skill-points', 'skill_tree', this.screen === 'skill_tree'),
            match('skill-tree-root', 'skill_tree', this.screen === 'skill_tree'),
          ];
    const tracking = this.anchor !== null;
    const from = tracking ? this.anchor! : this.rest;
    // Without a tracker the Paragon manifest's board-locked landmarks give the pan from the rest pose.
    const locked = tracking ? this.locked && this.screen !== 'skill_tree' : this.screen === 'paragon';
    return detection(0, 0, 0, {
      chrome: { matches, frame_width: this.width, frame_height: this.height },
      board_pan: locked
        ? { translate_x: this.hub.x - from.x, translate_y: this.hub.y - from.y, scale: 1, anchor_count: this.holding ? 1 : 2 }
        : { translate_x: 0, translate_y: 0, scale: 1, anchor_count: 0 },
      tracker_mode: tracking,
      overlay: null,
      manifest: this.manifest(this.screen === 'paragon' ? 'paragon' : 'skill-tree'),
    });
  }

  /**
   * The reply of `calibrate_board_anchor`: the hub where it is; the tracker is anchored there. Candidates sent
   * are scored: the board shown clearly first.
   */
  calibrate(args: Record<string, unknown> = {}): CalibrationReport {
    if (!this.measurable) throw "I can see the board but can't measure its left and right edges";
    this.anchor = { ...this.hub };
    this.locked = true;
    this.calibrations += 1;
    const candidates = args.candidates as { slug: string }[] | undefined;
    return calibrationReport({
      boardIdent: candidates ? this.scores(candidates) : null,
      manifest: this.manifest('paragon'),
      frameWidth: this.width,
      frameHeight: this.height,
      hubXPct: (100 * this.hub.x) / this.width,
      hubYPct: (100 * this.hub.y) / this.height,
      cellPct: (100 * PITCH) / this.width,
      cellPctY: (100 * PITCH) / this.height,
    });
  }

  /** The reply of `identify_tracked_board`: the candidates scored where the locked tracker follows the board. */
  identifyTracked(args: Record<string, unknown>): { boardIdent: BoardIdentScore[] } {
    if (this.anchor === null || !this.locked || this.holding) throw 'the board tracker is not locked on a board of this frame size';
    return { boardIdent: this.scores(args.candidates as { slug: string }[]) };
  }

  /** Candidates scored on the board shown: the board shown clearly first. */
  private scores(candidates: { slug: string }[]): BoardIdentScore[] {
    return candidates.map((c) => ({ slug: c.slug, score: c.slug === this.board ? 0.92 : 0.3, sampled: 40 }));
  }

  /** A store of alignment profiles behind `load_alignment` and `save_alignment`. */
  static store(profiles: Record<string, Alignment>) {
    return {
      load_alignment: (args: Record<string, unknown>) => profiles[String(args.profile)] ?? null,
      save_alignment: (args: Record<string, unknown>) => {
        profiles[String(args.profile)] = args.alignment as Alignment;
        return null;
      },
    };
  }
}
