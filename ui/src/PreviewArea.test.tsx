// The route layer: a poll that only pans the board moves the drawn route instead of laying it out again.
import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { computeDrawing, routeShift, SHIFT_TOLERANCE, shownShift, STILL_PERCENT } from './drawing';
import { PreviewArea } from './PreviewArea';
import css from './styles.css?raw';
import { derive, initialState, type UiState } from './state';
import { cardShift } from './stepCardPlace';
import { detection, marker, projectedBoard, projection } from './test/fixtures';

afterEach(cleanup);

const BOARD = 'warlock-board-a';
const route = projection(
  [
    ...Array.from({ length: 4 }, (_, i) => marker(BOARD, 8 + i, 10, { allocated: true, step: i + 1 })),
    marker(BOARD, 12, 12),
  ],
  [projectedBoard(BOARD, { allocated_node_count: 4 })],
);

/** The compact overlay on the route's board with the tracker's pan, after a calibration. */
function stateWith(pan: { translate_x: number; translate_y: number; scale: number }): UiState {
  return {
    ...initialState(true),
    calibratedFrame: { width: 1920, height: 1080 },
    compact: true,
    projection: route,
    currentBoard: BOARD,
    detection: detection(3, 0, 2, { board_pan: { ...pan, anchor_count: 2 } }),
  };
}

function draw(s: UiState) {
  const d = derive(s);
  return <PreviewArea s={s} d={d} drawing={computeDrawing(s, d)} />;
}

const layer = (c: HTMLElement) => c.querySelector('.route-layer') as HTMLElement;
const markerAt = (c: HTMLElement, step: number) => c.querySelector(`[title="${BOARD.toUpperCase()}: n-${7 + step}-10 step ${step}"]`) as HTMLElement;
const percent = (v: string) => Number(v.replace('%', ''));
const moveOf = (c: HTMLElement) => {
  const m = layer(c).style.transform.match(/^translate\(([-\d.e]+)%, ([-\d.e]+)%\)$/);
  return m ? { x: Number(m[1]), y: Number(m[2]) } : null;
};
/** Where the marker stands in percent of the preview area: its place in the layer's box, moved with the layer. */
function shownAt(c: HTMLElement, step: number) {
  const box = layer(c).style;
  const [left, top, width, height] = [box.left, box.top, box.width, box.height].map(percent);
  const move = moveOf(c) ?? { x: 0, y: 0 };
  const m = markerAt(c, step).style;
  return {
    left: left + ((percent(m.left) + move.x) * width) / 100,
    top: top + ((percent(m.top) + move.y) * height) / 100,
  };
}
const laidOut = (s: UiState) => computeDrawing(s, derive(s)).markers[0];

