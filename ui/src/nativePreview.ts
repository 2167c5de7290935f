// The native side of the browser preview: sample data where the preview shows some, `NoWindow` for what needs
// the game or the overlay's own window. Window operations and hot keys do nothing.
import { NoWindow, type NativeApi } from './native';
import { SAMPLE_BUILDS, SAMPLE_CATALOG, sampleProjection } from './preview';
import { PREVIEW_DATA_PATHS } from './builds';
import { SAMPLE_DETECTION } from './detection';

const noWindow = (): Promise<never> => Promise.reject(new NoWindow());
const nothing = async (): Promise<void> => {};

export const previewNative: NativeApi = {
  getDataPaths: async () => ({ ...PREVIEW_DATA_PATHS }),
  listBuilds: async () => SAMPLE_BUILDS,
  loadCatalog: async () => SAMPLE_CATALOG,
  projectBuild: async ({ buildId, frameWidth, frameHeight }) =>
    sampleProjection(SAMPLE_BUILDS.find((b) => b.id === buildId), frameWidth, frameHeight),
  projectFirstBuild: async ({ frameWidth, frameHeight }) => sampleProjection(undefined, frameWidth, frameHeight),
  loadAlignment: async () => null,
  saveAlignment: noWindow,
  loadManifest: noWindow,
  detectFromFile: async () => SAMPLE_DETECTION,
  detectLive: noWindow,
  snap: noWindow,
  calibrate: noWindow,
  identifyTrackedBoard: noWindow,
  captureToFile: noWindow,
  cursorPosition: noWindow,
  quit: noWindow,
  restart: () => null,
  window: {
    setAlwaysOnTop: nothing,
    setIgnoreCursorEvents: nothing,
    setSize: nothing,
    outerPosition: async () => ({ x: 0, y: 0 }),
    close: nothing,
  },
  shortcuts: { register: () => noWindow(), unregister: nothing, unregisterAll: nothing },
};
