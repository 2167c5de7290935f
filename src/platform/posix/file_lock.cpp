#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace k7::platform {

// flock, not fcntl's record locks: an flock belongs to the open file, so it holds until this object closes
// it, whereas a record lock belongs to the process and is dropped when any of its descriptors of the file is
// closed.
Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  // O_NOFOLLOW: a link planted under the name fails (ELOOP) instead of creating or locking what it names.
  // O_NONBLOCK: a FIFO under the name opens at once and is refused below.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return fail_text(std::strerror(errno));
  FileLock lock(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail_text(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail_text("not a regular file");
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return fail_text(std::strerror(errno));
  }
  return lock;
}

FileLock::~FileLock() {
  if (handle_ != kNone)
    close(int(handle_));  // closing the last descriptor of the open file releases the lock
}

}  // namespace k7::platform
