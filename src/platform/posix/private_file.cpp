/*
 * Replaces a file by writing a hidden, uniquely named sibling made by mkostemp, syncing it to the
 * disk and renaming it over the target. Also finds the temporary folder from the environment.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace k7::platform {

Status write_file_privately(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::string name(".");
  // For "/data/store.json" the template is "/data/.store.json.XXXXXX"; mkostemp rewrites the X's
  // in place, so temporary has to stay a mutable string.
  name.append(path.filename().string()).append(".XXXXXX");
  std::string temporary = (path.parent_path() / name).string();
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
  if (fd < 0) return fail_text(std::strerror(errno));
  // Used only while fd is still open: it closes the descriptor and removes the partial file before
  // reporting the error.
  auto give_up = [&](int error) {
    close(fd);
    unlink(temporary.c_str());
    return fail_text(std::strerror(error));
  };
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return give_up(errno);
    done += std::size_t(n);
  }
  // On the disk before it takes the name: renamed first, a crash could leave the name on an empty file.
  if (fsync(fd) != 0) return give_up(errno);
  // Once close has been called the descriptor is gone whether or not it failed, so only the unlink
  // is left to do.
  if (close(fd) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    return fail_text(std::strerror(error));
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    return fail_text(std::strerror(error));
  }
  return {};
}

std::expected<std::filesystem::path, TemporaryFolderError> temporary_folder() {
  std::filesystem::path folder = "/tmp";
  // The first variable that is set wins, even when it does not name a folder; that case is then
  // reported below instead of falling through to the next variable.
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    if (const char* value = ::getenv(name)) {
      folder = value;
      break;
    }
  }
  std::error_code ec;
  const bool is_folder = std::filesystem::is_directory(folder, ec);
  if (ec) return std::unexpected(TemporaryFolderError{folder, ec.message()});
  // A path that exists but is not a folder is reported with the system's ENOTDIR text.
  if (!is_folder) return std::unexpected(TemporaryFolderError{folder, std::strerror(ENOTDIR)});
  return folder;
}

}  // namespace k7::platform
