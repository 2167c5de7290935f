import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cursorInPanel, HoldRepeater, hotkeyStatus } from './hotkeys';

describe('calibrate panel hit area', () => {
  const rect = { left: 200, right: 400, top: 20, bottom: 120 };
  it.each([
    [381, false],
    [382, true],
    [718, true],
    [719, false],
  ])('at dpr 1.5 with the window at (100, 50), physical x %i inside: %s', (x, inside) => {
    expect(cursorInPanel(rect, 1.5, { x: 100, y: 50 }, [x, 150])).toBe(inside);
  });

  it('takes a missing pixel ratio as 1', () => {
    expect(cursorInPanel(rect, 0, { x: 0, y: 0 }, [188, 8])).toBe(true);
    expect(cursorInPanel(rect, 0, { x: 0, y: 0 }, [188, 7])).toBe(false);
  });
});

describe('holding an arrow', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('acts at once, repeats 14 to 15 times a second after one second and stops after nine seconds', () => {
    const hold = new HoldRepeater();
    let count = 0;
    hold.press('ArrowRight', () => count++);
    expect(count).toBe(1);
    vi.advanceTimersByTime(999);
    expect(count).toBe(1);
    vi.advanceTimersByTime(1001);
    expect(count - 1).toBeGreaterThanOrEqual(14);
    expect(count - 1).toBeLessThanOrEqual(15);
    hold.press('ArrowRight', () => count++);
    vi.advanceTimersByTime(7000);
    const atNine = count;
    vi.advanceTimersByTime(5000);
    expect(count).toBe(atNine);
    expect(atNine).toBe(1 + Math.floor(8000 / 70));
  });

  it('stops on release and acts again on the next press', () => {
    const hold = new HoldRepeater();
    let count = 0;
    hold.press('ArrowUp', () => count++);
    vi.advanceTimersByTime(1500);
    hold.release('ArrowUp');
    const released = count;
    vi.advanceTimersByTime(3000);
    expect(count).toBe(released);
    hold.press('ArrowUp', () => count++);
    expect(count).toBe(released + 1);
  });
});

describe('hot key status', () => {
  it('names the keys another program holds and the alternates', () => {
    expect(hotkeyStatus(['F10', 'F11'])).toBe(
      'Hotkeys ready, except F10, F11 (already taken by another app) — use the alternates: Ctrl+Alt+P panel, Ctrl+Alt+C calibrate.',
    );
    expect(hotkeyStatus([])).toMatch(/^Hotkeys: F7 snap, .* Ctrl\+Alt\+Shift\+K force-quits\.$/);
  });
});
