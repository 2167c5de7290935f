#pragma once
// The scripts the shell puts into the page at document start, before any of the page's own scripts.
#include <string>
#include <string_view>

namespace k7::platform::gtk {

// The name of the script message channel the bridge posts on.
inline constexpr std::string_view kBridgeChannel = "k7";

// The body of the bridge script (see `bridge_script`); `restart` is defined before it.
inline constexpr std::string_view kBridgeBody = R"js(
  if (window.__K7_SHELL__) return;
  const channel = window.webkit.messageHandlers.k7;
  const pending = new Map();
  const handlers = new Set();
  let nextId = 1;
  const shell = {
    invoke(name, args) {
      return new Promise((resolve, reject) => {
        let text;
        try {
          text = JSON.stringify(args === undefined || args === null ? {} : args);
        } catch (e) {
          reject(String(e));
          return;
        }
        const id = nextId++;
        pending.set(id, { resolve, reject });
        channel.postMessage({ id, name: String(name), args: text });
      });
    },
    onShortcut(handler) {
      handlers.add(handler);
      return () => handlers.delete(handler);
    },
    restart: restart === null ? null : Object.freeze(restart),
  };
  const native = {
    reply(id, ok, text) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (!ok) {
        call.reject(text);
        return;
      }
      let value;
      try {
        value = JSON.parse(text);
      } catch (e) {
        call.reject('invalid reply: ' + e);
        return;
      }
      call.resolve(value);
    },
    shortcut(event) {
      for (const handler of handlers) {
        try {
          handler(event);
        } catch (e) {
          console.error(e);
        }
      }
    },
  };
  Object.defineProperty(window, '__K7_SHELL_NATIVE__', { value: Object.freeze(native) });
  Object.defineProperty(window, '__K7_SHELL__', { value: Object.freeze(shell), enumerable: true });
})();)js";

// Defines `window.__K7_SHELL__` with `invoke(name, args) → Promise`, `onShortcut(handler)` and `restart`. A
// call is posted as {id, name, args: JSON text}; the shell answers through
// `window.__K7_SHELL_NATIVE__.reply(id, ok, text)` (ok: `text` is the JSON value; else the failure text) and
// reports shortcuts through `window.__K7_SHELL_NATIVE__.shortcut({accelerator, state})`. `restart` is null
// when the page is the one the program started with, else `restart_json`: a JSON object saying why the page
// was loaded again ({"reason": ...}).
inline std::string bridge_script(std::string_view restart_json) {
  std::string script = "(() => {\n  const restart = ";
  script += restart_json.empty() ? std::string_view("null") : restart_json;
  script += ';';
  script += kBridgeBody;
  return script;
}

// The link opener: a left click without Meta or Alt on a link that opens a new window, or any link clicked
// with Ctrl or Shift, hands web, mail and telephone links to the desktop's default handler.
inline constexpr std::string_view kLinkOpenerScript = R"js(window.addEventListener('click', (event) => {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
  const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
  if (!link) return;
  if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
  let url;
  try {
    url = new URL(link.href, document.baseURI);
  } catch (e) {
    return;
  }
  if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
  event.preventDefault();
  window.__K7_SHELL__.invoke('opener|open_url', { url: url.href }).catch((e) => console.error(e));
});)js";

}  // namespace k7::platform::gtk
