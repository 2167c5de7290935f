// Hot key tables, their status line, holding an arrow, and the calibrate panel's cursor test.

export type GlobalAction =
  | 'snap'
  | 'capture'
  | 'prevBoard'
  | 'nextBoard'
  | 'prevStep'
  | 'nextStep'
  | 'toggleCompact'
  | 'toggleCalibrating'
  | 'quit';

export const GLOBAL_HOTKEYS: ReadonlyArray<{ accelerator: string; action: GlobalAction }> = [
  { accelerator: 'F7', action: 'snap' },
  { accelerator: 'CommandOrControl+Alt+Shift+S', action: 'capture' },
  { accelerator: 'F8', action: 'prevBoard' },
  { accelerator: 'F9', action: 'nextBoard' },
  { accelerator: 'CommandOrControl+Alt+ArrowLeft', action: 'prevStep' },
  { accelerator: 'CommandOrControl+Alt+ArrowRight', action: 'nextStep' },
  { accelerator: 'F10', action: 'toggleCompact' },
  { accelerator: 'CommandOrControl+Alt+P', action: 'toggleCompact' },
  { accelerator: 'F11', action: 'toggleCalibrating' },
  { accelerator: 'CommandOrControl+Alt+C', action: 'toggleCalibrating' },
  { accelerator: 'CommandOrControl+Shift+Q', action: 'quit' },
];

/** Calibration-mode keys: arrows nudge by 1/8 cell, Enter leaves calibration mode. */
export const CALIBRATION_HOTKEYS: ReadonlyArray<{ accelerator: string; nudge: [number, number] | null }> = [
  { accelerator: 'ArrowUp', nudge: [0, -0.125] },
  { accelerator: 'ArrowDown', nudge: [0, 0.125] },
  { accelerator: 'ArrowLeft', nudge: [-0.125, 0] },
  { accelerator: 'ArrowRight', nudge: [0.125, 0] },
  { accelerator: 'Enter', nudge: null },
];

export function hotkeyStatus(failed: string[]): string {
  if (failed.length > 0) {
    return `Hotkeys ready, except ${failed.join(', ')} (already taken by another app) — use the alternates: Ctrl+Alt+P panel, Ctrl+Alt+C calibrate.`;
  }
  return 'Hotkeys: F7 snap, F8/F9 prev/next board, Ctrl+Alt+←/→ step, F10 panel (or Ctrl+Alt+P), F11 calibrate (or Ctrl+Alt+C), Ctrl+Alt+Shift+S save clean frame, Ctrl+Shift+Q quit. If it ever freezes: Ctrl+Alt+Shift+K force-quits.';
}

export const HOLD_DELAY_MS = 1000;
export const HOLD_REPEAT_MS = 70;
export const HOLD_LIMIT_MS = 8000;

/**
 * Hold-to-repeat for the calibration arrows: one action on the press, then after HOLD_DELAY_MS one every
 * HOLD_REPEAT_MS, until the release or HOLD_LIMIT_MS after the repetition began. Presses of a held key are ignored.
 */
interface HoldTimers {
  delay?: ReturnType<typeof setTimeout>;
  repeat?: ReturnType<typeof setInterval>;
  limit?: ReturnType<typeof setTimeout>;
}

export class HoldRepeater {
  private held = new Map<string, HoldTimers>();

  press(key: string, action: () => void): void {
    if (this.held.has(key)) return;
    const timers: HoldTimers = {};
    this.held.set(key, timers);
    action();
    timers.delay = setTimeout(() => {
      timers.repeat = setInterval(action, HOLD_REPEAT_MS);
      timers.limit = setTimeout(() => this.stopTimers(timers), HOLD_LIMIT_MS);
    }, HOLD_DELAY_MS);
  }

  release(key: string): void {
    const timers = this.held.get(key);
    if (!timers) return;
    this.stopTimers(timers);
    this.held.delete(key);
  }

  releaseAll(): void {
    for (const key of [...this.held.keys()]) this.release(key);
  }

  private stopTimers(t: HoldTimers): void {
    clearTimeout(t.delay);
    clearInterval(t.repeat);
    clearTimeout(t.limit);
  }
}

export const PANEL_HIT_MARGIN = 12;

/** Whether the physical cursor lies over the panel's rectangle (CSS pixels) grown by the hit margin. */
export function cursorInPanel(
  rect: { left: number; top: number; right: number; bottom: number },
  devicePixelRatio: number,
  outer: { x: number; y: number },
  cursor: [number, number],
): boolean {
  const dpr = devicePixelRatio || 1;
  const left = (rect.left - PANEL_HIT_MARGIN) * dpr + outer.x;
  const right = (rect.right + PANEL_HIT_MARGIN) * dpr + outer.x;
  const top = (rect.top - PANEL_HIT_MARGIN) * dpr + outer.y;
  const bottom = (rect.bottom + PANEL_HIT_MARGIN) * dpr + outer.y;
  return cursor[0] >= left && cursor[0] <= right && cursor[1] >= top && cursor[1] <= bottom;
}

export const WINDOW_SIZES = { console: { width: 1180, height: 820 }, compact: { width: 860, height: 560 } };
