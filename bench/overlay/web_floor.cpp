// The least a web view's frames cost, whatever the page: a transparent window of the overlay's size (as the
// compact overlay is), its web view showing a page that changes as little as a page can between two polls
// (one 30 px dot moves and a counter counts, every 140 ms, about the pace of the live polls), and a still
// box. Its web process's CPU is the floor under the overlay's own web process while the route moves;
// overlay_measure --floor runs it on a private Xvfb with xcompmgr, as it runs the overlay, and prints that
// figure.
//
//   web_floor [--size WxH] [--feature NAME | --feature -NAME]... [--no-compositing]
//
// --feature turns a WebKit feature on (or, with a leading '-', off), --no-compositing turns accelerated
// compositing off: the other ways WebKit could draw the window, to compare their cost and, on a screenshot,
// whether they draw it right (the dot once, the counter legible, the box in place).
#include <cstdio>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/gtk_overlay_window.h"

namespace {

constexpr const char* kPage = R"(<!doctype html>
<html><body style="margin:0">
<div style="position:absolute;right:60px;bottom:60px;width:240px;height:120px;background:#2f7d4f;border:4px solid #eaffdf"></div>
<div id="count" style="position:absolute;left:60px;top:60px;font:32px sans-serif;color:#f4d35e">0</div>
<div id="dot" style="position:absolute;left:300px;top:300px;width:30px;height:30px;border-radius:50%;background:#f4d35e;will-change:transform"></div>
<script>
let n = 0;
setInterval(() => {
  n += 1;
  document.getElementById('count').textContent = String(n);
  document.getElementById('dot').style.transform = `translate(${(n % 50) * 24}px, ${(n % 50) * 12}px)`;
}, 140);
</script>
</body></html>)";

// Turns the WebKit feature `name` on, or off when it starts with '-'; false when WebKit has no such feature.
bool set_feature(WebKitSettings* settings, const std::string& name) {
  const bool on = name.empty() || name[0] != '-';
  const std::string id = on ? name : name.substr(1);
  WebKitFeatureList* all = webkit_settings_get_all_features();
  bool found = false;
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    if (id == webkit_feature_get_identifier(feature)) {
      webkit_settings_set_feature_enabled(settings, feature, on);
      found = true;
    }
  }
  webkit_feature_list_unref(all);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 1920, height = 2064;
  bool compositing = true;
  std::vector<std::string> features;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc && std::sscanf(argv[i + 1], "%dx%d", &width, &height) == 2) {
      ++i;
    } else if (a == "--feature" && i + 1 < argc) {
      features.emplace_back(argv[++i]);
    } else if (a == "--no-compositing") {
      compositing = false;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--size WxH] [--feature NAME | --feature -NAME]... [--no-compositing]\n",
                   argv[0]);
      return 2;
    }
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "web floor");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  k7::platform::gtk::make_transparent(window);  // as the overlay's window
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (!compositing)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  for (const std::string& f : features) {
    if (!set_feature(settings, f)) {
      std::fprintf(stderr, "web_floor: WebKit has no feature %s\n", f.c_str());
      return 2;
    }
  }
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, kPage, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
