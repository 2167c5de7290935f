#pragma once
// Reading a data file whole: the program's inputs (catalogs, builds, manifests, templates, learned anchors,
// the alignment store) are paths that a user or another program chose, so a path that names a FIFO, a device
// or an endless file must fail at once instead of blocking the command or filling memory.
#include <cstddef>
#include <filesystem>
#include <string>

#include "util/result.h"

namespace k7::platform {

// The whole content of the regular file at `path` (a link is followed to what it names), at most `max_bytes`
// long. The file is opened without waiting (a FIFO or a device never blocks the open) and must be a regular
// file; reading stops one byte past `max_bytes`, so a file that grows while it is read fails too. Errors, the
// bare cause: the system's text ("No such file or directory", "Is a directory" for a folder), "not a regular
// file", or "larger than {max_bytes} bytes".
Result<std::string> read_data_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace k7::platform
