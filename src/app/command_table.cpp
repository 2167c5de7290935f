#include "app/command_table.h"

#include <array>

#include "app/basic_commands.h"

namespace k7::app {

std::span<const CommandEntry> command_table() {
  static constexpr std::array kTable{
      CommandEntry{"get_data_paths", &get_data_paths_command},
      CommandEntry{"cursor_position", &cursor_position_command},
      CommandEntry{"quit_app", &quit_app_command},
  };
  return kTable;
}

}  // namespace k7::app
