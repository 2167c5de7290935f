// Browser tests of the built page in Debian's Chromium, with a scripted shell bridge injected before the page's
// scripts. Screenshots go to ui/test-results/ (or $K7_SCREENSHOT_DIR).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { scenario } from './scenario.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, '..', 'dist');
const shots = process.env.K7_SCREENSHOT_DIR ?? join(here, '..', 'test-results');
const CHROMIUM = process.env.K7_CHROMIUM ?? '/usr/bin/chromium';
const ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

let server;
let origin;
before(async () => {
  mkdirSync(shots, { recursive: true });
  server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = join(dist, path === '/' ? 'index.html' : path);
    try {
      const body = readFileSync(file);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
});
after(() => server.close());

/** The stand-in for the native shell: answers from `window.__sc`, records calls, fires shortcuts. */
function installBridge(sc) {
  window.__sc = sc;
  window.__calls = [];
  let listener = null;
  window.__fire = (accelerator, state = 'Pressed') => listener && listener({ accelerator, state });
  const replies = {
    get_data_paths: (s) => s.paths,
    list_paragon_builds: (s) => s.builds,
    load_paragon_positions: (s) => s.catalog,
    project_paragon_build: (s) => s.projection,
    load_alignment: () => null,
    save_alignment: () => null,
    snap_overlay_to_k7: (s) => s.detection,
    detect_live_auto: (s) => s.detection,
    calibrate_board_anchor: (s) => {
      if (s.calibrationError) throw s.calibrationError;
      return s.calibration;
    },
    cursor_position: (s) => s.cursor,
    capture_to_file: () => '/tmp/k7-capture-1.png (1920x1080, x11-composite)',
    'window|outer_position': (s) => s.outer,
  };
  window.__K7_SHELL__ = {
    invoke(name, args = {}) {
      window.__calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      return new Promise((resolve, reject) =>
        setTimeout(() => {
          try {
            const reply = replies[name];
            if (reply) resolve(reply(window.__sc));
            else if (name.includes('|')) resolve(null);
            else reject(`Command ${name} not found`);
          } catch (error) {
            reject(error);
          }
        }, 2),
      );
    },
    onShortcut(handler) {
      listener = handler;
    },
  };
}

async function openPage({ viewport, deviceScaleFactor = 1, bridge = true }) {
  const profile = mkdtempSync(join(tmpdir(), 'k7-ui-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ARGS,
    viewport,
    deviceScaleFactor,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  if (bridge) await page.addInitScript(installBridge, scenario());
  await page.goto(`${origin}/index.html`);
  const close = async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { page, errors, close };
}

const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c.name === n).map((c) => c.args), name);
const fire = (page, accelerator, state) => page.evaluate(([a, s]) => window.__fire(a, s), [accelerator, state]);
const centre = async (locator) => {
  const box = await locator.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
};
const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) <= 0.6, `${what}: ${actual} vs ${expected}`);

