// The fading ghost of the last good route, shown for a moment after the lock is lost to a scroll.
import { GHOST_LIFETIME_MS } from '../calibration';
import type { Snapshot } from '../state';
import type { Context, Timer } from './context';

export class Ghost {
  /** The route as last drawn while it was locked and settled. */
  lastGood: Snapshot | null = null;
  private timer: Timer;

  constructor(private readonly ctx: Context) {}

  /** Shows the last good route, which fades and is removed GHOST_LIFETIME_MS later. */
  show(): void {
    if (!this.lastGood) return;
    this.ctx.put({ ghost: this.lastGood });
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.ctx.put({ ghost: null }), GHOST_LIFETIME_MS);
  }

  remove(): void {
    if (this.ctx.get().ghost) this.ctx.put({ ghost: null });
  }

  dispose(): void {
    clearTimeout(this.timer);
  }
}
