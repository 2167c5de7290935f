#pragma once
#include <span>

#include "app/command.h"

namespace k7::app {

// Every command the front end may call, by exact name.
std::span<const CommandEntry> command_table();

}  // namespace k7::app
