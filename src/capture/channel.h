#pragma once
// A one-result hand-over from a producer thread to a waiting consumer.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace k7::capture {

enum class ReceiveFailure {
  timed_out,      // nothing arrived before the deadline
  disconnected,   // nothing arrived and the sending side is gone
};

template <class T>
class OneShotChannel {
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    bool sender_gone = false;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) = delete;
    ~Sender() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->sender_gone = true;
      }
      state_->changed.notify_all();
    }
    // Hands `value` over unless a value was handed over before (the first one is kept).
    void send(T value) {
      {
        std::lock_guard lock(state_->mutex);
        if (state_->value) return;
        state_->value.emplace(std::move(value));
      }
      state_->changed.notify_all();
    }

   private:
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::expected<T, ReceiveFailure> receive_until(std::chrono::steady_clock::time_point deadline) {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait_until(lock, deadline, [&] { return state_->value || state_->sender_gone; });
      if (state_->value) return std::move(*state_->value);
      if (state_->sender_gone) return std::unexpected(ReceiveFailure::disconnected);
      return std::unexpected(ReceiveFailure::timed_out);
    }

   private:
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace k7::capture
