import { defineConfig, type Plugin } from 'vitest/config';

// The native shell embeds exactly dist/index.html, dist/assets/index.js and dist/assets/index.css and serves
// them from its own URI scheme, so the build is one script and one style sheet with stable names and relative
// URLs. The style sheet is fetched without CORS mode, which a custom scheme need not support.
const plainStyleLink = (): Plugin => ({
  name: 'plain-style-link',
  transformIndexHtml: (html) => html.replace(/<link rel="stylesheet" crossorigin /g, '<link rel="stylesheet" '),
});

export default defineConfig({
  base: './',
  plugins: [plainStyleLink()],
  oxc: { jsx: { runtime: 'automatic' } },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/index.js',
        assetFileNames: (asset) => (asset.names.some((n) => n.endsWith('.css')) ? 'assets/index.css' : 'assets/[name][extname]'),
      },
    },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['src/**/*.test.{ts,tsx}'],
    // The style sheet's text, for the tests of its rules.
    css: { include: [/styles\.css/] },
  },
});
