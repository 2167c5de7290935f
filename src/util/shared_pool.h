#pragma once
// Working storage shared by every thread: a caller takes an object for as long as it needs it and gives it
// back, so that storage sized by earlier calls is reused whichever thread calls next, and there are never
// more objects than callers that held one at the same time (unlike storage kept per thread, which grows with
// the number of threads that ever ran the work).
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace k7 {

template <class T>
class SharedPool {
 public:
  // An object taken from the pool, given back when the lease ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept : pool_(other.pool_), object_(std::move(other.object_)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (object_) pool_->give_back(std::move(object_));
    }
    T& operator*() const { return *object_; }
    T* operator->() const { return object_.get(); }

   private:
    friend class SharedPool;
    Lease(SharedPool& pool, std::unique_ptr<T> object) : pool_(&pool), object_(std::move(object)) {}
    SharedPool* pool_;
    std::unique_ptr<T> object_;
  };

  // The object given back last, or a new one when all are taken.
  Lease take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<T> object = std::move(idle_.back());
        idle_.pop_back();
        return Lease(*this, std::move(object));
      }
      ++made_;
    }
    return Lease(*this, std::make_unique<T>());
  }

  // How many objects the pool has made.
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return made_;
  }

 private:
  void give_back(std::unique_ptr<T> object) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(object));
  }

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<T>> idle_;
  std::size_t made_ = 0;
};

}  // namespace k7
