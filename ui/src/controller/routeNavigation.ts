// Following the route: the current step, the board drawn, and the step last followed on each board.
import { isStarterBoard } from '../mapping';
import { cycleIndex, nextStep, previousStep } from '../route';
import { derive, type UiState } from '../state';
import type { ProjectionReport } from '../types';
import type { AlignmentSession } from './alignmentSession';
import type { BoardLock } from './boardLock';
import type { Context } from './context';
import type { StatusLine } from './statusLine';

export class RouteNavigation {
  private lastStepByBoard = new Map<string, number>();

  constructor(
    private readonly ctx: Context,
    private readonly line: StatusLine,
    private readonly lock: BoardLock,
    private readonly alignment: AlignmentSession,
  ) {}

  nextStep(): void {
    this.line.acted();
    const s = this.ctx.get();
    this.ctx.put({ currentStep: nextStep(s.currentStep, derive(s).stepCount) });
  }

  previousStep(): void {
    this.line.acted();
    this.ctx.put({ currentStep: previousStep(this.ctx.get().currentStep) });
  }

  /** Draws board `slug`, at the step last followed there, else its first route step. */
  switchToBoard(slug: string): void {
    this.lock.openFastWindow();
    const s = this.ctx.get();
    // The starter board's hub lies a cell from where another board's is measured on the same view: the
    // calibration of the board left behind does not place the new one, so it is no lock until the board
    // switch's own calibration.
    if (isStarterBoard(s.currentBoard) !== isStarterBoard(slug)) this.alignment.dropCalibration();
    const name = s.projection?.markers.find((m) => m.board_slug === slug)?.board_name ?? slug;
    this.ctx.put({ boardNote: `→ ${name} · locking…` });
    const step = this.lastStepByBoard.get(slug) ?? derive(s).routeSteps.find((m) => m.board_slug === slug)?.step;
    this.ctx.put(step != null ? { currentStep: step, currentBoard: slug } : { currentBoard: slug });
  }

  /** F8/F9 and the console's board buttons: the previous or next board of the route, by its steps. */
  cycleRouteBoard(delta: number): void {
    this.line.acted();
    const d = derive(this.ctx.get());
    if (d.boardOrder.length === 0) return;
    const from = Math.max(0, d.boardOrder.indexOf(d.stepBoard ?? ''));
    const target = d.boardOrder[cycleIndex(from, delta, d.boardOrder.length)];
    if (target === d.boardOrder[from]) return;
    this.switchToBoard(target);
  }

  /** The calibrate panel's board buttons: draw another board without changing the step. */
  cycleBoardDirect(delta: number): void {
    this.line.acted();
    const s = this.ctx.get();
    const order = derive(s).boardOrder;
    if (order.length === 0) return;
    const index = Math.max(0, order.indexOf(s.currentBoard ?? ''));
    this.ctx.put({ currentBoard: order[cycleIndex(index, delta, order.length)] });
  }

  /**
   * A route projected (or none): it starts at its first step. The steps followed on each board are forgotten when
   * the build's name changes, here and not in a later render, so a board switch right after sees the new route's.
   */
  putRoute(patch: Partial<UiState> & Pick<UiState, 'projection'>): void {
    const name = (p: ProjectionReport | null) => p?.build_name ?? null;
    if (name(patch.projection) !== name(this.ctx.get().projection)) this.lastStepByBoard.clear();
    this.ctx.put({ ...patch, currentStep: 1 });
  }

  /** Remembers the step last followed on each board. */
  stepChanged(): void {
    const s = this.ctx.get();
    const marker = derive(s).currentStepMarker;
    if (marker) this.lastStepByBoard.set(marker.board_slug, s.currentStep);
  }
}
