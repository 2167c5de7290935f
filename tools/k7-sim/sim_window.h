#pragma once
// The simulated game's top-level X window: its title and identity properties, and frames put into its client
// area through a shared-memory image (a plain image when the server has no MIT-SHM).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "image/image.h"
#include "sim_glows.h"
#include "util/result.h"

typedef struct _XDisplay Display;
typedef struct _XImage XImage;

namespace k7::sim {

struct WindowSetup {
  std::string title;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::array<int, 2>> position;
};

class SimWindow {
 public:
  // Creates and maps the window. Fails when the screen's visual is not a 32-bit-per-pixel TrueColor one.
  static Result<std::unique_ptr<SimWindow>> open(Display* display, const WindowSetup& want);
  ~SimWindow();  // destroys the window
  SimWindow(const SimWindow&) = delete;
  SimWindow& operator=(const SimWindow&) = delete;

  unsigned long id() const { return window_; }              // the X window
  unsigned long delete_atom() const { return wm_delete_; }  // WM_DELETE_WINDOW

  // Draws the frame at the client area's top-left corner and waits until the server has taken it.
  void present(const image::Rgba8& frame);
  // The same for the given areas of a frame that equals the last one presented elsewhere.
  void present(const image::Rgba8& frame, const std::vector<Area>& areas);

 private:
  struct Shm;
  SimWindow(Display* display, unsigned long window, unsigned long wm_delete, int depth);
  void make_image(std::uint32_t width, std::uint32_t height);
  void drop_image();
  void put(const image::Rgba8& frame, const Area& area);  // into the image and on to the window

  Display* display_;
  unsigned long window_;
  unsigned long wm_delete_;
  int depth_;
  XImage* image_ = nullptr;
  std::unique_ptr<Shm> shm_;  // the shared segment of the image, when the server shares one
};

}  // namespace k7::sim
