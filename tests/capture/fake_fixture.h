#pragma once
// A fake desktop with its capture service and grabber, and helpers to make and wait for frames.
#include <chrono>
#include <cstdint>
#include <thread>

#include "capture/capture.h"
#include "image/image.h"
#include "platform/fake/fake_desktop.h"

namespace k7::capture::testing {

using namespace std::chrono_literals;
using platform::fake::FakeWindow;

// A width x height image whose every pixel differs from its neighbours and from other seeds' pixels.
inline image::Rgba8 pattern(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
  image::Rgba8 img(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = img.at(x, y);
      p[0] = std::uint8_t(x * 7 + seed);
      p[1] = std::uint8_t(y * 13 + seed);
      p[2] = std::uint8_t(x ^ y ^ seed);
      p[3] = 255;
    }
  }
  return img;
}

struct FakePlatform {
  platform::fake::FakeDesktop desktop;
  platform::fake::FakeCaptureService service{desktop};
  platform::fake::FakeWindowGrabber grabber{desktop};
  Backend backend{desktop, service, grabber, 300ms};

  platform::WindowId add_game(std::string title = "Kharos VII", image::Rgba8 content = pattern(6, 4, 1)) {
    return desktop.add_window(platform::fake::framed_window(std::move(title), {100, 200}, std::move(content)));
  }
};

// Polls `done` until it holds or two seconds pass.
template <class F>
bool eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

}  // namespace k7::capture::testing