describe('route layer', () => {
  it('moves the drawn route when only the pan changes, and lays it out again when the zoom changes', () => {
    const rest = stateWith({ translate_x: 0, translate_y: 0, scale: 1 });
    const { container, rerender } = render(draw(rest));
    const first = markerAt(container, 1);
    const left = first.style.left;
    expect(layer(container).style.transform).toBe('');
    expect(shownAt(container, 1).left).toBeCloseTo(laidOut(rest).left, 9);

    // 19.2 px right and 10.8 px down on a 1920 × 1080 frame: 1 % of the area each way.
    const panned = stateWith({ translate_x: 19.2, translate_y: 10.8, scale: 1 });
    rerender(draw(panned));
    expect(markerAt(container, 1)).toBe(first);
    expect(first.style.left).toBe(left);
    expect(moveOf(container)).not.toBeNull();
    expect(shownAt(container, 1).left).toBeCloseTo(laidOut(panned).left, 9);
    expect(shownAt(container, 1).top).toBeCloseTo(laidOut(panned).top, 9);

    // A zoom: laid out again where the mapping says.
    const zoomed = stateWith({ translate_x: 19.2, translate_y: 10.8, scale: 1.05 });
    rerender(draw(zoomed));
    expect(layer(container).style.transform).toBe('');
    expect(shownAt(container, 1).left).toBeCloseTo(laidOut(zoomed).left, 9);
    expect(shownAt(container, 1).top).toBeCloseTo(laidOut(zoomed).top, 9);
  });

  it('moves the route by a translation only while the zoom drifts by a hair', () => {
    const { container, rerender } = render(draw(stateWith({ translate_x: 0, translate_y: 0, scale: 1 })));
    const drifted = stateWith({ translate_x: 30, translate_y: -12, scale: 1.0002 });
    rerender(draw(drifted));
    expect(layer(container).style.transform).not.toMatch(/scale/);
    expect(moveOf(container)).not.toBeNull();
    for (const [i, p] of computeDrawing(drifted, derive(drifted)).markers.entries()) {
      if (p.marker.step == null) continue;
      expect(Math.abs(shownAt(container, i + 1).left - p.left)).toBeLessThanOrEqual(SHIFT_TOLERANCE);
      expect(Math.abs(shownAt(container, i + 1).top - p.top)).toBeLessThanOrEqual(SHIFT_TOLERANCE);
    }
  });

  it('spans only the box round the route, with its markers where the drawing puts them', () => {
    const s = stateWith({ translate_x: 0, translate_y: 0, scale: 1 });
    const { container } = render(draw(s));
    const box = layer(container).style;
    expect(percent(box.width)).toBeLessThan(50);
    expect(percent(box.height)).toBeLessThan(50);
    const markers = computeDrawing(s, derive(s)).markers;
    markers.forEach((p, i) => {
      if (p.marker.step == null) return;
      expect(shownAt(container, i + 1).left).toBeCloseTo(p.left, 9);
      expect(shownAt(container, i + 1).top).toBeCloseTo(p.top, 9);
    });
    const svg = container.querySelector('.route-layer svg') as SVGElement;
    expect(svg.getAttribute('viewBox')).toBe(`${percent(box.left)} ${percent(box.top)} ${percent(box.width)} ${percent(box.height)}`);
  });

  it('keeps a moved route where it is for moves too small to see', () => {
    const { container, rerender } = render(draw(stateWith({ translate_x: 0, translate_y: 0, scale: 1 })));
    rerender(draw(stateWith({ translate_x: 9.6, translate_y: 0, scale: 1 })));
    const shown = layer(container).style.transform;
    expect(shown).toMatch(/^translate\(/);
    rerender(draw(stateWith({ translate_x: 9.6 + 0.02, translate_y: 0.02, scale: 1.00001 })));
    expect(layer(container).style.transform).toBe(shown);
    rerender(draw(stateWith({ translate_x: 9.6 + 1, translate_y: 0, scale: 1 })));
    expect(layer(container).style.transform).not.toBe(shown);
  });
});

describe('routeShift', () => {
  const at = (pan: { translate_x: number; translate_y: number; scale: number }, step = 1) => {
    const s = { ...stateWith(pan), currentStep: step };
    return computeDrawing(s, derive(s));
  };

  it('gives the offset that carries every position onto the new layout', () => {
    const base = at({ translate_x: 0, translate_y: 0, scale: 1 });
    const next = at({ translate_x: -40, translate_y: 25, scale: 1.0001 });
    const shift = routeShift(base, next)!;
    expect(shift).not.toBeNull();
    next.markers.forEach((p, i) => {
      expect(Math.abs(base.markers[i].left + shift.dx - p.left)).toBeLessThanOrEqual(SHIFT_TOLERANCE);
      expect(Math.abs(base.markers[i].top + shift.dy - p.top)).toBeLessThanOrEqual(SHIFT_TOLERANCE);
    });
    next.segments.forEach((g, i) => expect(Math.abs(base.segments[i].x2 + shift.dx - g.x2)).toBeLessThanOrEqual(SHIFT_TOLERANCE));
  });

  it('refuses other routes and larger zooms', () => {
    const base = at({ translate_x: 0, translate_y: 0, scale: 1 });
    expect(routeShift(base, at({ translate_x: 0, translate_y: 0, scale: 1.01 }))).toBeNull();
    const other = at({ translate_x: 5, translate_y: 0, scale: 1 });
    expect(routeShift(base, { ...other, markers: other.markers.slice(1) })).toBeNull();
    expect(routeShift(base, { ...other, show: { ...other.show, lines: false } })).toBeNull();
    const bent = { ...other, markers: other.markers.map((p, i) => (i === 2 ? { ...p, left: p.left + 4 * SHIFT_TOLERANCE } : p)) };
    expect(routeShift(base, bent)).toBeNull();
  });

  it('shows a new shift only once it moves by a tenth of a pixel or so', () => {
    const shown = { dx: 1, dy: 2 };
    expect(shownShift(shown, { dx: 1 + STILL_PERCENT / 2, dy: 2 })).toBe(shown);
    expect(shownShift(shown, { dx: 1 + 2 * STILL_PERCENT, dy: 2 })).toEqual({ dx: 1 + 2 * STILL_PERCENT, dy: 2 });
  });
});

describe('step card', () => {
  const screen = { width: 1920, height: 1080 };
  it.each([
    ['in the screen', { x: 100, y: 50 }, 1, { dx: 0, dy: 0 }],
    ['off the left and top edges', { x: -300, y: -120 }, 1, { dx: 300, dy: 120 }],
    ['off them at a pixel ratio of 1.5', { x: -300, y: -120 }, 1.5, { dx: 200, dy: 80 }],
    ['near the right edge', { x: 1700, y: 0 }, 1, { dx: -14, dy: 0 }],
    ['without a pixel ratio', { x: -40, y: 0 }, 0, { dx: 40, dy: 0 }],
  ])('stays on the screen with the game window %s', (_name, at, ratio, shift) => {
    expect(cardShift(at, ratio, screen)).toEqual(shift);
  });

  it('moves by the part of the game window that lies off the screen', () => {
    const s = { ...stateWith({ translate_x: 0, translate_y: 0, scale: 1 }), identifiedBoard: BOARD };
    const off = { ...s, capturedWindow: { title: 'Kharos VII', backend: 'x11-composite-live', x: -250, y: -30, width: 1920, height: 1080 } };
    const { container } = render(draw(off));
    expect((container.querySelector('.step-card') as HTMLElement).style.transform).toBe('translate(250px, 30px)');
  });
});

describe('compact style sheet', () => {
  const rule = (selector: string) => css.match(new RegExp(`(?:^|\\n)${selector.replace(/\./g, '\\.')} \\{([^}]*)\\}`))?.[1] ?? '';

  it('places the preview area without a fixed position, which would make it a window-sized layer of its own', () => {
    expect(rule('.app-shell-compact .preview-area')).toMatch(/position: absolute;/);
  });
});
