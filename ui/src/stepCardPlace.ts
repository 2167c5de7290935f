// Where the compact step card stands, so that it stays on the screen when the game's window (and the overlay
// over it) lies partly off the screen.
import type { CapturedWindowInfo } from './types';

/** The card's distance from the overlay's top left corner, and its widest, in CSS pixels (see `.step-card`). */
export const CARD_MARGIN = 14;
export const CARD_MAX_WIDTH = 360;

export interface ScreenSize {
  width: number;
  height: number;
}

/**
 * How far the card moves from its place, in CSS pixels: by the part of the overlay that lies off the screen's
 * left or top edge, and to the left when the overlay's left edge lies so near the screen's right edge that the
 * card would run off it, never out of the overlay itself. The overlay stands over the game's client area, whose
 * origin the reply gives in physical pixels.
 */
export function cardShift(window: Pick<CapturedWindowInfo, 'x' | 'y'> | null, pixelRatio: number, screen: ScreenSize): { dx: number; dy: number } {
  if (!window) return { dx: 0, dy: 0 };
  const ratio = pixelRatio > 0 ? pixelRatio : 1;
  const x = window.x / ratio;
  const y = window.y / ratio;
  const overRight = x + CARD_MARGIN + CARD_MAX_WIDTH - screen.width;
  const dx = Math.max(-CARD_MARGIN, overRight > 0 ? -overRight : 0, -x);
  return { dx, dy: Math.max(0, -y) };
}
