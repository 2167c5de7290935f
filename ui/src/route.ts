// The route of a projection: steps, boards in order, the board plan.
import { travelText } from './mapping';
import type { ProjectedBoard, ProjectedMarker, ProjectionReport } from './types';

export type StepMarker = ProjectedMarker & { step: number };

/** Allocated markers that carry a step, sorted by step. */
export function routeSteps(projection: ProjectionReport | null): StepMarker[] {
  if (!projection) return [];
  return projection.markers
    .filter((m): m is StepMarker => m.allocated && m.step != null)
    .sort((a, b) => a.step - b.step);
}

/** Board slugs of all markers in order of first appearance. */
export function boardOrder(projection: ProjectionReport | null): string[] {
  if (!projection) return [];
  return [...new Set(projection.markers.map((m) => m.board_slug))];
}

/** Boards with allocated nodes, and the index of the current one (−1 for an empty list). */
export function routeBoards(projection: ProjectionReport | null, currentStep: number): { boards: ProjectedBoard[]; index: number } {
  const boards = projection ? projection.boards.filter((b) => b.allocated_node_count > 0) : [];
  if (boards.length === 0) return { boards, index: -1 };
  let index = 0;
  boards.forEach((b, i) => {
    if (b.first_step != null && b.first_step <= currentStep) index = i;
  });
  return { boards, index };
}

export const nextStep = (current: number, stepCount: number): number => Math.min(stepCount || 1, current + 1);
export const previousStep = (current: number): number => Math.max(1, current - 1);

/** Index moved by ±1 with wrap-around. */
export const cycleIndex = (index: number, delta: number, length: number): number => (((index + delta) % length) + length) % length;

export type BoardPlanState = 'current' | 'next' | 'done' | 'upcoming';
export interface BoardPlanRow {
  key: string;
  state: BoardPlanState;
  title: string;
  travel: string;
  rotation: string;
  glyph: string;
  tag: string;
}

export function boardPlan(boards: ProjectedBoard[], currentIndex: number): BoardPlanRow[] {
  return boards.map((b, i) => {
    const state: BoardPlanState =
      i === currentIndex ? 'current' : i === currentIndex + 1 ? 'next' : i < currentIndex ? 'done' : 'upcoming';
    return {
      key: `${i}-${b.board_slug}`,
      state,
      title: `${i + 1}. ${b.board_name}`,
      travel: (i > 0 ? travelText(boards[i - 1], b) : null) ?? '—',
      rotation: b.rotation_turns === 0 ? 'no rotation' : `rotate ${b.rotation_turns}× ↻ (${b.rotation}°)`,
      glyph: `glyph: ${b.glyph_name ?? '—'}`,
      tag: state === 'current' ? ' ◀ here' : state === 'next' ? ' ◀ next' : '',
    };
  });
}
