#pragma once
// Hands links and folders to the desktop's default handler (xdg-open, started without a shell).
#include <string_view>

#include "util/result.h"

namespace k7::platform::gtk {

// True for the links the opener hands on: http, https, mailto and tel, with no space or control character.
bool is_openable_url(std::string_view url);

Status open_url(std::string_view url);
// Opens the folder that holds `path` (an absolute path to an existing file or folder).
Status reveal_item_in_dir(std::string_view path);

}  // namespace k7::platform::gtk
