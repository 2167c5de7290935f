// Decisions of the automatic calibration: when to calibrate, the alignment a reply gives, which board is shown.
import { round1, round2 } from './alignment';
import { boardPivot } from './mapping';
import { boardOrder } from './route';
import { paragonShown, type ScreenCounts } from './detection';
import type { Alignment, BoardCandidate, BoardIdentScore, CalibrationReport, ProjectedMarker, ProjectionReport } from './types';

export const POLL_GAP_MS = 100;
export const FAST_WINDOW_MS = 5000;
export const GHOST_LIFETIME_MS = 1500;
export const SWITCH_CALIBRATION_DELAY_MS = 350;
export const MIN_CELL_PCT = 0.3;
export const SCALE_Y_TOLERANCE = 0.05;
export const SETTLE_TOLERANCE = 1;
export const MAX_SETTLE_ATTEMPTS = 6;
export const IDENT_MIN_SAMPLED = 15;
export const IDENT_MIN_SCORE = 0.7;
export const IDENT_MIN_LEAD = 0.2;
export const MAX_IDENT_ATTEMPTS = 10;
export const IDENT_NOTE_MS = 8000;
export const CANDIDATE_MIN_MARKERS = 5;
export const CANDIDATE_MAX_CELLS = 120;
export const IDENT_FAILED_NOTE = "⚠ couldn't identify the board — F8/F9 to pick it";

/** Time between automatic calibrations. */
export function calibrationInterval(now: number, fastWindowUntil: number, fails: number): number {
  if (now < fastWindowUntil) return fails > 6 ? 1000 : 400;
  return fails > 3 ? 4000 : 1000;
}

/** Whether a poll reply shows a board worth calibrating on (Paragon landmarks, or only unscreened chrome). */
export const boardCalibratable = (c: ScreenCounts): boolean =>
  paragonShown(c) || (c.paragon === 0 && c.skillTree === 0 && c.confident >= 2);

/** Width ÷ height of a calibration's frame (16 ÷ 9 when a side is unknown). */
export const reportAspect = (r: CalibrationReport): number => (r.frameWidth && r.frameHeight ? r.frameWidth / r.frameHeight : 16 / 9);

/** The alignment a calibration reply gives. */
export function calibratedAlignment(r: CalibrationReport, a: Alignment): Alignment {
  const scale = r.cellPct > MIN_CELL_PCT ? round2(r.cellPct) : a.scale;
  const vertical = r.cellPctY > MIN_CELL_PCT ? round2(r.cellPctY) : null;
  const expected = scale * reportAspect(r);
  const scaleY = vertical != null && Math.abs(vertical - expected) > SCALE_Y_TOLERANCE * expected ? vertical : null;
  return { ...a, offsetX: round1(r.hubXPct), offsetY: round1(r.hubYPct), scale, scaleY };
}

export interface SettleState {
  awaiting: boolean;
  lastHubX: number;
  lastHubY: number;
  attempts: number;
}

export const freshSettle = (awaiting: boolean): SettleState => ({ awaiting, lastHubX: NaN, lastHubY: NaN, attempts: 0 });

/** The settle state after an applied calibration that placed the hub at (x, y). */
export function settleAfter(s: SettleState, automatic: boolean, x: number, y: number): SettleState {
  if (!s.awaiting) return s;
  if (!automatic) return { ...s, awaiting: false };
  const attempts = s.attempts + 1;
  const settled = Math.abs(x - s.lastHubX) < SETTLE_TOLERANCE && Math.abs(y - s.lastHubY) < SETTLE_TOLERANCE;
  return { awaiting: !(settled || attempts >= MAX_SETTLE_ATTEMPTS), lastHubX: x, lastHubY: y, attempts };
}

/** The boards to tell apart while re-identifying; null when there are fewer than two. */
export function candidateList(markers: ProjectedMarker[], order: string[]): BoardCandidate[] | null {
  if (order.length < 2) return null;
  const candidates: BoardCandidate[] = [];
  for (const slug of order) {
    const own = markers.filter((m) => m.board_slug === slug);
    if (own.length < CANDIDATE_MIN_MARKERS) continue;
    const [pivotX, pivotY] = boardPivot(slug, own);
    const stride = Math.max(1, Math.ceil(own.length / CANDIDATE_MAX_CELLS));
    const cells: [number, number][] = [];
    for (let i = 0; i < own.length; i += stride) cells.push([own[i].grid_x, own[i].grid_y]);
    candidates.push({ slug, rotation: own[0].rotation ?? 0, pivotX, pivotY, cells });
  }
  return candidates.length < 2 ? null : candidates;
}

/**
 * A route whose boards cannot be told apart (one board, or too few markers for two candidates): its board counts
 * as identified once a calibration of this session has placed it.
 */
export const nothingToTellApart = (p: ProjectionReport | null): boolean => candidateList(p?.markers ?? [], boardOrder(p)) === null;

/** The board the scores name with confidence, or null. */
export function identifiedBoard(scores: BoardIdentScore[] | null): string | null {
  const usable = (scores ?? []).filter((s) => s.sampled >= IDENT_MIN_SAMPLED).sort((a, b) => b.score - a.score);
  if (usable.length < 2) return null;
  const [best, second] = usable;
  // The tolerance only absorbs the rounding of the subtraction (0.95 − 0.75 must count as a lead of 0.2).
  const lead = best.score - second.score + 1e-9;
  return best.score >= IDENT_MIN_SCORE && lead >= IDENT_MIN_LEAD ? best.slug : null;
}
