/*
 * Builds without the X11 layer always get the empty fake desktop.
 */
#include "headless_desktop.h"

namespace k7::tools {

std::unique_ptr<HeadlessDesktop> make_headless_desktop() { return make_empty_desktop(); }

}  // namespace k7::tools
