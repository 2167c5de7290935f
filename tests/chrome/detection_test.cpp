#include <cmath>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "chrome/detection.h"
#include "chrome/fit.h"
#include "chrome/learned_anchors.h"
#include "image/resize.h"
#include "scene/scene.h"

namespace k7::chrome {
namespace {

const PreparedChromeManifest& sample(const char* name) {
  static std::map<std::string, PreparedChromeManifest> loaded;
  auto it = loaded.find(name);
  if (it == loaded.end()) {
    auto m = read_chrome_manifest(std::filesystem::path(K7_SOURCE_DIR) / "data/k7-chrome" / name);
    EXPECT_TRUE(m.has_value()) << m.error();
    it = loaded.emplace(name, m ? std::move(*m) : PreparedChromeManifest{}).first;
  }
  return it->second;
}

// Every landmark of the detection is visible on the scene and found confidently within 1 pixel of its true centre.
void expect_all_found(const scene::Scene& s, const ChromeDetection& d, const std::string& what) {
  ASSERT_FALSE(d.matches.empty());
  for (const ChromeLandmarkMatch& m : d.matches) {
    const scene::LandmarkTruth* t = s.find(m.name);
    ASSERT_TRUE(t && t->visible) << what << ": " << m.name;
    EXPECT_TRUE(m.is_confident) << what << ": " << m.name << " confidence " << m.confidence;
    EXPECT_LE(std::abs(m.matched_center.x - t->center_x), 1.0) << what << ": " << m.name;
    EXPECT_LE(std::abs(m.matched_center.y - t->center_y), 1.0) << what << ": " << m.name;
  }
}

scene::SceneSetup scene_setup(std::uint32_t w, std::uint32_t h) {
  scene::SceneSetup s;
  s.width = w;
  s.height = h;
  return s;
}

TEST(SampleDetection, FindsEveryLandmarkAtItsTrueCentre) {
  struct Case {
    const char* what;
    const char* manifest;
    scene::SceneSetup scene_setup;
  };
  scene::SceneSetup letterbox = scene_setup(1920, 2400), noisy = scene_setup(1920, 2064);
  letterbox.bar_top = letterbox.bar_bottom = 168;
  noisy.noise = 8;
  const Case cases[] = {
      {"manifest size", "1920x2064-paragon", scene_setup(1920, 2064)},
      {"half size", "1920x2064-paragon", scene_setup(960, 1032)},
      {"letterbox bars", "1920x2064-paragon", letterbox},
      {"noise", "1920x2064-paragon", noisy},
      {"other manifest", "2560x1440-paragon", scene_setup(2560, 1440)},
  };
  for (const Case& c : cases) {
    PreparedChromeManifest m = sample(c.manifest);
    const scene::Scene s = scene::render_scene(c.scene_setup);
    const ChromeDetection d = detect_chrome_landmarks(m, s.frame);
    EXPECT_EQ(d.frame_width, c.scene_setup.width);
    EXPECT_EQ(d.frame_height, c.scene_setup.height);
    expect_all_found(s, d, c.what);
    EXPECT_EQ(fit_canvas_transform(d).anchor_count, 2u) << c.what;
  }
}

TEST(SampleDetection, BoardLockedLandmarksFollowPanAndZoom) {
  struct Case {
    double pan_x, pan_y, zoom;
  };
  const Case cases[] = {{0, 0, 0.6},     {0, 0, 0.76},   {0, 0, 1.12},   {0, 0, 1.8},
                        {600, 0, 1.3},   {-600, 0, 1.3}, {0, 600, 1.3},  {0, -600, 1.3}, {-600, 600, 1}};
  for (const Case& c : cases) {
    scene::SceneSetup sp = scene_setup(1920, 2064);
    sp.board = {c.pan_x, c.pan_y, c.zoom};
    PreparedChromeManifest m = sample("1920x2064-paragon");
    const scene::Scene s = scene::render_scene(sp);
    const ChromeDetection d = detect_chrome_landmarks(m, s.frame);
    const std::string what = "pan " + std::to_string(c.pan_x) + "," + std::to_string(c.pan_y) + " zoom " + std::to_string(c.zoom);
    expect_all_found(s, d, what);
    // The fitted pan carries the board's rest hub onto its hub on this frame.
    const BoardPan pan = fit_board_pan(d);
    EXPECT_EQ(pan.anchor_count, 2u) << what;
    EXPECT_NEAR(pan.scale, c.zoom, 0.015 * c.zoom) << what;
    EXPECT_NEAR(pan.scale * s.board->rest_hub_x + pan.translate_x, s.board->hub_x, 1.5) << what;
    EXPECT_NEAR(pan.scale * s.board->rest_hub_y + pan.translate_y, s.board->hub_y, 1.5) << what;
  }
}

TEST(SampleDetection, AbsentLandmarksAreNotReportedAsFound) {
  scene::SceneSetup skill = scene_setup(1920, 2064);
  skill.screen = scene::Screen::skill_tree;
  PreparedChromeManifest m = sample("1920x2064-paragon");
  const ChromeDetection d = detect_chrome_landmarks(m, scene::render_scene(skill).frame);
  ASSERT_EQ(d.matches.size(), 4u);
  EXPECT_TRUE(d.matches[0].is_confident);   // paragon-tab is on both screens
  EXPECT_FALSE(d.matches[1].is_confident);  // paragon-points
  for (const ChromeLandmarkMatch& b : {d.matches[2], d.matches[3]}) {
    EXPECT_EQ(b.matched_center, (Point{-1, -1})) << b.name;
    EXPECT_EQ(b.matched_top_left, (Point{-1, -1})) << b.name;
    EXPECT_EQ(b.confidence, 0.0f) << b.name;
    EXPECT_FALSE(b.is_confident) << b.name;
  }
  EXPECT_EQ(d.matches[2].expected_center, (Point{1170, 1114}));

  for (const char* hidden : {"paragon-points", "glyph-socket", "board-anchor-center"}) {
    scene::SceneSetup sp = scene_setup(1920, 2064);
    sp.hidden = {hidden};
    PreparedChromeManifest fresh = sample("1920x2064-paragon");
    for (const ChromeLandmarkMatch& x : detect_chrome_landmarks(fresh, scene::render_scene(sp).frame).matches)
      EXPECT_EQ(x.is_confident, x.name != hidden) << hidden << ": " << x.name << " " << x.confidence;
  }
}

// ---- the remembered-centre search, on a frame drawn by hand --------------------------------------------------------

constexpr std::uint32_t kBlob = 24;

double blob(double u, double v) { return std::max(0.0, 1 - (u * u + v * v) / 144); }

// An RGB frame with orange shapes: value(u, v) in [0, 1] around each centre gives orange (min(R, G) - B) 200 * value.
image::Rgb8 orange_frame(std::uint32_t size, const std::vector<std::pair<Point, double (*)(double, double)>>& shapes) {
  image::Rgb8 f(size, size);
  for (std::uint32_t y = 0; y < size; ++y)
    for (std::uint32_t x = 0; x < size; ++x) {
      double v = 0;
      for (const auto& [c, shape] : shapes) v = std::max(v, shape(x + 0.5 - c.x, y + 0.5 - c.y));
      std::uint8_t* p = f.at(x, y);
      p[0] = p[1] = std::uint8_t(30 + 200 * v), p[2] = 30;
    }
  return f;
}

PreparedChromeManifest blob_manifest(std::uint32_t size) {
  PreparedLandmark l;
  l.name = "socket";
  l.kind = LandmarkKind::board_locked;
  l.screen = LandmarkScreen::paragon;
  l.templ = image::orange_feature_map(orange_frame(kBlob, {{{12, 12}, &blob}}));
  l.template_size = {kBlob, kBlob};
  l.expected_center = {100, 100};
  l.expected_top_left = {88, 88};
  PreparedChromeManifest m;
  m.landmarks.push_back(std::move(l));
  m.resolution = {size, size};
  return m;
}

TEST(RememberedSearch, IsTriedFirstAndForgottenWhenTheLandmarkIsLost) {
  const auto notched = [](double u, double v) { return u > 0 && v > 0 ? 0.0 : blob(u, v); };
  const auto outline = [](double u, double v) {
    return std::abs(std::max(std::abs(u), std::abs(v)) - 10) < 1 ? 1.0 : 0.0;
  };
  // The exact blob near the expected centre, a weaker copy far from it.
  const image::Rgb8 two = orange_frame(1000, {{{100, 100}, &blob}, {{700, 700}, +notched}});
  PreparedChromeManifest m = blob_manifest(1000);
  ChromeDetection d = detect_chrome_landmarks(m, two);
  EXPECT_EQ(d.matches[0].matched_center, (Point{100, 100}));
  EXPECT_FLOAT_EQ(d.matches[0].confidence, 1.0f);

  // Remembered near the weaker copy: the search around it wins although the wide search would find a better one.
  m.pan_memory.remembered_centers["socket"] = {700, 700};
  d = detect_chrome_landmarks(m, two);
  EXPECT_NEAR(d.matches[0].matched_center.x, 700, 3);
  EXPECT_NEAR(d.matches[0].matched_center.y, 700, 3);
  EXPECT_TRUE(d.matches[0].is_confident);
  EXPECT_LT(d.matches[0].confidence, 0.99f);
  EXPECT_EQ(d.matches[0].expected_center, (Point{100, 100}));

  // A remembered search that scores below 0.70 gives way to the wide search, and the centre stays remembered.
  const image::Rgb8 poor = orange_frame(1000, {{{100, 100}, &blob}, {{700, 700}, +outline}});
  d = detect_chrome_landmarks(m, poor);
  EXPECT_EQ(d.matches[0].matched_center, (Point{100, 100}));
  EXPECT_TRUE(m.pan_memory.remembered_centers.contains("socket"));

  // Not found by the wide search: reported not found, and the remembered centre is forgotten.
  d = detect_chrome_landmarks(m, orange_frame(1000, {}));
  EXPECT_EQ(d.matches[0].matched_center, (Point{-1, -1}));
  EXPECT_FALSE(m.pan_memory.remembered_centers.contains("socket"));
}

TEST(RememberedSearch, LearnedAnchorReplacesTemplateAndCentre) {
  PreparedChromeManifest m = blob_manifest(1000);
  LearnedAnchor a;
  a.templ = image::orange_feature_map(orange_frame(32, {{{16, 16}, &blob}}));
  a.width = a.height = 32;
  a.reference_center = {800, 150};
  m.learned_anchors["socket"] = std::move(a);
  // Only the shape near the anchor's centre lies within the wide window around it (margins 1250 cover the frame,
  // so use a frame where the manifest's own expected place is empty).
  const ChromeDetection d = detect_chrome_landmarks(m, orange_frame(1000, {{{800, 150}, &blob}}));
  EXPECT_EQ(d.matches[0].expected_center, (Point{800, 150}));
  EXPECT_NEAR(d.matches[0].matched_center.x, 800, 1);
  EXPECT_NEAR(d.matches[0].matched_center.y, 150, 1);
  EXPECT_TRUE(d.matches[0].is_confident);
}

std::string entry_text(const ChromeDetection& d) {
  json::Writer w;
  w.begin_object();
  write_chrome_detection_entry(w, d);
  w.end_object();
  return w.take();
}

// ---- a frame shared with the capture ----------------------------------------------------------------------------

std::shared_ptr<const image::Rgba8> shared_frame(const image::Rgb8& f) {
  return std::make_shared<const image::Rgba8>(image::to_rgba(f));
}

TEST(SharedFrame, IsDetectedAgainOnlyWhenTheFrameTheCentresOrTheAnchorsChanged) {
  const image::Rgb8 two = orange_frame(1000, {{{100, 100}, &blob}, {{700, 700}, &blob}});
  PreparedChromeManifest m = blob_manifest(1000);
  const auto frame = shared_frame(two);
  const ChromeDetection first = detect_chrome_landmarks_reusing_last(m, frame);
  EXPECT_EQ(first.matches[0].matched_center, (Point{100, 100}));
  EXPECT_EQ(entry_text(detect_chrome_landmarks_reusing_last(m, frame)), entry_text(first));

  // The same frame from other remembered centres: searched again.
  m.pan_memory.remembered_centers["socket"] = {700, 700};
  EXPECT_EQ(detect_chrome_landmarks_reusing_last(m, frame).matches[0].matched_center, (Point{700, 700}));

  // Frames made one after another, each after the last is gone (and may take its place in memory).
  m.pan_memory.remembered_centers.clear();
  for (const Point at : {Point{300, 200}, Point{500, 600}}) {
    const auto other = shared_frame(orange_frame(1000, {{at, &blob}}));
    EXPECT_EQ(detect_chrome_landmarks_reusing_last(m, other).matches[0].matched_center, at);
  }

  // Learned anchors installed: the same frame is searched with them.
  LearnedAnchorMap anchors;
  anchors["socket"] = LearnedAnchor{image::orange_feature_map(orange_frame(32, {{{16, 16}, &blob}})), {700, 700}, 32, 32, {}};
  const ChromeDetection before = detect_chrome_landmarks_reusing_last(m, frame);
  EXPECT_EQ(before.matches[0].expected_center, (Point{100, 100}));
  set_learned_anchors(m, std::move(anchors));
  EXPECT_EQ(detect_chrome_landmarks_reusing_last(m, frame).matches[0].expected_center, (Point{700, 700}));
}

TEST(SharedFrame, TakesAgainTheCentresTheDetectionLeft) {
  // The wide search finds nothing and the remembered centre is forgotten; the same frame from that centre
  // again forgets it again.
  PreparedChromeManifest m = blob_manifest(1000);
  const auto empty = shared_frame(orange_frame(1000, {}));
  m.pan_memory.remembered_centers["socket"] = {700, 700};
  EXPECT_EQ(detect_chrome_landmarks_reusing_last(m, empty).matches[0].matched_center, (Point{-1, -1}));
  EXPECT_TRUE(m.pan_memory.remembered_centers.empty());
  m.pan_memory.remembered_centers["socket"] = {700, 700};
  EXPECT_EQ(detect_chrome_landmarks_reusing_last(m, empty).matches[0].matched_center, (Point{-1, -1}));
  EXPECT_TRUE(m.pan_memory.remembered_centers.empty());
}

// ---- resized templates ------------------------------------------------------------------------------------

std::vector<const std::uint8_t*> kept_pixels(const PreparedChromeManifest& m) {
  std::vector<const std::uint8_t*> kept;
  for (const PreparedLandmark& l : m.landmarks) {
    for (const image::Gray8& g : l.resized.sizes) kept.push_back(g.pixels.data());
    for (const QuarterTemplate& q : l.resized.quarters) kept.push_back(q.image.pixels.data());
  }
  return kept;
}

TEST(ResizedTemplates, AreKeptInTheManifestAndReusedWithEqualResults) {
  const scene::Scene half = scene::render_scene(scene_setup(960, 1032));  // every template is resized
  PreparedChromeManifest kept = sample("1920x2064-paragon");
  detect_chrome_landmarks(kept, half.frame);
  for (const PreparedLandmark& l : kept.landmarks) {
    ASSERT_FALSE(l.resized.sizes.empty()) << l.name;
    for (const image::Gray8& g : l.resized.sizes)
      EXPECT_EQ(g, image::resize_triangle(l.templ, g.width, g.height)) << l.name;
    // The coarse search's quarter-size copies, of the board-locked templates.
    EXPECT_EQ(l.resized.quarters.empty(), l.kind == LandmarkKind::fixed) << l.name;
    for (const QuarterTemplate& q : l.resized.quarters) {
      const image::Gray8 from = image::resize_triangle(l.templ, q.from_width, q.from_height);
      EXPECT_EQ(q.image, image::resize_triangle(from, std::max(8u, from.width / 4), std::max(8u, from.height / 4)))
          << l.name;
    }
  }
  const std::vector<const std::uint8_t*> made = kept_pixels(kept);

  // A copy with the same pan memory but no kept templates finds the same; the second detection of the kept
  // manifest makes no template again.
  PreparedChromeManifest fresh = kept;
  for (PreparedLandmark& l : fresh.landmarks) l.resized = {};
  EXPECT_EQ(entry_text(detect_chrome_landmarks(kept, half.frame)),
            entry_text(detect_chrome_landmarks(fresh, half.frame)));
  EXPECT_EQ(kept_pixels(kept), made);
}

TEST(ResizedTemplates, AreKeptForAFewSizesOnly) {
  PreparedChromeManifest m = sample("1920x2064-paragon");
  for (auto [w, h] : {std::pair{960u, 1032u}, {1440u, 1548u}, {1200u, 1290u}})
    detect_chrome_landmarks(m, scene::render_scene(scene_setup(w, h)).frame);
  std::size_t most = 0;
  for (const PreparedLandmark& l : m.landmarks) most = std::max(most, l.resized.sizes.size());
  EXPECT_EQ(most, kResizedTemplateSizes);  // a board-locked landmark met more sizes than that
}

// ---- single steps --------------------------------------------------------------------------------------------------

TEST(DetectionSteps, SearchMargins) {
  struct Case {
    bool exact;
    float scale;
    SearchMargins expected;
  };
  const Case cases[] = {{true, 1, {48, 48, 220, 220, 1250, 1250}},
                        {false, 1, {200, 200, 220, 220, 1250, 1250}},
                        {false, 0.5f, {100, 100, 110, 110, 625, 625}},
                        {false, 0.25f, {80, 80, 80, 80, 313, 313}}};
  for (const Case& c : cases) {
    const SearchMargins m = search_margins(c.exact, c.scale, c.scale);
    EXPECT_EQ(std::tie(m.fixed_x, m.fixed_y, m.remembered_x, m.remembered_y, m.wide_x, m.wide_y),
              std::tie(c.expected.fixed_x, c.expected.fixed_y, c.expected.remembered_x, c.expected.remembered_y,
                       c.expected.wide_x, c.expected.wide_y))
        << c.scale;
  }
}

image::Gray8 rows_of(std::uint32_t width, const std::vector<std::uint8_t>& rows) {
  image::Gray8 g(width, std::uint32_t(rows.size()));
  for (std::uint32_t y = 0; y < g.height; ++y) std::fill_n(g.row(y), width, rows[y]);
  return g;
}

TEST(DetectionSteps, ContentBand) {
  struct Case {
    std::vector<std::uint8_t> rows;
    std::uint32_t top, height;
  };
  const Case cases[] = {
      {{0, 0, 5, 0}, 0, 4},                    // all dark: the whole frame
      {{0, 50, 50, 0, 50, 50, 0}, 4, 2},       // equal stretches: the lower one
      {{50, 50, 50, 0, 50, 50, 0, 0}, 0, 3},   // the longest
      {{11, 10, 11, 11}, 2, 2},                // "above 10"
  };
  for (const Case& c : cases) {
    const image::Gray8 g = rows_of(800, c.rows);
    const ContentBand b = find_content_band(FramePlane(g));
    EXPECT_EQ(b.top, c.top);
    EXPECT_EQ(b.height, c.height);
  }
  // A row counts with at least max(width / 8, 80) bright pixels (80 below a width of 648).
  image::Gray8 partial = rows_of(1000, {0, 0, 0});
  std::fill_n(partial.row(1), 124, 200);
  std::fill_n(partial.row(2), 125, 200);
  EXPECT_EQ(find_content_band(FramePlane(partial)).top, 2u);
  image::Gray8 narrow = rows_of(300, {0, 0});
  std::fill_n(narrow.row(1), 80, 200);
  EXPECT_EQ(find_content_band(FramePlane(narrow)).top, 1u);
}

TEST(DetectionSteps, BestMatchRules) {
  image::ScoreMap s(3, 2);
  s.values = {0.5f, NAN, 0.9f, 0.9f, -INFINITY, 0.2f};
  auto best = find_best_match(s, 1, 1, 0, nullptr);
  ASSERT_TRUE(best.has_value());
  EXPECT_EQ(best->x, 2u);
  EXPECT_EQ(best->y, 0u);
  // With an integral image only positions whose window holds enough mass are eligible.
  image::Gray8 window(3, 2);
  window.pixels = {9, 9, 0, 9, 9, 9};
  const image::IntegralImage integral = image::build_integral_image(window);
  best = find_best_match(s, 1, 1, 5, &integral);
  ASSERT_TRUE(best.has_value());
  EXPECT_EQ(best->x, 0u);
  EXPECT_EQ(best->y, 1u);
  EXPECT_FALSE(find_best_match(s, 1, 1, 10, &integral).has_value());
  EXPECT_FALSE(find_best_match(image::ScoreMap(), 1, 1, 0, nullptr).has_value());
  image::ScoreMap nothing(2, 1);
  nothing.values = {NAN, -INFINITY};
  EXPECT_FALSE(find_best_match(nothing, 1, 1, 0, nullptr).has_value());
}

// A plane's pixel buffer goes back to spares shared by all threads: a plane made on another thread afterwards
// reuses it, so worker threads do not each keep frame-sized buffers of their own.
TEST(DetectionSteps, PlaneBuffersAreSharedAcrossThreads) {
  const image::Gray8 frame(64, 64);
  const std::uint8_t* first = nullptr;
  std::promise<void> made, done;
  std::thread owner([&, finished = done.get_future()] {
    { first = FramePlane(frame).view({0, 0, 64, 64}).pixels; }
    made.set_value();
    finished.wait();  // the thread (and anything it keeps) outlives the plane made below
  });
  made.get_future().wait();
  const std::uint8_t* second = nullptr;
  std::thread([&] { second = FramePlane(frame).view({0, 0, 64, 64}).pixels; }).join();
  done.set_value();
  owner.join();
  EXPECT_EQ(second, first);
}

TEST(DetectionSteps, WindowedMatchNeedsRoomAndMass) {
  image::Gray8 frame(60, 40);
  for (std::size_t i = 0; i < frame.pixels.size(); ++i) frame.pixels[i] = std::uint8_t(i * 7 % 251);
  const FramePlane plane(frame);
  const image::Gray8 templ = image::crop(frame, {30, 10, 12, 9});
  auto m = match_template_in_window(plane, templ, 27, 12, 5, 5, 60, 40, 0);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->x, 30);
  EXPECT_EQ(m->y, 10);
  EXPECT_FLOAT_EQ(m->score, 1.0f);
  // A window no larger than the template (no margin, or clipped at the frame's edge) finds nothing.
  EXPECT_FALSE(match_template_in_window(plane, templ, 30, 10, 0, 0, 60, 40, 0).has_value());
  EXPECT_FALSE(match_template_in_window(plane, templ, 48, 10, 0, 5, 60, 40, 0).has_value());
  // An all-black window scores 0 and fails the mass test.
  const image::Gray8 black(60, 40);
  const FramePlane dark(black);
  auto plain = match_template_in_window(dark, templ, 20, 10, 5, 5, 60, 40, 0);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->score, 0.0f);
  EXPECT_FALSE(match_template_in_window(dark, templ, 20, 10, 5, 5, 60, 40, kMassFraction).has_value());
  // Planes alive at the same time keep their own pixels.
  const auto again = match_template_in_window(plane, templ, 27, 12, 5, 5, 60, 40, 0);
  ASSERT_TRUE(again.has_value());
  EXPECT_FLOAT_EQ(again->score, 1.0f);
}

