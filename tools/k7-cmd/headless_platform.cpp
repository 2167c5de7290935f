/*
 * Builds the platform of a headless run from the headless desktop and an application control that
 * records a requested exit instead of ending the process. The Services bundle is filled from those
 * objects' facilities; callers query take_unreachable_use and exit_requested after commands.
 */
#include "headless_platform.h"

#include <filesystem>
#include <system_error>

#include "app/learned_anchors_setup.h"
#include "headless_desktop.h"
#include "platform/posix/app_paths.h"

namespace k7::tools {

namespace {

class HeadlessApp : public platform::AppControl {
 public:
  // Only records the code; exit_requested reports it and the caller decides when to stop.
  bool request_exit(int code) override {
    exit_code = code;
    return true;
  }
  [[noreturn]] void exit_now(int code) override { std::exit(code); }
  Result<std::filesystem::path> app_data_dir() override { return platform::posix::app_data_dir(K7_APP_IDENTIFIER); }
  std::optional<int> exit_code;
};

}  // namespace

struct HeadlessPlatform::Impl {
  std::unique_ptr<HeadlessDesktop> desktop = make_headless_desktop();
  HeadlessApp app;
};

// impl_ is declared before services_, so the desktop and app exist before Services is built from
// their facilities.
HeadlessPlatform::HeadlessPlatform()
    : impl_(std::make_unique<Impl>()),
      services_(new platform::Services{impl_->desktop->cursor(), impl_->app, impl_->desktop->windows(),
                                       impl_->desktop->capture(), impl_->desktop->grabber()}) {}

HeadlessPlatform::~HeadlessPlatform() = default;

void HeadlessPlatform::set_up(app::AppState& state) { app::store_learned_anchors_dir(state, impl_->app); }

std::optional<std::string> HeadlessPlatform::take_unreachable_use() {
  return impl_->desktop->take_unreachable_use();
}

std::optional<int> HeadlessPlatform::exit_requested() const { return impl_->app.exit_code; }

}  // namespace k7::tools
