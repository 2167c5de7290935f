// Lint of the front end's sources: typescript-eslint's recommended rules, and the import rules that keep the
// modules importing one way.
import js from '@eslint/js';
import { createTypeScriptImportResolver } from 'eslint-import-resolver-typescript';
import { importX } from 'eslint-plugin-import-x';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// The pure rules: functions of their arguments, with no state, no timers and no native side.
const PURE_RULES = [
  'alignment',
  'builds',
  'calibration',
  'detection',
  'drawing',
  'hotkeys',
  'mapping',
  'preview',
  'route',
  'state',
  'stepCardPlace',
  'trackStatus',
  'types',
].map((name) => `./src/${name}.ts`);

// What holds state or reaches the native side: the controller and its pieces, the native API, the views (the
// rule takes globs and plain paths in zones of their own).
const STATEFUL = ['./src/controller/**', './src/native*.ts', './src/*.tsx'];
const STATEFUL_FILES = ['./src/controller.ts', './src/shell.ts'];
const PURE = 'A pure rule never imports what holds state.';
const WIRED = "The controller's pieces are wired by `Controller`, and never see the views.";

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/', 'test-results/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  // The browser tests run in Node and hand functions to the page.
  { files: ['browser/**/*.mjs'], languageOptions: { globals: { ...globals.node, ...globals.browser } } },
  {
    files: ['src/**/*.{ts,tsx}'],
    plugins: { 'import-x': importX },
    settings: {
      ...importX.flatConfigs.typescript.settings,
      'import-x/resolver-next': [createTypeScriptImportResolver()],
    },
    rules: {
      'import-x/no-cycle': 'error',
      'import-x/no-self-import': 'error',
      'import-x/no-duplicates': 'error',
      'import-x/no-restricted-paths': [
        'error',
        {
          zones: [
            { target: PURE_RULES, from: STATEFUL, message: PURE },
            { target: PURE_RULES, from: STATEFUL_FILES, message: PURE },
            { target: './src/controller', from: './src/controller.ts', message: WIRED },
            { target: './src/controller', from: './src/*.tsx', message: WIRED },
          ],
        },
      ],
    },
  },
);
