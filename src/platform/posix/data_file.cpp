#include "platform/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace k7::platform {
namespace {

// Why a file of this kind is not read: a folder gets the system's own text, as an open for reading would.
Status regular_file(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return fail_text(std::strerror(EISDIR));
  return fail_text("not a regular file");
}

std::unexpected<std::string> too_large(std::size_t max_bytes) {
  return fail("larger than {} bytes", max_bytes);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::string> read_data_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Looked at before it is opened: opening a device can act on it (a terminal, a tape, a watchdog).
  struct stat named {};
  if (stat(path.c_str(), &named) != 0) return fail_text(std::strerror(errno));
  K7_TRY(regular_file(named.st_mode));
  // O_NONBLOCK: should a FIFO take the name in between, its open returns at once; it is refused below.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail_text(std::strerror(errno));
  Descriptor file(fd);
  struct stat opened {};
  if (fstat(fd, &opened) != 0) return fail_text(std::strerror(errno));
  K7_TRY(regular_file(opened.st_mode));
  if (std::uint64_t(opened.st_size) > max_bytes) return too_large(max_bytes);

  // The size is only a hint (the file may change while it is read): read until the end, one byte past the
  // bound.
  std::string bytes(std::size_t(opened.st_size) + 1, '\0');
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (done > max_bytes) return too_large(max_bytes);
      bytes.resize(std::min(max_bytes + 1, std::max<std::size_t>(2 * done, 1 << 16)));
    }
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_text(std::strerror(errno));
    if (n == 0) break;
    done += std::size_t(n);
  }
  if (done > max_bytes) return too_large(max_bytes);
  bytes.resize(done);
  return bytes;
}

}  // namespace k7::platform
