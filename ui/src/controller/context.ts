// What every piece of the controller shares: the newest state, the way to change it, the clock and the native side.
import type { NativeApi } from '../native';
import type { UiState } from '../state';

export type Timer = ReturnType<typeof setTimeout> | undefined;

export const noop = (): void => {};

export interface Context {
  /** The newest state: callbacks that run later never act on values captured when they were made. */
  get: () => UiState;
  put: (patch: Partial<UiState>) => void;
  now: () => number;
  native: NativeApi;
}
