// A scripted stand-in for the native shell's bridge: answers commands from handlers and records every call.
import type { ShellRestart, ShortcutEvent, ShortcutHandler } from '../shell';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  calls: { name: string; args: Record<string, unknown> }[];
  names(): string[];
  argsOf(name: string): Record<string, unknown>[];
  fire(accelerator: string, state?: ShortcutEvent['state']): void;
  remove(): void;
}

/**
 * Shell operations ("window|...", "global_shortcut|...") answer null unless a handler says otherwise; `restart`
 * is what the bridge says of a page loaded again.
 */
export function installShell(handlers: Record<string, Handler>, restart: ShellRestart | null = null): FakeShell {
  const calls: FakeShell['calls'] = [];
  let listener: ShortcutHandler | undefined;
  window.__K7_SHELL__ = {
    invoke: async (name, args = {}) => {
      calls.push({ name, args });
      const handler = handlers[name];
      if (handler) return handler(args);
      if (name.includes('|')) return null;
      throw `Command ${name} not found`;
    },
    onShortcut: (handler) => {
      listener = handler;
    },
    restart,
  };
  return {
    calls,
    names: () => calls.map((c) => c.name),
    argsOf: (name) => calls.filter((c) => c.name === name).map((c) => c.args),
    fire: (accelerator, state = 'Pressed') => listener?.({ accelerator, state }),
    remove: () => {
      delete window.__K7_SHELL__;
    },
  };
}

export const never = () => new Promise<never>(() => {});