TEST(DetectionSteps, SmallTemplatesAreSearchedAtEightPixels) {
  // A 10 x 10 fixed landmark on a frame of half the manifest's size is matched at 8 x 8, not 5 x 5.
  image::Gray8 frame(100, 100);
  for (std::size_t i = 0; i < frame.pixels.size(); ++i) frame.pixels[i] = std::uint8_t(40 + i * 13 % 200);
  PreparedLandmark l;
  l.name = "tiny";
  l.templ = image::crop(frame, {40, 40, 10, 10});
  l.template_size = {10, 10};
  l.expected_top_left = {80, 80};
  l.expected_center = {85, 85};
  PreparedChromeManifest m;
  m.resolution = {200, 200};
  m.landmarks.push_back(std::move(l));
  const ChromeDetection d = detect_chrome_landmarks(m, frame);
  const ChromeLandmarkMatch& t = d.matches[0];
  EXPECT_EQ(t.matched_center.x - t.matched_top_left.x, 4);
  EXPECT_EQ(t.matched_center.y - t.matched_top_left.y, 4);
  EXPECT_EQ(t.expected_center, (Point{43, 43}));  // round(85 * 0.5), halves away from zero
}

TEST(DetectionSteps, ATemplateAtItsDeclaredSizeIsSearchedAtItsOwnPixelSize) {
  // At scale 1 the prepared template is used as it is: the window test takes its own pixel size, the match
  // its centre from the declared size.
  image::Gray8 frame(300, 200);
  std::uint32_t noise = 12345;
  for (std::uint8_t& p : frame.pixels)
    p = std::uint8_t(40 + ((noise = noise * 1103515245u + 12345u) >> 16) % 200);
  struct Case {
    image::Rect file;  // the template file, cut from the frame
    ManifestSize declared;
    bool found;
    Point top_left, center;
  };
  for (const Case& c : {
           Case{{100, 50, 40, 30}, {400, 30}, true, {100, 50}, {300, 65}},   // declared wider than the frame
           Case{{100, 50, 40, 30}, {40, 200}, true, {100, 50}, {120, 150}},  // declared as tall as the frame
           Case{{0, 50, 300, 30}, {300, 30}, false, {-1, -1}, {-1, -1}},  // the file itself is as wide as the
                                                                          // frame
       }) {
    PreparedLandmark l;
    l.name = "wide";
    l.templ = image::crop(frame, c.file);
    l.template_size = c.declared;
    l.expected_top_left = {std::int32_t(c.file.x), std::int32_t(c.file.y)};
    l.expected_center = {std::int32_t(c.file.x + c.declared.width / 2),
                         std::int32_t(c.file.y + c.declared.height / 2)};
    PreparedChromeManifest m;
    m.resolution = {300, 200};
    m.landmarks.push_back(std::move(l));
    const ChromeLandmarkMatch t = detect_chrome_landmarks(m, frame).matches.at(0);
    EXPECT_EQ(t.is_confident, c.found) << c.declared.width << "x" << c.declared.height;
    EXPECT_EQ(t.matched_top_left, c.top_left) << c.declared.width << "x" << c.declared.height;
    EXPECT_EQ(t.matched_center, c.center) << c.declared.width << "x" << c.declared.height;
  }
}

