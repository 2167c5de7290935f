/*
 * Starts the overlay with its embedded front-end assets and default options.
 */
#include "bin/k7-overlay/overlay_app.h"

k7::platform::gtk::EmbeddedAssets k7_overlay_assets();

int main() {
  k7::overlay::run({.assets = k7_overlay_assets()});
}
