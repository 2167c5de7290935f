// The front end's actions, as one object that the page's effects and controls call. Each concern is a piece of
// its own under `controller/`, owning its state; this object only builds them, wired one way.
import { AlignmentSession } from './controller/alignmentSession';
import { BoardLock } from './controller/boardLock';
import { CalibrationScheduler } from './controller/calibrationScheduler';
import type { Context } from './controller/context';
import { DataLoading } from './controller/dataLoading';
import { Ghost } from './controller/ghost';
import { HotkeyBindings } from './controller/hotkeyBindings';
import { LivePoll } from './controller/livePoll';
import { RouteNavigation } from './controller/routeNavigation';
import { StatusLine } from './controller/statusLine';
import { WindowControl } from './controller/windowControl';
import type { NativeApi } from './native';
import { previewNative } from './nativePreview';
import { shellNative } from './nativeShell';
import { inShell } from './shell';
import type { UiState } from './state';

export class Controller {
  readonly status: StatusLine;
  readonly ghost: Ghost;
  readonly lock: BoardLock;
  readonly alignment: AlignmentSession;
  readonly route: RouteNavigation;
  readonly calibration: CalibrationScheduler;
  readonly data: DataLoading;
  readonly window: WindowControl;
  readonly live: LivePoll;
  readonly keys: HotkeyBindings;

  constructor(
    get: () => UiState,
    private readonly put: (patch: Partial<UiState>) => void,
    now: () => number = () => Date.now(),
    // The shell's bridge when the page runs in the overlay, else the preview's sample data.
    native: NativeApi = inShell() ? shellNative : previewNative,
  ) {
    const ctx: Context = { get, put, now, native };
    this.status = new StatusLine(ctx);
    this.ghost = new Ghost(ctx);
    this.lock = new BoardLock(ctx, this.ghost);
    this.alignment = new AlignmentSession(ctx, this.status);
    this.route = new RouteNavigation(ctx, this.status, this.lock, this.alignment);
    this.calibration = new CalibrationScheduler(ctx, this.status, this.lock, this.alignment, this.route);
    this.data = new DataLoading(ctx, this.status, this.route);
    this.window = new WindowControl(ctx, this.status, this.lock, this.alignment, this.data);
    this.live = new LivePoll(ctx, this.status, this.lock, this.calibration, this.window);
    this.keys = new HotkeyBindings(ctx, this.status, this.route, this.alignment, this.window);
  }

  /** Plain edits of inputs and switches. */
  edit(patch: Partial<UiState>): void {
    this.put(patch);
  }

  setAdvancedOpen(open: boolean): void {
    this.put({ advancedOpen: open });
  }

  dispose(): void {
    for (const piece of [this.ghost, this.lock, this.calibration, this.window, this.live, this.keys]) piece.dispose();
  }
}
