/*
 * Drives the k7-sim process from a test and reads its answers back. SimDriver writes commands to
 * the simulator's script pipe, and `next` reads output lines until one parses as a status line.
 * `parse_status` and `words_of` turn such a line into a head, free text and key=value fields,
 * which `number` and `window` then read. `current_marker` and `current_markers` find the route's
 * current marker on a screenshot from the pixels of its fill colour.
 */
#include "sim/sim_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace k7::sim_test {
using x11_test::time_left;

// Skips `index` commas and parses the number after them. For "3.5,-2" with index 1 it starts at
// offset 4 and gives -2. It returns NaN if the key is missing, there are too few commas, or no
// number starts there.
double StatusLine::number(const std::string& key, std::size_t index) const {
  const auto it = fields.find(key);
  if (it == fields.end()) return NAN;
  std::size_t at = 0;
  for (std::size_t i = 0; i < index; ++i) {
    at = it->second.find(',', at);
    if (at == std::string::npos) return NAN;
    ++at;
  }
  char* end = nullptr;
  const double v = std::strtod(it->second.c_str() + at, &end);
  return end == it->second.c_str() + at ? NAN : v;
}

unsigned long StatusLine::window() const {
  const auto it = fields.find("window");
  // The value is read as hexadecimal, and a missing key gives 0.
  return it == fields.end() ? 0 : std::strtoul(it->second.c_str(), nullptr, 16);
}

StatusLine words_of(const std::string& words, char separator, bool keyed) {
  StatusLine s;
  // Using `<=` lets a final empty word after a trailing separator be visited; empty words are then
  // dropped. A non-keyed word joins the text wherever it stands, even after key=value words.
  for (std::size_t at = 0; at <= words.size();) {
    const std::size_t end = std::min(words.find(separator, at), words.size());
    const std::string word = words.substr(at, end - at);
    const std::size_t eq = word.find('=');
    if (keyed && eq != std::string::npos) {
      s.fields[word.substr(0, eq)] = word.substr(eq + 1);
    } else if (!word.empty()) {
      s.text += (s.text.empty() ? "" : " ") + word;
    }
    at = end + 1;
  }
  return s;
}

std::optional<StatusLine> parse_status(const std::string& line) {
  const std::size_t space = line.find(' ');
  const std::string head = line.substr(0, space);
  // Any line whose first word is none of these gives nullopt, which is how `next` skips trace and
  // other output.
  if (head != "ok" && head != "ready" && head != "error") return std::nullopt;
  StatusLine s = words_of(space == std::string::npos ? std::string() : line.substr(space + 1), ' ',
                          head != "error");
  s.head = head;
  return s;
}

namespace {
constexpr int kFill[3] = {0xf4, 0xd3, 0x5e};  // the current marker's fill
constexpr std::size_t kLeastFill = 230;       // pixels of the fill: a third of its 30-pixel disc

constexpr double kSettlingOpacity = 0.55;      // of the route while it settles on a board

bool is_fill(const image::Rgb8& shot, int x, int y) {
  const std::uint8_t* p = shot.at(std::uint32_t(x), std::uint32_t(y));
  // Each channel may be off by up to 4.
  return std::abs(p[0] - kFill[0]) <= 4 && std::abs(p[1] - kFill[1]) <= 4 && std::abs(p[2] - kFill[2]) <= 4;
}

// The fill at the settling route's opacity over the pixel beneath.
bool is_settling_fill(const image::Rgb8& shot, int x, int y, const Beneath& beneath) {
  // Translates screen coordinates into the picture beneath; a pixel outside that picture never
  // counts.
  const int bx = x - beneath.x, by = y - beneath.y;
  if (bx < 0 || by < 0 || bx >= int(beneath.picture.width) || by >= int(beneath.picture.height)) return false;
  const std::uint8_t* p = shot.at(std::uint32_t(x), std::uint32_t(y));
  const std::uint8_t* under = beneath.picture.at(std::uint32_t(bx), std::uint32_t(by));
  for (int c = 0; c < 3; ++c)
    if (std::abs(p[c] - (kSettlingOpacity * kFill[c] + (1 - kSettlingOpacity) * under[c])) > 6) return false;
  return true;
}
}  // namespace

