// The native side as the front end uses it: one typed function per command. It has one implementation over the
// shell's bridge (`nativeShell.ts`) and one for the browser preview (`nativePreview.ts`); nothing else names a
// command.
import type { ShellRestart, ShortcutHandler } from './shell';
import type {
  Alignment,
  AlignmentNudge,
  BoardCandidate,
  BoardIdentScore,
  BuildSummary,
  CalibrationReport,
  CatalogSummary,
  DataPaths,
  DetectionReport,
  ProjectionReport,
  StoredAlignment,
} from './types';

/** The alignment as the store's commands take it: `scaleY` null when unset, the player's nudge when there is one. */
export interface WireAlignment {
  offsetX: number;
  offsetY: number;
  scale: number;
  scaleY: number | null;
  nudge?: AlignmentNudge;
}

export const wireAlignment = (a: Alignment, nudge: AlignmentNudge | null): WireAlignment => ({
  offsetX: a.offsetX,
  offsetY: a.offsetY,
  scale: a.scale,
  scaleY: a.scaleY ?? null,
  ...(nudge ? { nudge } : {}),
});

export interface ProjectionArgs {
  catalogPath: string;
  buildsPath: string;
  frameWidth: number;
  frameHeight: number;
}

export interface CalibrationArgs {
  manifestRoot: string;
  isStarter: boolean;
  /** Left out (not null) when the board shown is not to be identified. */
  candidates?: BoardCandidate[];
}

export interface TrackedIdentificationArgs {
  isStarter: boolean;
  candidates: BoardCandidate[];
}

export interface NativeApi {
  getDataPaths(): Promise<DataPaths>;
  listBuilds(buildsPath: string): Promise<BuildSummary[]>;
  loadCatalog(path: string): Promise<CatalogSummary>;
  projectBuild(args: ProjectionArgs & { buildId: string }): Promise<ProjectionReport>;
  projectFirstBuild(args: ProjectionArgs): Promise<ProjectionReport>;
  loadAlignment(profile: string): Promise<StoredAlignment | null>;
  saveAlignment(profile: string, alignment: WireAlignment): Promise<void>;
  loadManifest(manifestDir: string): Promise<number>;
  detectFromFile(imagePath: string): Promise<DetectionReport>;
  detectLive(manifestRoot: string): Promise<DetectionReport>;
  snap(manifestRoot: string): Promise<DetectionReport>;
  calibrate(args: CalibrationArgs): Promise<CalibrationReport>;
  /** Scores the candidates at the hub the locked tracker follows; fails while the tracker is not locked. */
  identifyTrackedBoard(args: TrackedIdentificationArgs): Promise<BoardIdentScore[]>;
  captureToFile(): Promise<string>;
  cursorPosition(): Promise<[number, number]>;
  quit(): Promise<void>;
  /** Why the shell loaded this page again; null for the page the program started with. */
  restart(): ShellRestart | null;
  window: {
    setAlwaysOnTop(value: boolean): Promise<void>;
    setIgnoreCursorEvents(value: boolean): Promise<void>;
    setSize(width: number, height: number): Promise<void>;
    outerPosition(): Promise<{ x: number; y: number }>;
    close(): Promise<void>;
  };
  shortcuts: {
    register(accelerator: string, handler: ShortcutHandler): Promise<void>;
    unregister(accelerator: string): Promise<void>;
    unregisterAll(): Promise<void>;
  };
}

/**
 * What a preview answers for a command that needs the game or the overlay's own window. An action started by the
 * player says "{action} needs the overlay application window; …"; what the overlay starts by itself (the
 * start-up snap, the live loop, the hot keys) does not start.
 */
export class NoWindow extends Error {
  constructor() {
    super('needs the overlay application window');
  }
}
