// The preview area: the route over the game, the step card and the banner.
import { memo, useMemo, useRef } from 'react';
import { lockLine } from './detection';
import { NO_SHIFT, routeBox, routeShift, shownShift, type Drawing, type RouteBox, type RouteShift } from './drawing';
import { markerClassName, markerText, markerTooltip, segmentClassName } from './mapping';
import { boardPlan } from './route';
import { cardShift } from './stepCardPlace';
import type { Derived, UiState } from './state';

const at = (left: number, top: number) => ({ left: `${left}%`, top: `${top}%` });
const settlingClass = (settling: boolean) => (settling ? ' route-settling' : '');

export const STEP_HINT =
  'F8/F9 prev/next board · Ctrl+Alt+←/→ step · F10 / Ctrl+Alt+P panel · F11 / Ctrl+Alt+C calibrate · Ctrl+Shift+Q quit';

function StepCard({ s, d }: { s: UiState; d: Derived }) {
  const projection = s.projection;
  const dataError = s.dataError && <div className="data-error">{s.dataError}</div>;
  if (!projection) {
    return dataError ? (
      <div className="step-card" data-testid="step-card">
        <div className="step-node">No route loaded</div>
        {dataError}
      </div>
    ) : null;
  }
  const lock = lockLine(s.detection.board_pan, s.lastCalibrationError, d.lockCeiling, d.markersVisible);
  const { dx, dy } = cardShift(s.capturedWindow ?? s.snappedWindow, window.devicePixelRatio, window.screen);
  const shifted = dx === 0 && dy === 0 ? undefined : { transform: `translate(${dx}px, ${dy}px)` };
  return (
    <div className="step-card" data-testid="step-card" style={shifted}>
      <div className="step-card-head">
        <span className="step-counter">
          {d.stepCount > 0 ? s.currentStep : 0}
          <small>/{d.stepCount}</small>
        </span>
        <span className="step-board">{d.currentStepMarker?.board_name ?? projection.build_name}</span>
      </div>
      <div className="step-node">{d.currentStepMarker?.node_id ?? 'No route loaded'}</div>
      <div className="lock-line" style={{ color: lock.color }}>
        {lock.text}
      </div>
      {s.boardNote && <div className="board-note">{s.boardNote}</div>}
      {dataError}
      <div className="step-hint">{STEP_HINT}</div>
      {d.routeBoards.length > 0 && (
        <div className="board-plan">
          <div className="board-plan-title">BOARD PLAN — board · travel · rotate · glyph</div>
          {boardPlan(d.routeBoards, d.routeBoardIndex).map((row) => (
            <div key={row.key} className={`board-plan-row board-plan-${row.state}`}>
              <span className="board-plan-name">{row.title}</span>
              <span className="board-plan-travel">{row.travel}</span>
              <span className="board-plan-rotate">{row.rotation}</span>
              <span className="board-plan-glyph">{row.glyph}</span>
              {row.tag && <span className="board-plan-tag">{row.tag}</span>}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

/**
 * The route's lines, neighbour markers, markers and glyph socket as laid out for one drawing, in percent of the
 * route layer's box. It renders again only when that drawing or the step changes: a poll that only pans the board
 * moves the layer instead.
 */
const RouteLayer = memo(function RouteLayer({
  drawing,
  currentStep,
  settling,
  boardName,
  box,
}: {
  drawing: Drawing;
  currentStep: number;
  settling: boolean;
  boardName: string;
  box: RouteBox;
}) {
  const { show } = drawing;
  const inBox = (left: number, top: number) => at(((left - box.left) / box.width) * 100, ((top - box.top) / box.height) * 100);
  return (
    <>
      {show.lines && (
        <svg
          className={`route-arrows${settlingClass(settling)}`}
          viewBox={`${box.left} ${box.top} ${box.width} ${box.height}`}
          preserveAspectRatio="none"
        >
          {drawing.segments.map((g) => (
            <line
              key={`${g.fromStep}-${g.toStep}`}
              className={segmentClassName(g, currentStep)}
              x1={g.x1}
              y1={g.y1}
              x2={g.x2}
              y2={g.y2}
            />
          ))}
        </svg>
      )}
      {show.neighbours &&
        drawing.neighbours.map((n) => (
          <div
            key={n.key}
            className="paragon-marker paragon-marker-allocated paragon-marker-neighbor"
            style={inBox(n.left, n.top)}
            title={`${n.boardName} (adjacent board)`}
          />
        ))}
      {show.markers &&
        drawing.markers.map((p) => (
          <div
            key={`${p.marker.board_slug}-${p.marker.node_id}`}
            className={markerClassName(p.marker, currentStep, settling)}
            style={inBox(p.left, p.top)}
            title={markerTooltip(p.marker)}
          >
            {markerText(p.marker, currentStep)}
          </div>
        ))}
      {show.glyph && drawing.glyph && (
        <div
          className={`glyph-socket-marker${settlingClass(settling)}`}
          style={inBox(drawing.glyph.left, drawing.glyph.top)}
          title={`${boardName} — glyph socket (board center)`}
        >
          ◆
        </div>
      )}
    </>
  );
});

/** The drawing the route layer shows and how it is moved onto `drawing`. */
function useRouteShift(drawing: Drawing): { base: Drawing; shift: RouteShift } {
  const base = useRef(drawing);
  const shown = useRef(NO_SHIFT);
  const shift = routeShift(base.current, drawing);
  if (shift) {
    shown.current = shownShift(shown.current, shift);
  } else {
    base.current = drawing;
    shown.current = NO_SHIFT;
  }
  return { base: base.current, shift: shown.current };
}

/** The layer's box, moved by the shift (a translation in percent of the box itself). */
const layerStyle = (box: RouteBox, { dx, dy }: RouteShift) => ({
  left: `${box.left}%`,
  top: `${box.top}%`,
  width: `${box.width}%`,
  height: `${box.height}%`,
  transform: dx === 0 && dy === 0 ? undefined : `translate(${(dx / box.width) * 100}%, ${(dy / box.height) * 100}%)`,
});

export function PreviewArea({ s, d, drawing }: { s: UiState; d: Derived; drawing: Drawing }) {
  const { show } = drawing;
  const chrome = s.detection.chrome;
  const route = useRouteShift(drawing);
  const box = useMemo(() => routeBox(route.base), [route.base]);
  return (
    <div className="preview-area" data-testid="preview-area">
      {drawing.landmarks.map((l) => (
        <div key={l.key} className={l.confident ? 'marker marker-good' : 'marker'} style={at(l.left, l.top)} title={l.tooltip} />
      ))}
      {show.ghost && s.ghost && (
        <>
          <svg className="route-arrows route-ghost" viewBox="0 0 100 100" preserveAspectRatio="none">
            {s.ghost.segments.map((g) => (
              <line key={g.key} className="route-arrow-upcoming" x1={g.x1} y1={g.y1} x2={g.x2} y2={g.y2} />
            ))}
          </svg>
          {s.ghost.markers.map((m) => (
            <div
              key={m.key}
              className={m.allocated ? 'paragon-marker route-ghost paragon-marker-allocated' : 'paragon-marker route-ghost'}
              style={at(m.left, m.top)}
            />
          ))}
        </>
      )}
      <div className="route-layer" style={layerStyle(box, route.shift)}>
        <RouteLayer drawing={route.base} currentStep={s.currentStep} settling={s.settling} boardName={d.boardName} box={box} />
      </div>
      {s.compact && <StepCard s={s} d={d} />}
      {drawing.banner && <div className="detect-banner">{drawing.banner}</div>}
      {!s.compact && (
        <div className="frame-label">
          {chrome?.frame_width ?? '--'} x {chrome?.frame_height ?? '--'} frame
        </div>
      )}
    </div>
  );
}
