// The route layer: a poll that only pans the board moves the drawn route instead of laying it out again.
import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { computeDrawing, MAX_SHIFT_SCALE, routeShift, shownShift, STILL_PERCENT } from './drawing';
import { PreviewArea } from './PreviewArea';
import { derive, initialState, type UiState } from './state';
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

/** The compact overlay on the route's board with the tracker's pan. */
function stateWith(pan: { translate_x: number; translate_y: number; scale: number }): UiState {
  return {
    ...initialState(true),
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

describe('route layer', () => {
  it('moves the drawn route when only the pan changes, and lays it out again when the zoom changes', () => {
    const rest = stateWith({ translate_x: 0, translate_y: 0, scale: 1 });
    const { container, rerender } = render(draw(rest));
    const first = markerAt(container, 1);
    const left = first.style.left;
    expect(layer(container).style.transform).toBe('');

    // 19.2 px right and 10.8 px down on a 1920 × 1080 frame: 1 % of the area each way.
    const panned = stateWith({ translate_x: 19.2, translate_y: 10.8, scale: 1 });
    rerender(draw(panned));
    expect(markerAt(container, 1)).toBe(first);
    expect(first.style.left).toBe(left);
    const moved = layer(container).style.transform.match(/translate\(([-\d.e]+)%, ([-\d.e]+)%\) scale\(([-\d.e]+)\)/);
    expect(moved).not.toBeNull();
    const fresh = computeDrawing(panned, derive(panned)).markers[0];
    const before = computeDrawing(rest, derive(rest)).markers[0];
    expect(Number(moved![3]) * before.left + Number(moved![1])).toBeCloseTo(fresh.left, 6);
    expect(Number(moved![3]) * before.top + Number(moved![2])).toBeCloseTo(fresh.top, 6);

    // A zoom beyond what scaling the drawn route may cover: laid out again where the mapping says.
    const zoomed = stateWith({ translate_x: 19.2, translate_y: 10.8, scale: 1.05 });
    rerender(draw(zoomed));
    expect(layer(container).style.transform).toBe('');
    expect(markerAt(container, 1).style.left).toBe(`${computeDrawing(zoomed, derive(zoomed)).markers[0].left}%`);
  });

  it('keeps a moved route where it is for moves too small to see', () => {
    const { container, rerender } = render(draw(stateWith({ translate_x: 0, translate_y: 0, scale: 1 })));
    rerender(draw(stateWith({ translate_x: 9.6, translate_y: 0, scale: 1 })));
    const shown = layer(container).style.transform;
    expect(shown).toMatch(/^translate\(0\.5/);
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

  it('gives the offset and scale that carry every position onto the new layout', () => {
    const base = at({ translate_x: 0, translate_y: 0, scale: 1 });
    const next = at({ translate_x: -40, translate_y: 25, scale: 1 + MAX_SHIFT_SCALE / 2 });
    const shift = routeShift(base, next)!;
    expect(shift).not.toBeNull();
    next.markers.forEach((p, i) => {
      expect(shift.scale * base.markers[i].left + shift.dx).toBeCloseTo(p.left, 9);
      expect(shift.scale * base.markers[i].top + shift.dy).toBeCloseTo(p.top, 9);
    });
    next.segments.forEach((g, i) => expect(shift.scale * base.segments[i].x2 + shift.dx).toBeCloseTo(g.x2, 9));
  });

  it('refuses other routes and larger zooms', () => {
    const base = at({ translate_x: 0, translate_y: 0, scale: 1 });
    expect(routeShift(base, at({ translate_x: 0, translate_y: 0, scale: 1 + 2 * MAX_SHIFT_SCALE }))).toBeNull();
    const other = at({ translate_x: 5, translate_y: 0, scale: 1 });
    expect(routeShift(base, { ...other, markers: other.markers.slice(1) })).toBeNull();
    expect(routeShift(base, { ...other, show: { ...other.show, lines: false } })).toBeNull();
    const bent = { ...other, markers: other.markers.map((p, i) => (i === 2 ? { ...p, left: p.left + 0.01 } : p)) };
    expect(routeShift(base, bent)).toBeNull();
  });

  it('shows a new shift only once it moves by a tenth of a pixel or so', () => {
    const shown = { dx: 1, dy: 2, scale: 1 };
    expect(shownShift(shown, { dx: 1 + STILL_PERCENT / 2, dy: 2, scale: 1 })).toBe(shown);
    expect(shownShift(shown, { dx: 1 + 2 * STILL_PERCENT, dy: 2, scale: 1 })).toEqual({ dx: 1 + 2 * STILL_PERCENT, dy: 2, scale: 1 });
  });
});
