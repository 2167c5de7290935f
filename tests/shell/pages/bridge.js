// Runs a table of calls through the shell bridge and logs each outcome as "K7TEST <key> ok|err <text>#END".
const shell = window.__K7_SHELL__;
const log = (line) => console.log('K7TEST ' + line + '#END');

async function call(key, name, args) {
  try {
    log(`${key} ok ${JSON.stringify(await shell.invoke(name, args))}`);
  } catch (e) {
    log(`${key} err ${typeof e === 'string' ? e : 'non-string rejection ' + e}`);
  }
}

await call('data_paths', 'get_data_paths');
await call('unknown', 'no_such_command', {});
await call('case', 'Quit_app');
await call('refused', 'window|set_position', { x: 0, y: 0 });
await call('refused_service', 'fs|read_file', { path: '/etc/passwd' });
await call('scale', 'window|scale_factor');
await call('inner_size', 'window|inner_size');
await call('no_value', 'window|set_ignore_cursor_events', {});
await call('open_web', 'opener|open_url', { url: "https://example.com/?q=$(id)&a='1'" });
await call('open_file', 'opener|open_url', { url: 'file:///etc/passwd' });
await call('open_script', 'opener|open_url', { url: 'javascript:alert(1)' });
await call('reveal', 'opener|reveal_item_in_dir', { path: '/etc/passwd' });
await call('reveal_relative', 'opener|reveal_item_in_dir', { path: 'etc/passwd' });
await call('set_size', 'window|set_size', { width: 900, height: 600 });
for (let i = 0; i < 50; i++) {
  const size = await shell.invoke('window|inner_size');
  if (size.width === 900 && size.height === 600) break;
  await new Promise((resolve) => setTimeout(resolve, 100));
}
await call('resized', 'window|inner_size');
await call('place', 'test_place_overlay', { x: 100, y: 50, width: 640, height: 480 });
await call('position', 'window|outer_position');

shell.onShortcut((e) => log(`shortcut ${e.accelerator} ${e.state}`));
await call('unregister_all', 'global_shortcut|unregister_all');
await call('register_f7', 'global_shortcut|register', { accelerator: 'F7' });
await call('register_combo', 'global_shortcut|register', { accelerator: 'CommandOrControl+Alt+Shift+S' });
await call('register_again', 'global_shortcut|register', { accelerator: 'F7' });
await call('register_bad', 'global_shortcut|register', { accelerator: 'Ctrl+Nope' });
await call('is_registered', 'global_shortcut|is_registered', { accelerator: 'Control+Alt+Shift+S' });
// Navigation away from the embedded front end is refused: the page stays.
location.assign('https://example.com/');
await new Promise((resolve) => setTimeout(resolve, 500));
log(`still_here ${location.href}`);
log('ready');
