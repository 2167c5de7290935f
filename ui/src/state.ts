// The front end's state and the values derived from it.
import { DEFAULT_ALIGNMENT, profileKey } from './alignment';
import { nothingToTellApart } from './calibration';
import { classPaths, DEFAULT_CLASS, manifestDirOf, PREVIEW_DATA_PATHS } from './builds';
import { SAMPLE_DETECTION, visibility, type Visibility } from './detection';
import { isStarterBoard, markersOfBoard } from './mapping';
import { boardOrder, routeBoards, routeSteps, type StepMarker } from './route';
import { TrackStatus } from './trackStatus';
import type {
  Alignment,
  BoardPan,
  BuildSummary,
  CapturedWindowInfo,
  CatalogSummary,
  DataPaths,
  DetectionReport,
  ProjectedBoard,
  ProjectedMarker,
  ProjectionReport,
} from './types';

export interface Snapshot {
  markers: { key: string; left: number; top: number; allocated: boolean }[];
  segments: { key: string; x1: number; y1: number; x2: number; y2: number }[];
}

export interface UiState {
  dataPaths: DataPaths;
  manifestDir: string;
  replayScreenshotPath: string;
  manifestLandmarkCount: number | null;
  detection: DetectionReport;
  capturedWindow: CapturedWindowInfo | null;
  manifestName: string | null;
  classSlug: string;
  catalogPath: string;
  buildsPath: string;
  builds: BuildSummary[];
  selectedBuildId: string;
  catalogSummary: CatalogSummary | null;
  projection: ProjectionReport | null;
  currentStep: number;
  compact: boolean;
  alignment: Alignment;
  savedProfile: string | null;
  /**
   * The frame size of this session's last applied calibration, the one the tracker was started from. The board
   * counts as locked only on frames of that size: until a calibration (a saved profile is no lock: one saved at
   * another pose would draw the route a cell off under TRACKING), and after the game's window changes size, it is
   * not.
   */
  calibratedFrame: FrameSize | null;
  livePaused: boolean;
  lastCalibrationError: string | null;
  calibrationFailures: number;
  advancedOpen: boolean;
  calibrating: boolean;
  currentBoard: string | null;
  /**
   * The board the game was last identified as showing since the last loss, relock or board switch (kept by the
   * board lock); the lock counts only for the route of that board.
   */
  identifiedBoard: string | null;
  /**
   * The tracker held the board identified, and which board the game shows is being asked again: until the answer
   * (and for at most the hold) the lock shows no more than holding, however the tracker locks meanwhile.
   */
  holdBeingIdentified: boolean;
  snapped: boolean;
  /** The game's client area the overlay was last placed over; while the game's window stands elsewhere, no lock. */
  snappedWindow: ScreenRect | null;
  livePolling: boolean;
  statusText: string;
  busy: boolean;
  boardNote: string | null;
  /** Why the build's data did not load; shown in both modes until it loads. */
  dataError: string | null;
  ghost: Snapshot | null;
  /** Mirror of the settle state's `awaiting`, so that the drawing shows it. */
  settling: boolean;
  /** The runtime label and the initial status differ inside the shell and in preview mode. */
  inShell: boolean;
}

/**
 * The state after `patch`: the state itself when the patch changes nothing, so that a poll that brings the same
 * reply renders nothing.
 */
export function patched(s: UiState, patch: Partial<UiState>): UiState {
  for (const key of Object.keys(patch) as (keyof UiState)[]) {
    if (!Object.is(s[key], patch[key])) return { ...s, ...patch };
  }
  return s;
}

/** `next`, or `previous` when the two hold the same values (replies of the shell are plain JSON). */
export function sameOr<T>(previous: T, next: T): T {
  return previous === next || JSON.stringify(previous) === JSON.stringify(next) ? previous : next;
}

/**
 * Board pans closer than this (pixels, and the same fraction for the scale) draw the same: after a move the
 * tracker's smoothed pan settles by thousandths of a pixel a poll for many polls.
 */
export const PAN_SETTLE_TOLERANCE = 0.01;

function pansAlike(a: BoardPan | null | undefined, b: BoardPan | null | undefined): boolean {
  if (!a || !b) return a === b;
  return (
    a.anchor_count === b.anchor_count &&
    Math.abs(a.translate_x - b.translate_x) < PAN_SETTLE_TOLERANCE &&
    Math.abs(a.translate_y - b.translate_y) < PAN_SETTLE_TOLERANCE &&
    Math.abs(a.scale - b.scale) < PAN_SETTLE_TOLERANCE / 1000
  );
}

/**
 * The live reply shown next: the one shown, while the new one holds the same values but for a board pan that
 * draws the same, so that a board settling at rest renders nothing; else the new one.
 */
export function sameDetectionOr(previous: DetectionReport, next: DetectionReport): DetectionReport {
  if (previous === next) return previous;
  if (!pansAlike(previous.board_pan, next.board_pan)) return next;
  const rest = (d: DetectionReport) => JSON.stringify({ ...d, board_pan: null });
  return rest(previous) === rest(next) ? previous : next;
}

