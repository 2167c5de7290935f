// The native side over the overlay shell's bridge: each command by its name, its reply as the command writes it
// (typed by `NativeApi`).
import type { NativeApi } from './native';
import type { BoardIdentScore } from './types';
import { invoke, shellRestart, shortcuts, windowOps } from './shell';

export const shellNative: NativeApi = {
  getDataPaths: () => invoke('get_data_paths'),
  listBuilds: (buildsPath) => invoke('list_paragon_builds', { buildsPath }),
  loadCatalog: (path) => invoke('load_paragon_positions', { path }),
  projectBuild: (args) => invoke('project_paragon_build', { ...args }),
  projectFirstBuild: (args) => invoke('project_first_paragon_build', { ...args }),
  loadAlignment: (profile) => invoke('load_alignment', { profile }),
  saveAlignment: (profile, alignment) => invoke('save_alignment', { profile, alignment }),
  loadManifest: (manifestDir) => invoke('load_chrome_manifest', { manifestDir }),
  detectFromFile: (imagePath) => invoke('detect_from_file', { imagePath }),
  detectLive: (manifestRoot) => invoke('detect_live_auto', { manifestRoot }),
  snap: (manifestRoot) => invoke('snap_overlay_to_k7', { manifestRoot }),
  calibrate: (args) => invoke('calibrate_board_anchor', { ...args }),
  identifyTrackedBoard: async (args) =>
    (await invoke<{ boardIdent: BoardIdentScore[] }>('identify_tracked_board', { ...args })).boardIdent,
  captureToFile: () => invoke('capture_to_file'),
  cursorPosition: () => invoke('cursor_position'),
  quit: () => invoke('quit_app'),
  restart: shellRestart,
  window: windowOps,
  shortcuts,
};
