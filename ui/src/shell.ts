// The one door to the native side. The overlay's shell injects `window.__K7_SHELL__` before any page script;
// without it the page runs in preview mode and no command is sent.

export type ShortcutState = 'Pressed' | 'Released';
export interface ShortcutEvent {
  accelerator: string;
  state: ShortcutState;
}
export type ShortcutHandler = (event: ShortcutEvent) => void;

/** Why the shell loaded the page again: its web process ended ("crashed", "exceeded-memory-limit", ...). */
export interface ShellRestart {
  reason: string;
}

interface ShellBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  onShortcut(handler: ShortcutHandler): void;
  restart?: ShellRestart | null;
}

declare global {
  interface Window {
    __K7_SHELL__?: ShellBridge;
  }
}

function bridge(): ShellBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__K7_SHELL__;
}

export function inShell(): boolean {
  return bridge() !== undefined;
}

/** Why this page was loaded again by the shell; null for the page the program started with. */
export function shellRestart(): ShellRestart | null {
  return bridge()?.restart ?? null;
}

/** The failure text of a rejected call, as received. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Calls a program command or a "<service>|<op>" shell operation; rejects with the failure text. */
export async function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = bridge();
  if (!shell) throw 'the native shell is not available';
  try {
    return (await shell.invoke(name, args)) as T;
  } catch (error) {
    throw errorText(error);
  }
}

// Window operations of the overlay's own window.
export const windowOps = {
  setAlwaysOnTop: (value: boolean) => invoke<void>('window|set_always_on_top', { value }),
  setIgnoreCursorEvents: (value: boolean) => invoke<void>('window|set_ignore_cursor_events', { value }),
  setSize: (width: number, height: number) => invoke<void>('window|set_size', { width, height }),
  outerPosition: () => invoke<{ x: number; y: number }>('window|outer_position'),
  close: () => invoke<void>('window|close'),
};

// Global shortcuts: the shell reports every registered accelerator to one listener, which hands each event to
// the handler registered for its accelerator.
const shortcutHandlers = new Map<string, ShortcutHandler>();
let listeningTo: ShellBridge | undefined;

function listen(shell: ShellBridge): void {
  if (listeningTo === shell) return;
  listeningTo = shell;
  shell.onShortcut((event) => shortcutHandlers.get(event.accelerator)?.(event));
}

export const shortcuts = {
  async register(accelerator: string, handler: ShortcutHandler): Promise<void> {
    const shell = bridge();
    if (shell) listen(shell);
    shortcutHandlers.set(accelerator, handler);
    try {
      await invoke<void>('global_shortcut|register', { accelerator });
    } catch (error) {
      if (shortcutHandlers.get(accelerator) === handler) shortcutHandlers.delete(accelerator);
      throw error;
    }
  },
  async unregister(accelerator: string): Promise<void> {
    shortcutHandlers.delete(accelerator);
    await invoke<void>('global_shortcut|unregister', { accelerator });
  },
  async unregisterAll(): Promise<void> {
    shortcutHandlers.clear();
    await invoke<void>('global_shortcut|unregister_all');
  },
};
