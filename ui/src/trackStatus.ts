// The board tracker's status, as the live reply carries it in the board pan's `anchor_count`.
import type { BoardPan } from './types';

/** Lost: the tracker has no hold on the board; holding: it keeps the last position a moment; locked: it follows. */
export enum TrackStatus {
  Lost = 0,
  Holding = 1,
  Locked = 2,
}

/**
 * The status a board pan reports: the one place that reads `anchor_count` as a status. A pan fitted to the
 * landmarks (no tracker) counts its anchors there; two or more read as locked, as the tracker's own 2 does.
 */
export function trackStatusOf(pan: BoardPan | null | undefined): TrackStatus {
  const n = pan?.anchor_count ?? 0;
  if (n >= TrackStatus.Locked) return TrackStatus.Locked;
  return n >= TrackStatus.Holding ? TrackStatus.Holding : TrackStatus.Lost;
}