describe('overlay page', { timeout: 60000 }, () => {
  it('draws the route where the mapping says, the board plan, banners and the console', async () => {
    const { page, errors, close } = await openPage({ viewport: { width: 1280, height: 720 } });
    try {
      // The start-up snap turns compact mode and live polling on.
      await page.waitForSelector('.app-shell-compact');
      const step2 = page.locator('[title="Board A: n-11-11 step 2"]');
      const step1 = page.locator('[title="Board A: n-10-10 step 1"]');
      await step2.waitFor();
      const p2 = await centre(step2);
      near(p2.x, 0.5125 * 1280, 'cell (11, 11) x');
      near(p2.y, 0.522222 * 720, 'cell (11, 11) y');
      const p1 = await centre(step1);
      near(p1.x, 0.4875 * 1280, 'cell (10, 10) x');
      near(p1.y, 0.477778 * 720, 'cell (10, 10) y');
      assert.match(await step1.getAttribute('class'), /paragon-marker-current/);
      assert.equal(await page.locator('.detect-banner').count(), 0);
      assert.equal(await page.locator('.topbar').isVisible(), false);
      const card = page.getByTestId('step-card');
      assert.match(await card.innerText(), /🟢 TRACKING · pan 0, 0 @ 1\.00×/);
      assert.match(await card.innerText(), /2\. Board B\s+→ right\s+rotate 1× ↻ \(90°\)\s+glyph: Dark Pact/);
      assert.ok((await page.locator('.paragon-marker-neighbor').count()) > 0, 'neighbour board markers');
      assert.equal(await page.locator('.route-arrows line').count(), 4);
      const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(bg, 'rgba(0, 0, 0, 0)', 'compact page is transparent');
      // A stand-in for the game behind the transparent overlay, for the screenshot only.
      await page.evaluate(() => (document.documentElement.style.background = '#23302a'));
      await page.screenshot({ path: join(shots, 'compact-route.png') });

      // Banners by what the detection shows.
      await page.evaluate(() => {
        const d = window.__sc.detection;
        window.__sc.detection = { ...d, chrome: { ...d.chrome, matches: d.chrome.matches.map((m) => ({ ...m, screen: 'skill_tree' })) } };
      });
      await page.locator('.detect-banner', { hasText: 'Not on the Paragon screen — markers hidden' }).waitFor();
      assert.equal(await step2.count(), 0, 'markers hidden off the Paragon screen');
      await page.evaluate(() => {
        window.__sc.detection = window.__sc.lostDetection;
        window.__sc.calibrationError = 'I can see more than one board — zoom in until one board fills the view and it will lock automatically.';
      });
      await page
        .locator('.detect-banner', { hasText: 'Board lock lost — I can see more than one board — zoom in until one board fills the view' })
        .waitFor();
      assert.match(await card.innerText(), /🔴 NOT LOCKED — I can see more than one board/);

      // A successful calibration clears the failure, then the lock returns; back to the console with F10 (the
      // window is not resized after the snap).
      await page.evaluate(() => (window.__sc.calibrationError = null));
      await page.locator('.detect-banner', { hasText: 'Board lock lost — markers hidden until it re-locks' }).waitFor();
      await page.evaluate(() => (window.__sc.detection = window.__sc.goodDetection));
      await step2.waitFor();
      await fire(page, 'F10');
      await page.waitForSelector('.app-shell:not(.app-shell-compact)');
      await page.setViewportSize({ width: 1180, height: 820 });
      await page.locator('.detect-banner').waitFor({ state: 'detached' });
      const sizes = await calls(page, 'window|set_size');
      assert.deepEqual(sizes, [{ width: 1180, height: 820 }], 'only the start-up size is set');
      assert.equal(await page.getByRole('heading', { level: 1 }).innerText(), 'Chrome Detector Console');
      await page.getByText('1920 x 1080 frame').waitFor();
      await page.screenshot({ path: join(shots, 'console.png'), fullPage: true });
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('shows the calibrate panel, catches clicks only over it and nudges with the arrow keys', async () => {
    const { page, errors, close } = await openPage({ viewport: { width: 1280, height: 720 }, deviceScaleFactor: 1.5 });
    try {
      await page.waitForSelector('.app-shell-compact');
      const step2 = page.locator('[title="Board A: n-11-11 step 2"]');
      await step2.waitFor();
      await fire(page, 'F11');
      const panel = page.getByTestId('calibrate-panel');
      await panel.waitFor();
      assert.match(await panel.innerText(), /^Calibrating: Board A \(board 1\/2\)/);
      await page.waitForFunction(() => window.__calls.some((c) => c.name === 'global_shortcut|register' && c.args.accelerator === 'Enter'));

      const box = await panel.boundingBox();
      const outer = { x: 100, y: 50 };
      const physical = (x, y) => [Math.round(x * 1.5 + outer.x), Math.round(y * 1.5 + outer.y)];
      const lastIgnore = () => page.evaluate(() => window.__calls.filter((c) => c.name === 'window|set_ignore_cursor_events').at(-1)?.args.value);
      assert.equal(await lastIgnore(), true, 'click-through while calibrating');
      await page.evaluate((c) => (window.__sc.cursor = c), physical(box.x + box.width + 11, box.y + 10));
      await page.waitForFunction(() => window.__calls.filter((c) => c.name === 'window|set_ignore_cursor_events').at(-1)?.args.value === false);
      await page.evaluate((c) => (window.__sc.cursor = c), physical(box.x + box.width + 14, box.y + 10));
      await page.waitForFunction(() => window.__calls.filter((c) => c.name === 'window|set_ignore_cursor_events').at(-1)?.args.value === true);

      const before = await centre(step2);
      await fire(page, 'ArrowRight', 'Pressed');
      await fire(page, 'ArrowRight', 'Released');
      await page.waitForFunction((x) => {
        const el = document.querySelector('[title="Board A: n-11-11 step 2"]');
        const r = el.getBoundingClientRect();
        return Math.abs(r.left + r.width / 2 - x) > 1;
      }, before.x);
      const moved = await centre(step2);
      near(moved.x - before.x, 0.125 * 0.025 * 1280, 'one eighth of a cell');
      await page.evaluate(() => (document.documentElement.style.background = '#23302a'));
      await page.screenshot({ path: join(shots, 'calibrate-panel.png') });

      await fire(page, 'Enter');
      await panel.waitFor({ state: 'detached' });
      assert.equal(await page.locator('.app-shell-compact').count(), 1, 'leaving calibration stays compact');
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('runs as a preview without the shell', async () => {
    const { page, errors, close } = await openPage({ viewport: { width: 1180, height: 820 }, bridge: false });
    try {
      await page.getByText('Loaded 3 Warlock builds and projected Sample Pact Route.').waitFor();
      assert.equal(await page.getByText('Browser preview · sample data').count(), 1);
      await page.getByRole('button', { name: 'Snap K7' }).click();
      await page.getByText('Snap K7 needs the overlay application window; this is a browser preview.').waitFor();
      // The console at its window size, Quick start open: the status line is in view without scrolling.
      assert.equal(await page.locator('details.quick-start[open]').count(), 1);
      const line = await page.getByTestId('status').boundingBox();
      assert.ok(line.y >= 0 && line.y + line.height <= 820, `status line at ${line.y} to ${line.y + line.height}`);
      assert.equal(await page.getByText('3840 x 2160 frame').count(), 1);
      await page.screenshot({ path: join(shots, 'preview.png'), fullPage: true });
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
});
