// The hot keys: the global ones, the calibration-mode arrows and Enter, and the keys inside the page.
import { CALIBRATION_HOTKEYS, GLOBAL_HOTKEYS, HoldRepeater, hotkeyStatus, type GlobalAction } from '../hotkeys';
import { NoWindow } from '../native';
import { errorText } from '../shell';
import type { AlignmentSession } from './alignmentSession';
import { noop, type Context } from './context';
import type { RouteNavigation } from './routeNavigation';
import type { StatusLine } from './statusLine';
import type { WindowControl } from './windowControl';

export class HotkeyBindings {
  private hold = new HoldRepeater();
  private disposed = false;

  constructor(
    private readonly ctx: Context,
    private readonly line: StatusLine,
    private readonly route: RouteNavigation,
    private readonly alignment: AlignmentSession,
    private readonly window: WindowControl,
  ) {}

  dispose(): void {
    this.disposed = true;
    this.hold.releaseAll();
  }

  private run(action: GlobalAction): void {
    switch (action) {
      case 'snap':
        return void this.window.snap();
      case 'capture':
        return void this.capture();
      case 'prevBoard':
        return this.route.cycleRouteBoard(-1);
      case 'nextBoard':
        return this.route.cycleRouteBoard(1);
      case 'prevStep':
        return this.route.previousStep();
      case 'nextStep':
        return this.route.nextStep();
      case 'toggleCompact':
        return this.window.toggleCompact();
      case 'toggleCalibrating':
        return this.window.setCalibrating(!this.ctx.get().calibrating);
      case 'quit':
        return void this.window.quit();
    }
  }

  private async capture(): Promise<void> {
    this.line.acted();
    try {
      this.line.say(`📸 Saved clean frame: ${await this.ctx.native.captureToFile()}`);
    } catch (error) {
      this.line.fail(`Capture failed: ${errorText(error)}`);
    }
  }

  /** Registers the global hot keys and reports the ones another program holds; the preview has none to hold. */
  async registerGlobal(): Promise<void> {
    const keys = this.ctx.native.shortcuts;
    await keys.unregisterAll().catch(noop);
    const failed: string[] = [];
    for (const { accelerator, action } of GLOBAL_HOTKEYS) {
      if (this.disposed) return;
      try {
        await keys.register(accelerator, (event) => {
          if (event.state === 'Pressed') this.run(action);
        });
      } catch (error) {
        if (error instanceof NoWindow) return;
        failed.push(accelerator);
      }
    }
    if (failed.length > 0) this.line.fail(hotkeyStatus(failed));
    else this.line.say(hotkeyStatus(failed));
  }

  unregisterAll(): void {
    this.ctx.native.shortcuts.unregisterAll().catch(noop);
  }

  /** Registers the calibration-mode keys (those that fail are left out); returns the function removing them. */
  startCalibrationKeys(): () => void {
    const keys = this.ctx.native.shortcuts;
    let stopped = false;
    const registered: string[] = [];
    void (async () => {
      for (const { accelerator, nudge } of CALIBRATION_HOTKEYS) {
        if (stopped) return;
        try {
          await keys.register(accelerator, (event) => {
            if (!nudge) {
              if (event.state === 'Pressed') this.window.setCalibrating(false);
            } else if (event.state === 'Pressed') {
              this.hold.press(accelerator, () => this.alignment.nudgeCells(nudge[0], nudge[1]));
            } else {
              this.hold.release(accelerator);
            }
          });
          if (stopped) keys.unregister(accelerator).catch(noop);
          else registered.push(accelerator);
        } catch {
          // Taken by another program: calibration works without it.
        }
      }
    })();
    return () => {
      stopped = true;
      this.hold.releaseAll();
      for (const accelerator of registered) keys.unregister(accelerator).catch(noop);
    };
  }

  /** Keys inside the page: PageDown/PageUp, and the arrows outside calibration mode, step through the route. */
  pageKey(event: KeyboardEvent): void {
    const target = event.target as HTMLElement | null;
    const tag = target?.tagName;
    if (tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA') return;
    const calibrating = this.ctx.get().calibrating;
    if (event.key === 'PageDown' || (event.key === 'ArrowRight' && !calibrating)) {
      event.preventDefault();
      this.route.nextStep();
    } else if (event.key === 'PageUp' || (event.key === 'ArrowLeft' && !calibrating)) {
      event.preventDefault();
      this.route.previousStep();
    }
  }
}