export const INITIAL_STATUS = 'Ready to load the shipped chrome manifest.';

export function initialState(inShell: boolean, statusText = INITIAL_STATUS): UiState {
  return {
    dataPaths: { ...PREVIEW_DATA_PATHS },
    manifestDir: manifestDirOf(PREVIEW_DATA_PATHS.chromeRoot),
    replayScreenshotPath: '',
    manifestLandmarkCount: null,
    detection: SAMPLE_DETECTION,
    capturedWindow: null,
    manifestName: null,
    classSlug: DEFAULT_CLASS,
    ...classPaths(PREVIEW_DATA_PATHS.gameDataRoot, DEFAULT_CLASS),
    builds: [],
    selectedBuildId: '',
    catalogSummary: null,
    projection: null,
    currentStep: 1,
    compact: false,
    alignment: { ...DEFAULT_ALIGNMENT },
    savedProfile: null,
    calibratedFrame: null,
    livePaused: false,
    lastCalibrationError: null,
    calibrationFailures: 0,
    advancedOpen: false,
    calibrating: false,
    currentBoard: null,
    identifiedBoard: null,
    holdBeingIdentified: false,
    snapped: false,
    snappedWindow: null,
    livePolling: false,
    statusText,
    busy: false,
    boardNote: null,
    dataError: null,
    ghost: null,
    settling: false,
    inShell,
  };
}

export interface Derived extends Visibility {
  profileKey: string;
  /** The board pan describes the drawn route (see `lockValid`). */
  lockValid: boolean;
  /** The most the lock may show of the tracker's status (see `lockCeiling`). */
  lockCeiling: TrackStatus;
  routeSteps: StepMarker[];
  stepCount: number;
  currentStepMarker: StepMarker | undefined;
  boardOrder: string[];
  routeBoards: ProjectedBoard[];
  routeBoardIndex: number;
  boardMarkers: ProjectedMarker[];
  boardName: string;
  isStarterBoard: boolean;
  /** Board of the current step, else the first board of the route: the board that should be drawn. */
  stepBoard: string | null;
}

export interface FrameSize {
  width: number;
  height: number;
}

export interface ScreenRect extends FrameSize {
  x: number;
  y: number;
}

export const sameRect = (a: ScreenRect, b: ScreenRect): boolean =>
  a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

/**
 * Whether the tracker's status in the detection shown may be read: the tracker that gave it was started by this
 * session's calibration, on frames of the size shown, and the overlay lies over the game's window.
 */
export function trackerValid(s: Pick<UiState, 'detection' | 'calibratedFrame' | 'snappedWindow' | 'capturedWindow'>): boolean {
  const f = s.calibratedFrame;
  const chrome = s.detection.chrome;
  if (!f || s.detection.tracker_mode !== true || chrome?.frame_width !== f.width || chrome?.frame_height !== f.height) {
    return false;
  }
  return !s.snappedWindow || !s.capturedWindow || sameRect(s.snappedWindow, s.capturedWindow);
}

/**
 * Whether the board pan of the detection shown describes the drawn route: the tracker may be read, and the board
 * drawn is the one the game was identified as showing since the last loss, relock or board switch (a route whose
 * boards cannot be told apart needs no identification).
 */
export const lockValid = (s: UiState): boolean =>
  trackerValid(s) && (nothingToTellApart(s.projection) || (s.identifiedBoard !== null && s.identifiedBoard === s.currentBoard));

/**
 * The most the lock may show: nothing while the board pan does not describe the drawn route, holding while a
 * hold of the board identified is being identified again, else whatever the tracker says.
 */
export function lockCeiling(s: UiState): TrackStatus {
  if (!lockValid(s)) return TrackStatus.Lost;
  return s.holdBeingIdentified ? TrackStatus.Holding : TrackStatus.Locked;
}

export function derive(s: UiState): Derived {
  const steps = routeSteps(s.projection);
  const order = boardOrder(s.projection);
  const currentStepMarker = steps.find((m) => m.step === s.currentStep);
  const { boards, index } = routeBoards(s.projection, s.currentStep);
  const boardMarkers = markersOfBoard(s.projection, s.currentBoard);
  const ceiling = lockCeiling(s);
  return {
    ...visibility(s.detection, s.livePaused, s.calibrationFailures, s.calibrating, ceiling),
    profileKey: profileKey(s.manifestName, s.detection),
    lockValid: lockValid(s),
    lockCeiling: ceiling,
    routeSteps: steps,
    stepCount: steps.length,
    currentStepMarker,
    boardOrder: order,
    routeBoards: boards,
    routeBoardIndex: index,
    boardMarkers,
    boardName: boardMarkers[0]?.board_name ?? 'board',
    isStarterBoard: isStarterBoard(s.currentBoard),
    stepBoard: currentStepMarker?.board_slug ?? order[0] ?? null,
  };
}
