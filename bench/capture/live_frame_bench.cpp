// One live frame hand-over at 1920 x 2064 under Xvfb: the capture thread's copy out of the window's pixmap into
// the latest-frame slot, the take of the newest frame (shared, not copied), and the whole way from new window
// content to a taken frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "capture/live_capture.h"
#include "capture/x11_harness.h"
#include "platform/x11/x11_platform.h"
#include "platform/x11/x11_support.h"

namespace {

using namespace k7;
namespace x11 = platform::x11;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 2064;

image::Rgba8 content() {
  image::Rgba8 img(kWidth, kHeight);
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = std::uint8_t(i * 31 + i / 4096);
  for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
  return img;
}

// The server, the game window and the platform objects, shared by every benchmark.
struct Scene {
  std::unique_ptr<x11_testing::Xvfb> xvfb;
  std::unique_ptr<x11_testing::TestWindow> window;
  std::optional<x11::Connection> connection;
  std::optional<x11::X11WindowSystem> windows;
  std::optional<x11::X11WindowGrabber> grabber;
  std::optional<x11::X11CaptureService> service;
  std::optional<capture::Backend> backend;

  static Scene& get() {
    static Scene scene;
    return scene;
  }

 private:
  Scene() {
    xvfb = std::move(x11_testing::Xvfb::start().value());
    window = std::make_unique<x11_testing::TestWindow>(xvfb->display(), content());
    connection.emplace(std::move(x11::Connection::open(xvfb->display()).value()));
    windows.emplace(*connection);
    grabber.emplace(*connection);
    service.emplace(connection->name());
    backend.emplace(capture::Backend{*windows, *service, *grabber});
  }
};

// A frame of the window's named pixmap, read as the capture thread reads it.
class PixmapFrame final : public platform::CaptureFrame {
 public:
  PixmapFrame(x11::DrawableReader& reader, Pixmap pixmap) : reader_(reader), pixmap_(pixmap) {}
  std::uint32_t width() const override { return kWidth; }
  std::uint32_t height() const override { return kHeight; }
  k7::Status read_pixels(std::vector<std::uint8_t>& out) override {
    return reader_.read(pixmap_, 0, 0, kWidth, kHeight, out);
  }

 private:
  x11::DrawableReader& reader_;
  Pixmap pixmap_;
};

// XShmGetImage of the composited pixmap, conversion to RGBA, swap into the slot: the capture thread's work per frame.
void BM_CaptureThreadCopy(benchmark::State& state) {
  Scene& scene = Scene::get();
  Display* d = x11::open_trapped_display(scene.xvfb->display()).value();
  const Window w = Window(scene.window->id());
  XWindowAttributes a{};
  XGetWindowAttributes(d, w, &a);
  XCompositeRedirectWindow(d, w, CompositeRedirectAutomatic);
  const Pixmap pixmap = XCompositeNameWindowPixmap(d, w);
  {
    x11::DrawableReader reader(d, a.visual, a.depth);
    PixmapFrame frame(reader, pixmap);
    const auto slot = std::make_shared<capture::LiveFrameSlot>();  // as a session holds it
    std::vector<std::uint8_t> spare;
    for (auto _ : state) {
      if (!capture::on_live_frame(*slot, frame, spare, "XComposite")) state.SkipWithError("read failed");
    }
    std::lock_guard lock(slot->mutex);
    if (!slot->frame || slot->frame->pixels != content().pixels) state.SkipWithError("wrong pixels");
  }
  XFreePixmap(d, pixmap);
  XCompositeUnredirectWindow(d, w, CompositeRedirectAutomatic);
  x11::close_trapped_display(d);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_CaptureThreadCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// take_latest_live_frame from a running session: the frame shared under the slot lock (no pixels are copied)
// and the client-area lookup.
void BM_TakeLatestLiveFrame(benchmark::State& state) {
  Scene& scene = Scene::get();
  auto session = capture::start_live_capture(*scene.backend);
  if (!session) {
    state.SkipWithError(session.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto frame = capture::take_latest_live_frame(*session, *scene.backend);
    if (!frame) state.SkipWithError(frame.error().c_str());
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_TakeLatestLiveFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// From new window content (one pixel drawn) to a taken frame that shows it: damage, capture-thread copy, take.
void BM_LiveHandOverLatency(benchmark::State& state) {
  Scene& scene = Scene::get();
  auto session = capture::start_live_capture(*scene.backend);
  if (!session) {
    state.SkipWithError(session.error().c_str());
    return;
  }
  std::uint32_t value = 0;
  for (auto _ : state) {
    value = (value + 1) & 0xFF;
    scene.window->poke(0, 0, value << 16);  // red channel
    for (;;) {
      auto frame = capture::take_latest_live_frame(*session, *scene.backend);
      if (frame && frame->image->pixels[0] == value) break;
    }
  }
}
BENCHMARK(BM_LiveHandOverLatency)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
