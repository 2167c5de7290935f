/*
 * Loads one class's builds file through the shared JSON loader, naming it "builds" in errors.
 */
#include "paragon/builds.h"

#include "paragon/text_file.h"

namespace k7::paragon {

Result<std::vector<WarlockBuild>> load_builds(std::string_view path) {
  return load_json_file<std::vector<WarlockBuild>>(path, "builds");
}

}  // namespace k7::paragon