std::optional<std::array<double, 2>> current_marker(const image::Rgb8& shot, double x, double y, double radius,
                                                    const Beneath* settling_over) {
  double sx = 0, sy = 0;
  std::size_t n = 0;
  // Searches a clamped square, not a disc, and returns the centroid of every matching pixel in it.
  const int x0 = std::max(0, int(x - radius)), x1 = std::min(int(shot.width) - 1, int(x + radius));
  const int y0 = std::max(0, int(y - radius)), y1 = std::min(int(shot.height) - 1, int(y + radius));
  for (int py = y0; py <= y1; ++py)
    for (int px = x0; px <= x1; ++px)
      if (is_fill(shot, px, py) || (settling_over && is_settling_fill(shot, px, py, *settling_over)))
        sx += px, sy += py, ++n;
  if (n < kLeastFill) return std::nullopt;
  return std::array{sx / double(n), sy / double(n)};
}

std::vector<std::array<double, 2>> current_markers(const image::Rgb8& shot, int x0, int y0, int x1, int y1) {
  x0 = std::max(0, x0), y0 = std::max(0, y0);
  x1 = std::min(int(shot.width) - 1, x1), y1 = std::min(int(shot.height) - 1, y1);
  std::vector<std::array<double, 2>> out;
  if (x1 < x0 || y1 < y0) return out;
  const int w = x1 - x0 + 1, h = y1 - y0 + 1;
  std::vector<std::uint8_t> seen(std::size_t(w) * std::size_t(h), 0);
  std::vector<std::array<int, 2>> stack;
  for (int sy = y0; sy <= y1; ++sy)
    for (int sx = x0; sx <= x1; ++sx) {
      // `seen` is indexed relative to the rectangle's top-left corner, so it covers only the
      // clamped rectangle.
      if (seen[std::size_t(sy - y0) * w + (sx - x0)] || !is_fill(shot, sx, sy)) continue;
      // One patch of the fill colour (8-connected).
      double cx = 0, cy = 0;
      std::size_t n = 0;
      int left = sx, right = sx, top = sy, bottom = sy;
      // An explicit-stack flood fill: a patch is cut off at the rectangle's edge.
      stack.assign(1, {sx, sy});
      seen[std::size_t(sy - y0) * w + (sx - x0)] = 1;
      while (!stack.empty()) {
        const auto [px, py] = stack.back();
        stack.pop_back();
        cx += px, cy += py, ++n;
        left = std::min(left, px), right = std::max(right, px), top = std::min(top, py),
        bottom = std::max(bottom, py);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int qx = px + dx, qy = py + dy;
            if (qx < x0 || qx > x1 || qy < y0 || qy > y1) continue;
            std::uint8_t& mark = seen[std::size_t(qy - y0) * w + (qx - x0)];
            if (mark || !is_fill(shot, qx, qy)) continue;
            mark = 1;
            stack.push_back({qx, qy});
          }
      }
      // A patch must have at least 230 pixels and a bounding box under 34 pixels each way.
      if (n >= kLeastFill && right - left < 34 && bottom - top < 34)
        out.push_back({cx / double(n), cy / double(n)});
    }
  return out;
}

SimDriver::SimDriver(const std::string& binary, const std::string& display,
                     const std::vector<std::string>& args)
    : process_(
          [&] {
            // The script comes on standard input (`-`), and the caller's arguments follow.
            std::vector<std::string> argv{binary, "--script", "-"};
            argv.insert(argv.end(), args.begin(), args.end());
            return argv;
          }(),
          {"DISPLAY=" + display}) {}

StatusLine SimDriver::next(milliseconds timeout) {
  // One deadline covers every read, so skipped non-status lines use up the same timeout.
  const auto end = Clock::now() + timeout;
  while (true) {
    const auto line = process_.read_line(time_left(end));
    if (!line) throw std::runtime_error("k7-sim gave no status line in time");
    if (auto s = parse_status(*line)) return *s;
  }
}

StatusLine SimDriver::ready(milliseconds timeout) {
  StatusLine s = next(timeout);
  // The first status line must be the ready one; anything else throws.
  if (s.head != "ready")
    throw std::runtime_error("k7-sim: expected the ready line, got " + s.head + " " + s.text);
  return s;
}

StatusLine SimDriver::send(const std::string& command, milliseconds timeout) {
  // If an earlier posted command's status line was never read, `next` returns that one instead.
  post(command);
  return next(timeout);
}

}  // namespace k7::sim_test
