const shell = window.__K7_SHELL__;
const show = (id, text) => { document.getElementById(id).textContent = text; };

if (!shell) {
  show('bridge', 'absent (preview mode)');
} else {
  show('bridge', 'present');
  shell.invoke('get_data_paths').then(
    (p) => show('paths', `${p.chromeRoot} | ${p.gameDataRoot}`),
    (e) => show('paths', `failed: ${e}`));
  Promise.all([shell.invoke('window|outer_position'), shell.invoke('window|scale_factor')]).then(
    ([pos, scale]) => show('window', `at ${pos.x}, ${pos.y}, scale ${scale}`),
    (e) => show('window', `failed: ${e}`));
  shell.onShortcut((e) => show('shortcut', `${e.accelerator} ${e.state}`));
  shell.invoke('global_shortcut|register', { accelerator: 'F7' }).then(
    () => show('hotkey', 'registered'),
    (e) => show('hotkey', `failed: ${e}`));
  document.getElementById('quit').addEventListener('click', () => {
    shell.invoke('quit_app').catch(() => shell.invoke('window|close'));
  });
}
