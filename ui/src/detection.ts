// What a detection reply says about the screen: counts, the screen shown, the lock, the banner.
import { TrackStatus, trackStatusOf } from './trackStatus';
import type { BoardPan, ChromeLandmarkMatch, DetectionReport, LandmarkScreen } from './types';

function sampleMatch(name: string, screen: LandmarkScreen, x: number, y: number, confidence: number): ChromeLandmarkMatch {
  return {
    name,
    matched_top_left: [x - 40, y - 20],
    matched_center: [x, y],
    expected_center: [x, y],
    confidence,
    is_confident: true,
    screen,
    kind: 'fixed',
  };
}

/** The detection shown until the first reply arrives (and in preview mode). */
export const SAMPLE_DETECTION: DetectionReport = {
  chrome: {
    matches: [
      sampleMatch('skill-tree-tab', 'skill_tree', 1540, 96, 0.97),
      sampleMatch('paragon-tab', 'skill_tree', 2300, 96, 0.95),
      sampleMatch('skill-assignment-btn', 'skill_tree', 3560, 2010, 0.91),
      sampleMatch('available-points', 'both', 1920, 2040, 0.93),
    ],
    frame_width: 3840,
    frame_height: 2160,
  },
  canvas: { translate_x: 0, translate_y: 0, scale: 1, anchor_count: 4, residual_px: 0 },
  board_pan: { translate_x: 0, translate_y: 0, scale: 1, anchor_count: 0 },
  tracker_mode: false,
  window: null,
  overlay: null,
  manifest: null,
};

export interface ScreenCounts {
  paragon: number;
  skillTree: number;
  confident: number;
}

export function screenCounts(detection: DetectionReport | null | undefined): ScreenCounts {
  const counts = { paragon: 0, skillTree: 0, confident: 0 };
  for (const m of detection?.chrome?.matches ?? []) {
    if (!m.is_confident) continue;
    counts.confident++;
    if (m.screen === 'paragon') counts.paragon++;
    else if (m.screen === 'skill_tree') counts.skillTree++;
  }
  return counts;
}

/**
 * The lock as the front end counts it: the board pan's status, up to `ceiling` (the most the lock may show: lost
 * while the drawn route cannot follow the pan, see `lockCeiling` in state.ts).
 */
export const lockStatus = (pan: BoardPan | null | undefined, ceiling: TrackStatus): TrackStatus =>
  Math.min(trackStatusOf(pan), ceiling);

/** The frame size of a reply as a key ("1920x2064"), null when unknown. */
export function frameKey(d: DetectionReport): string | null {
  const w = d.chrome?.frame_width;
  const h = d.chrome?.frame_height;
  return w && h ? `${w}x${h}` : null;
}

/** Paragon landmarks at least as many as skill-tree ones, and at least one. */
export const paragonShown = (c: ScreenCounts): boolean => c.paragon > 0 && c.paragon >= c.skillTree;

/**
 * Whether the reply's manifest describes the Paragon screen: one of its landmarks, found or not (every landmark of
 * the manifest is listed), belongs to that screen.
 */
export const describesParagonScreen = (detection: DetectionReport): boolean =>
  (detection.chrome?.matches ?? []).some((m) => m.screen === 'paragon');

export function detectedScreen(detection: DetectionReport, ceiling: TrackStatus): 'paragon' | 'skill_tree' | null {
  const { paragon, skillTree } = screenCounts(detection);
  if (paragon === 0 && skillTree === 0) {
    return detection.tracker_mode === true && lockStatus(detection.board_pan, ceiling) !== TrackStatus.Lost ? 'paragon' : null;
  }
  return paragon > skillTree ? 'paragon' : 'skill_tree';
}

export interface Visibility {
  confidentCount: number;
  screen: 'paragon' | 'skill_tree' | null;
  lockLost: boolean;
  calibrationStalled: boolean;
  markersVisible: boolean;
  routeVisible: boolean;
}

export const STALLED_AFTER_FAILURES = 3;

export function visibility(
  detection: DetectionReport,
  livePaused: boolean,
  calibrationFailures: number,
  calibrating: boolean,
  ceiling: TrackStatus,
): Visibility {
  const confidentCount = screenCounts(detection).confident;
  const screen = detectedScreen(detection, ceiling);
  const lockLost = lockStatus(detection.board_pan, ceiling) === TrackStatus.Lost;
  const calibrationStalled = calibrationFailures >= STALLED_AFTER_FAILURES;
  const markersVisible = !livePaused && confidentCount >= 2 && screen === 'paragon' && !lockLost && !calibrationStalled;
  const routeVisible = markersVisible || (calibrating && !calibrationStalled);
  return { confidentCount, screen, lockLost, calibrationStalled, markersVisible, routeVisible };
}

/** The first problem that keeps the route from being drawn, else null. */
export function bannerText(v: Visibility, livePaused: boolean, lastCalibrationError: string | null): string | null {
  if (livePaused) return 'Live capture paused — is K7 open and not minimized?';
  if (v.confidentCount < 2) return 'Paragon not detected — open the Paragon board';
  if (v.screen !== 'paragon') return 'Not on the Paragon screen — markers hidden';
  if (v.lockLost) return `Board lock lost — ${lastCalibrationError ?? 'markers hidden until it re-locks'}`;
  if (v.calibrationStalled) return lastCalibrationError ?? "Can't place the route on this view — zoom in until one board fills the screen.";
  return null;
}

/**
 * The step card's lock line. It names a lock only while the route is drawn on it (`markersVisible`): a lock with
 * the route hidden (the skill tree shown, calibrations stalled, capture paused) is no lock to the player.
 */
export function lockLine(
  pan: BoardPan | null | undefined,
  lastCalibrationError: string | null,
  ceiling: TrackStatus,
  markersVisible: boolean,
): { text: string; color: string } {
  const n = markersVisible ? lockStatus(pan, ceiling) : TrackStatus.Lost;
  if (n === TrackStatus.Locked && pan) {
    return {
      text: `🟢 TRACKING · pan ${pan.translate_x.toFixed(0)}, ${pan.translate_y.toFixed(0)} @ ${pan.scale.toFixed(2)}×`,
      color: '#6ee787',
    };
  }
  if (n === TrackStatus.Holding) return { text: '🟡 HOLDING — brief re-lock in progress, markers held steady', color: '#f2cc60' };
  return { text: `🔴 NOT LOCKED — ${lastCalibrationError ?? 'show the Paragon board; it locks automatically'}`, color: '#ff7b72' };
}
