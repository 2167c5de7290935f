/*
 * Loads one class's catalog through the shared JSON loader, naming it "paragon catalog" in errors.
 */
#include "paragon/catalog.h"

#include "paragon/text_file.h"

namespace k7::paragon {

Result<ParagonCatalog> load_paragon_catalog(std::string_view path) {
  return load_json_file<ParagonCatalog>(path, "paragon catalog");
}

}  // namespace k7::paragon
