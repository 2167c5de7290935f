#pragma once
// An exclusive advisory lock between processes, for a read-modify-write of a file that several programs
// update (the alignment store: the overlay, a second overlay, k7-cmd).
#include <cstdint>
#include <filesystem>

#include "util/result.h"

namespace k7::platform {

// Held from `acquire` until destroyed (or moved from). Only programs that take the same lock wait for each
// other: readers that do not lock are not stopped, so what is guarded must be replaced atomically for them.
class FileLock {
 public:
  // Waits until this process holds the lock on the lock file `path`, which is created (only this user may
  // open it) when missing. The lock file must be a regular file: a link planted under its name is not
  // followed. A holder that ends or crashes lets go of it. Error: the system's text.
  static Result<FileLock> acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // a file descriptor, or a Windows HANDLE
};

}  // namespace k7::platform
