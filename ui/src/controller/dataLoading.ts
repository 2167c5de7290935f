// Where the data lives, the class's builds and catalog, the projected route, and the console's manual tools.
import { classLabel, classPaths, manifestDirOf, pickBuild } from '../builds';
import { screenCounts } from '../detection';
import { errorText } from '../shell';
import type { BuildSummary } from '../types';
import type { Context } from './context';
import type { RouteNavigation } from './routeNavigation';
import type { StatusLine } from './statusLine';

export const DEFAULT_PROJECTION_FRAME = { width: 1920, height: 2064 };

export class DataLoading {
  /** The shell's answer to where the data lives, once asked; until it comes, the data cannot load. */
  private resolved: Promise<void> = Promise.resolve();
  private pathsKnown = false;

  constructor(
    private readonly ctx: Context,
    private readonly line: StatusLine,
    private readonly route: RouteNavigation,
  ) {}

  /** Resolves once the shell has said where the data lives (or failed to). */
  get dataPathsResolved(): Promise<void> {
    return this.resolved;
  }

  /** Asks the shell where the data lives; the start-up snap waits for the answer. */
  resolveDataPaths(): Promise<void> {
    this.resolved = this.askDataPaths();
    return this.resolved;
  }

  private async askDataPaths(): Promise<void> {
    try {
      const paths = await this.ctx.native.getDataPaths();
      this.pathsKnown = true;
      this.ctx.put({
        dataPaths: { chromeRoot: paths.chromeRoot, gameDataRoot: paths.gameDataRoot },
        manifestDir: manifestDirOf(paths.chromeRoot),
        ...classPaths(paths.gameDataRoot, this.ctx.get().classSlug),
      });
    } catch (error) {
      this.dataFailure(`Failed to resolve data paths: ${errorText(error)}`);
    }
  }

  /**
   * The build's data did not load: said in the status line, and kept in both modes until it loads (`kept`
   * false: a load from the placeholder paths, which fails as expected until the shell has said where the data
   * lives, or from paths replaced since).
   */
  private dataFailure(text: string, kept = true): void {
    this.line.fail(text);
    if (kept) this.ctx.put({ dataError: text });
  }

  private projectionFrame(): { frameWidth: number; frameHeight: number } {
    const chrome = this.ctx.get().detection.chrome;
    return {
      frameWidth: chrome?.frame_width || DEFAULT_PROJECTION_FRAME.width,
      frameHeight: chrome?.frame_height || DEFAULT_PROJECTION_FRAME.height,
    };
  }

  /** A class (or its data root) changed: forget the old class's data, then load the new one's builds. */
  async classChanged(): Promise<void> {
    this.route.putRoute({ builds: [], selectedBuildId: '', catalogSummary: null, projection: null, snapped: false });
    await this.loadBuilds('');
  }

  /** Another class: its builds load through the class effect. */
  selectClass(slug: string): void {
    this.line.acted();
    if (slug !== this.ctx.get().classSlug) this.ctx.put({ classSlug: slug });
  }

  /** Choosing a build only keeps it; the route changes when it is projected. */
  selectBuild(id: string): void {
    this.line.acted();
    this.ctx.put({ selectedBuildId: id });
  }

  /** Loads the class's build list and catalog and projects the kept (or first routed) build. */
  async loadBuilds(preferredId = this.ctx.get().selectedBuildId): Promise<{ builds: BuildSummary[]; picked: string } | null> {
    const s = this.ctx.get();
    const paths = classPaths(s.dataPaths.gameDataRoot, s.classSlug);
    const label = classLabel(s.classSlug);
    this.ctx.put(paths);
    let result: { builds: BuildSummary[]; picked: string } | null = null;
    await this.line.busyWhile(async () => {
      try {
        const builds = await this.ctx.native.listBuilds(paths.buildsPath);
        const picked = pickBuild(builds, preferredId);
        this.ctx.put({ builds, selectedBuildId: picked });
        this.ctx.put({ catalogSummary: await this.ctx.native.loadCatalog(paths.catalogPath) });
        if (picked) {
          const projection = await this.ctx.native.projectBuild({ ...paths, buildId: picked, ...this.projectionFrame() });
          this.route.putRoute({ projection, dataError: null });
          this.line.say(`Loaded ${builds.length} ${label} builds and projected ${projection.build_name}.`);
        } else {
          this.route.putRoute({ projection: null, dataError: null });
          this.line.say(`Loaded ${builds.length} ${label} builds; none include Paragon routes yet.`);
        }
        result = { builds, picked };
      } catch (error) {
        const now = this.ctx.get();
        const current = this.pathsKnown && classPaths(now.dataPaths.gameDataRoot, now.classSlug).buildsPath === paths.buildsPath;
        this.dataFailure(`Build list load failed: ${errorText(error)}`, current);
      }
    });
    return result;
  }

  /** "Project Selected Build": the chosen build, else the first with Paragon boards. */
  async projectSelectedBuild(): Promise<void> {
    let buildId = this.ctx.get().selectedBuildId;
    if (this.ctx.get().builds.length === 0) {
      const loaded = await this.loadBuilds();
      if (loaded) buildId = loaded.picked;
    }
    const s = this.ctx.get();
    await this.line.busyWhile(async () => {
      try {
        const args = { catalogPath: s.catalogPath, buildsPath: s.buildsPath, ...this.projectionFrame() };
        const projection = buildId
          ? await this.ctx.native.projectBuild({ ...args, buildId })
          : await this.ctx.native.projectFirstBuild(args);
        this.route.putRoute({ selectedBuildId: projection.build_id ?? buildId, projection, dataError: null });
        this.line.say(
          `Projected ${projection.allocated_marker_count} allocated nodes from ${projection.build_name} using ${projection.placement_source}.`,
        );
      } catch (error) {
        this.dataFailure(`Paragon projection failed: ${errorText(error)}`);
      }
    });
  }

  loadCatalog(): Promise<void> {
    return this.line.action('Load Paragon Catalog', 'Paragon catalog load failed', async () => {
      const summary = await this.ctx.native.loadCatalog(this.ctx.get().catalogPath);
      this.ctx.put({ catalogSummary: summary });
      this.line.say(`Loaded ${summary.total_known_nodes} known Paragon nodes across ${summary.board_count} boards.`);
    });
  }

  loadManifest(): Promise<void> {
    return this.line.action('Load Manifest', 'Manifest load failed', async () => {
      const count = await this.ctx.native.loadManifest(this.ctx.get().manifestDir);
      this.ctx.put({ manifestLandmarkCount: count });
      this.line.say(`Loaded ${count} chrome landmarks from the shipped manifest.`);
    });
  }

  detectScreenshot(): Promise<void> {
    return this.line.action('Detect Screenshot', 'Screenshot detection failed', async () => {
      const reply = await this.ctx.native.detectFromFile(this.ctx.get().replayScreenshotPath);
      this.ctx.put({ detection: reply, capturedWindow: null });
      this.line.say(`Detected ${screenCounts(reply).confident} confident chrome landmarks.`);
    });
  }

  saveCapture(): Promise<void> {
    return this.line.action('Save Capture', 'Save Capture failed', async () => {
      this.line.say(`Saved capture: ${await this.ctx.native.captureToFile()}`);
    });
  }
}
