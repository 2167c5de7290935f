#pragma once
// A value behind its own mutex. Every access goes through a guard, so no lock ever covers two slots by accident.
#include <mutex>
#include <utility>

namespace k7 {

template <class T>
class Slot {
 public:
  class Guard {
   public:
    T& operator*() { return *value_; }
    T* operator->() { return value_; }

   private:
    friend class Slot;
    Guard(std::mutex& m, T& v) : lock_(m), value_(&v) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Slot() = default;
  explicit Slot(T initial) : value_(std::move(initial)) {}

  Guard lock() { return Guard(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace k7
