// Editing the alignment of the route to the screen.
import type { Alignment, DetectionReport } from './types';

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