TEST(DetectionSteps, AManifestOfZeroResolutionFindsNothing) {
  PreparedChromeManifest m = blob_manifest(0);
  PreparedLandmark fixed = m.landmarks[0];
  fixed.kind = LandmarkKind::fixed;
  m.landmarks.push_back(fixed);
  const ChromeDetection d = detect_chrome_landmarks(m, orange_frame(200, {{{100, 100}, &blob}}));
  ASSERT_EQ(d.matches.size(), 2u);
  for (const ChromeLandmarkMatch& x : d.matches) {
    EXPECT_EQ(x.matched_center, (Point{-1, -1}));
    EXPECT_FALSE(x.is_confident);
  }
}

TEST(DetectionSteps, ChromeEntryText) {
  ChromeDetection d;
  d.frame_width = 1920;
  d.frame_height = 2064;
  ChromeLandmarkMatch hit;
  hit.name = "paragon-tab";
  hit.matched_top_left = {48, 28};
  hit.matched_center = {160, 60};
  hit.expected_center = {160, 61};
  hit.confidence = 0.75f;
  hit.kind = LandmarkKind::fixed;
  hit.screen = LandmarkScreen::both;
  ChromeLandmarkMatch miss;
  miss.name = "glyph-socket";
  miss.expected_center = {1002, 946};
  miss.kind = LandmarkKind::board_locked;
  miss.screen = LandmarkScreen::paragon;
  d.matches = {hit, miss};
  json::Writer w;
  w.begin_object();
  write_chrome_detection_entry(w, d);
  w.end_object();
  EXPECT_EQ(w.take(),
            R"({"chrome":{"matches":[{"name":"paragon-tab","matched_top_left":[48,28],"matched_center":[160,60],)"
            R"("expected_center":[160,61],"confidence":0.75,"is_confident":false,"screen":"both","kind":"fixed"},)"
            R"({"name":"glyph-socket","matched_top_left":[-1,-1],"matched_center":[-1,-1],"expected_center":[1002,946],)"
            R"("confidence":0.0,"is_confident":false,"screen":"paragon","kind":"board_locked"}],)"
            R"("frame_width":1920,"frame_height":2064}})");
}

}  // namespace
}  // namespace k7::chrome
