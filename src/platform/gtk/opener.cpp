/*
 * Hands a link or a folder to the desktop's default handler by starting xdg-open asynchronously.
 * open_url first checks the link with is_openable_url, and reveal_item_in_dir first checks that
 * the path is absolute and exists. Both then call spawn_xdg_open, which turns a GLib spawn failure
 * into an error naming the target.
 */
#include "platform/gtk/opener.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string>

namespace k7::platform::gtk {
namespace {

Status spawn_xdg_open(const std::string& target) {
  // One argv element, no shell; GLib reaps the handler through an intermediate child.
  std::array<char*, 3> argv{const_cast<char*>("xdg-open"), const_cast<char*>(target.c_str()), nullptr};
  GError* error = nullptr;
  // G_SPAWN_SEARCH_PATH looks up xdg-open on PATH, and the handler's standard output goes to
  // /dev/null.
  if (!g_spawn_async(nullptr, argv.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                     nullptr, nullptr, &error)) {
    // The message is copied before g_error_free releases the GError that owns it.
    std::string why = error->message;
    g_error_free(error);
    return fail("open {}: {}", target, why);
  }
  return {};
}

}  // namespace

bool is_openable_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  // Lower-casing lets a scheme such as "HTTPS" or "Mailto" pass the comparison below.
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") return false;
  return std::ranges::none_of(url, [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

Status open_url(std::string_view url) {
  if (!is_openable_url(url)) return fail("open {}: only http, https, mailto and tel links are opened", url);
  return spawn_xdg_open(std::string(url));
}

Status reveal_item_in_dir(std::string_view path) {
  const std::filesystem::path p(path);
  std::error_code ec;
  if (!p.is_absolute() || !std::filesystem::exists(p, ec))
    return fail("reveal {}: no such file or folder", path);
  // For "/home/u/notes.txt" this opens "/home/u", so the handler shows the item's folder.
  return spawn_xdg_open(p.parent_path().string());
}

}  // namespace k7::platform::gtk
