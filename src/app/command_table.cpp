/*
 * Builds the fixed table that `dispatch_command` searches by exact name, pairing each command name
 * with its body function.
 */
#include "app/command_table.h"

#include <array>

#include "app/alignment_store.h"
#include "app/auto_detect.h"
#include "app/basic_commands.h"
#include "app/calibration_command.h"
#include "app/capture_commands.h"
#include "app/chrome_commands.h"
#include "app/paragon_commands.h"
#include "app/tracked_identification.h"

namespace k7::app {

std::span<const CommandEntry> command_table() {
  // A static constexpr array lives for the whole program, so the span handed out never dangles.
  // Dispatch scans it in order and takes the first match, so a duplicated name would leave its
  // later entry unreachable.
  static constexpr std::array kTable{
      CommandEntry{"get_data_paths", &get_data_paths_command},
      CommandEntry{"load_alignment", &load_alignment_command},
      CommandEntry{"save_alignment", &save_alignment_command},
      CommandEntry{"load_chrome_manifest", &load_chrome_manifest_command},
      CommandEntry{"detect_live", &detect_live_command},
      CommandEntry{"detect_from_file", &detect_from_file_command},
      CommandEntry{"detect_live_auto", &detect_live_auto_command},
      CommandEntry{"snap_overlay_to_k7", &snap_overlay_to_k7_command},
      CommandEntry{"calibrate_board_anchor", &calibrate_board_anchor_command},
      CommandEntry{"identify_tracked_board", &identify_tracked_board_command},
      CommandEntry{"list_paragon_builds", &list_paragon_builds_command},
      CommandEntry{"project_paragon_build", &project_paragon_build_command},
      CommandEntry{"project_first_paragon_build", &project_first_paragon_build_command},
      CommandEntry{"load_paragon_positions", &load_paragon_positions_command},
      CommandEntry{"cursor_position", &cursor_position_command},
      CommandEntry{"capture_to_file", &capture_to_file_command},
      CommandEntry{"quit_app", &quit_app_command},
  };
  // The array converts implicitly to a span over all its entries.
  return kTable;
}

}  // namespace k7::app
