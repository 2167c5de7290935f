// The status line: what an action, a hot key or a calibration says is held a while against the live loop's own
// status, a failure until the player's next action.
import { needsWindow } from '../preview';
import { errorText } from '../shell';
import { NoWindow } from '../native';
import type { Context } from './context';

/** How long a message stays before the live loop's own status may replace it; a failure's until the next action. */
export const MESSAGE_HOLD_MS = 5000;
export const FAILURE_HOLD_MS = 10000;

export class StatusLine {
  private hold = { until: 0, failure: false };

  constructor(private readonly ctx: Context) {}

  /** A message of an action, a hot key or an automatic calibration: it stays a while against the live loop's status. */
  say(text: string): void {
    this.hold = { until: this.ctx.now() + MESSAGE_HOLD_MS, failure: false };
    this.ctx.put({ statusText: text });
  }

  fail(text: string): void {
    this.hold = { until: this.ctx.now() + FAILURE_HOLD_MS, failure: true };
    this.ctx.put({ statusText: text });
  }

  /**
   * An action of the player failed: "{failure}: {error}", or, in the preview, that the action needs the
   * overlay's window.
   */
  failed(error: unknown, action: string, failure: string): void {
    if (!this.unavailable(error, action)) this.fail(`${failure}: ${errorText(error)}`);
  }

  /** In the preview, says that `action` needs the overlay's window; false for any other failure. */
  unavailable(error: unknown, action: string): boolean {
    if (!(error instanceof NoWindow)) return false;
    this.say(needsWindow(action));
    return true;
  }

  /** The live loop's own status: shown unless a message or a failure is still being held. */
  poll(text: string): void {
    if (this.ctx.now() < this.hold.until) return;
    this.ctx.put({ statusText: text });
  }

  /** The player did something: a failure shown so far may now give way to the live loop's status. */
  acted(): void {
    if (this.hold.failure) this.hold = { until: 0, failure: false };
  }

  /**
   * A console action of the player: run with `busy` set; a failure says "{failure}: {error}" (in the preview,
   * that `label` needs the overlay's window).
   */
  action(label: string, failure: string, run: () => Promise<void>): Promise<void> {
    return this.busyWhile(async () => {
      try {
        await run();
      } catch (error) {
        this.failed(error, label, failure);
      }
    });
  }

  /** Runs a player's action with `busy` set, so that the action buttons wait. */
  async busyWhile(action: () => Promise<void>): Promise<void> {
    this.acted();
    this.ctx.put({ busy: true });
    try {
      await action();
    } finally {
      this.ctx.put({ busy: false });
    }
  }
}
