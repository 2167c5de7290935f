// Editing the alignment of the route to the screen.
import type { Alignment, AlignmentNudge, DetectionReport, StoredAlignment } from './types';

export const DEFAULT_ALIGNMENT: Alignment = { offsetX: 50, offsetY: 50, scale: 2.5, scaleY: null };
export const MIN_SCALE = 0.3;
export const MAX_SCALE = 12;

export const round2 = (v: number): number => Math.round(v * 100) / 100;
export const round1 = (v: number): number => Math.round(v * 10) / 10;

/** Width ÷ height of the detection's frame: 16 ÷ 9 when absent, 1 when the height is 0. */
export function frameAspect(detection: DetectionReport | null | undefined): number {
  const w = detection?.chrome?.frame_width;
  const h = detection?.chrome?.frame_height;
  if (w == null || h == null) return 16 / 9;
  return h === 0 ? 1 : w / h;
}

export const hasScaleY = (a: Alignment): a is Alignment & { scaleY: number } => a.scaleY != null && a.scaleY > 0;

/** The same alignment, an unset `scaleY` (absent or null) counting as one. */
export const sameAlignment = (a: Alignment, b: Alignment): boolean =>
  a.offsetX === b.offsetX && a.offsetY === b.offsetY && a.scale === b.scale && (a.scaleY ?? null) === (b.scaleY ?? null);

export const nudgeOffset = (a: Alignment, dx: number, dy: number): Alignment => ({
  ...a,
  offsetX: a.offsetX + dx,
  offsetY: a.offsetY + dy,
});

export function nudgeCells(a: Alignment, cx: number, cy: number, aspect: number): Alignment {
  const sy = hasScaleY(a) ? a.scaleY : a.scale * aspect;
  return nudgeOffset(a, cx * a.scale, cy * sy);
}

/** Height of one cell in percent of the frame height. */
const cellHeight = (a: Alignment, aspect: number): number => (hasScaleY(a) ? a.scaleY : a.scale * aspect);

const NUDGE_EPSILON = 1e-6;

/** How far the player moved `current` from the calibration `base`; null when not at all. */
export function nudgeOf(current: Alignment, base: Alignment, aspect: number): AlignmentNudge | null {
  const nudge = {
    cellsX: (current.offsetX - base.offsetX) / base.scale,
    cellsY: (current.offsetY - base.offsetY) / cellHeight(base, aspect),
    scaleFactor: current.scale / base.scale,
  };
  const none =
    Math.abs(nudge.cellsX) < NUDGE_EPSILON &&
    Math.abs(nudge.cellsY) < NUDGE_EPSILON &&
    Math.abs(nudge.scaleFactor - 1) < NUDGE_EPSILON;
  return none ? null : nudge;
}

/** A calibration's alignment with the player's nudge applied. */
export function withNudge(a: Alignment, nudge: AlignmentNudge | null | undefined, aspect: number): Alignment {
  if (!nudge) return a;
  const scale = round2(a.scale * nudge.scaleFactor);
  const scaleY = hasScaleY(a) ? round2(a.scaleY * nudge.scaleFactor) : a.scaleY;
  return {
    ...a,
    offsetX: a.offsetX + nudge.cellsX * a.scale,
    offsetY: a.offsetY + nudge.cellsY * cellHeight(a, aspect),
    scale,
    scaleY,
  };
}

/** The alignment alone of a stored one. */
export const plainAlignment = (a: StoredAlignment): Alignment => ({
  offsetX: a.offsetX,
  offsetY: a.offsetY,
  scale: a.scale,
  scaleY: a.scaleY ?? null,
});

export function changeScale(a: Alignment, delta: number): Alignment {
  const scale = Math.min(MAX_SCALE, Math.max(MIN_SCALE, round2(a.scale + delta)));
  const scaleY = hasScaleY(a) ? round2((a.scaleY * scale) / a.scale) : a.scaleY;
  return { ...a, scale, scaleY };
}

/** Profile of the alignment: the manifest name, else the frame size, else "default". */
export function profileKey(manifestName: string | null, detection: DetectionReport | null | undefined): string {
  if (manifestName) return manifestName;
  const w = detection?.chrome?.frame_width;
  const h = detection?.chrome?.frame_height;
  if (w && h) return `${w}x${h}`;
  return 'default';
}

/** A number for the status and the console: at most `digits` decimals, no trailing zeros. */
export const shortNumber = (v: number, digits = 2): string => String(Number(v.toFixed(digits)));

export const alignmentText = (a: Alignment): string =>
  `${shortNumber(a.offsetX)}, ${shortNumber(a.offsetY)} @ ${a.scale.toFixed(2)}x`;
