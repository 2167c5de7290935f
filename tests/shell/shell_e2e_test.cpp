// The overlay program under Xvfb: its window, the bridge, shortcuts, click-through and the ways it ends.
#include <gtest/gtest.h>  // before Xlib, whose macros collide with its names

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "e2e_support.h"

namespace k7::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTitle = "V7 Izova Rozezed";
const std::string kOverlay = K7_BINARY_DIR "/src/bin/k7-overlay/k7-overlay";
const std::string kTestHost = K7_BINARY_DIR "/tests/shell/k7-shell-test-host";

class ShellE2E : public ::testing::Test {
 protected:
  ShellE2E() : x_(true) {
    home_ = fs::temp_directory_path() / ("k7-shell-e2e-" + std::to_string(getpid()));
    fs::create_directories(home_ / "bin");
  }
  ~ShellE2E() override { EXPECT_TRUE(x11_test::remove_folder_when_released(home_.string())) << home_; }

  std::vector<std::string> env() const {
    return {x_.display_env(), "XDG_CONFIG_HOME=" + (home_ / "config").string(),
            "XDG_CACHE_HOME=" + (home_ / "cache").string(), "XDG_DATA_HOME=" + (home_ / "data").string(),
            "PATH=" + (home_ / "bin").string() + ":" + std::getenv("PATH")};
  }

  XServer x_;
  fs::path home_;
};

std::string xprop(const std::string& display, unsigned long window) {
  std::string out;
  run_command({"xprop", "-id", std::to_string(window)}, {"DISPLAY=" + display}, &out);
  return out;
}

TEST_F(ShellE2E, WindowHasItsConfigurationAndShowsThePage) {
  Child overlay({kOverlay}, env());
  const unsigned long window = x_.wait_for_window(kTitle, 15s);
  ASSERT_NE(window, 0u) << overlay.output();

  XWindowAttributes attrs;
  ASSERT_TRUE(XGetWindowAttributes(x_.connection(), window, &attrs));
  EXPECT_EQ(attrs.width, 1180);
  EXPECT_EQ(attrs.height, 820);
  EXPECT_EQ(attrs.depth, 32);  // an alpha channel: the page's transparent parts show what lies beneath
  const std::vector<std::string> expected_props = {
      "_NET_WM_NAME(UTF8_STRING) = \"V7 Izova Rozezed\"", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
      "_NET_WM_STATE_SKIP_PAGER", "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0,", "_NET_WM_USER_TIME(CARDINAL) = 0"};
  // The toolkit sets some of these only as the window is mapped: poll until all are there (or time runs out).
  std::string props;
  for (auto end = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(200ms)) {
    props = xprop(x_.display(), window);
    bool all = true;
    for (const std::string& e : expected_props) all = all && props.find(e) != std::string::npos;
    if (all) break;
  }
  for (const std::string& e : expected_props) {
    EXPECT_NE(props.find(e), std::string::npos) << e << " not in\n" << props;
  }

  // The page has painted once the window no longer shows one flat colour.
  std::set<unsigned long> colours;
  for (auto end = std::chrono::steady_clock::now() + 15s;
       colours.size() < 3 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(200ms);
    XImage* image =
        XGetImage(x_.connection(), DefaultRootWindow(x_.connection()), 0, 0, 1180, 820, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    colours.clear();
    for (int y = 0; y < 820 && colours.size() < 3; y += 4) {
      for (int x = 0; x < 1180; x += 4) colours.insert(XGetPixel(image, x, y));
    }
    XDestroyImage(image);
  }
  EXPECT_GE(colours.size(), 3u) << "nothing painted";
  const std::string shot = K7_BINARY_DIR "/tests/shell/k7-overlay-window.png";
  EXPECT_EQ(run_command({"import", "-window", "root", shot}, {x_.display_env()}), 0);

  // The setup hook (which runs right after the window is created) made the learned-anchors folder.
  const fs::path anchors = home_ / "config" / K7_APP_IDENTIFIER / "learned-anchors";
  for (auto end = std::chrono::steady_clock::now() + 10s;
       !fs::is_directory(anchors) && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(fs::is_directory(anchors));
}

TEST_F(ShellE2E, BridgeAnswersEveryCallAndDeliversShortcuts) {
  std::ofstream(home_ / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> \"$0.args\"\n";
  fs::permissions(home_ / "bin" / "xdg-open", fs::perms::owner_all);
  const auto started = std::chrono::steady_clock::now();
  Child host({kTestHost, "/bridge.html"}, env());
  ASSERT_TRUE(host.wait_message("data_paths ", 20s)) << host.output();
  const auto first_answer = std::chrono::steady_clock::now() - started;
  std::printf(
      "[ figure   ] start to first command answered: %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(first_answer).count()));
  ASSERT_TRUE(host.wait_message("ready", 10s)) << host.output();

  std::map<std::string, std::string> got;
  for (const std::string& m : host.messages()) got[m.substr(0, m.find(' '))] = m.substr(m.find(' ') + 1);
  const std::string data = std::string(K7_DATA_BASE_DIR) + "/data/";
  const std::map<std::string, std::string> expected{
      {"boot", "object"},  // defined before the page's first script
      {"data_paths",
       "ok {\"chromeRoot\":\"" + data + "k7-chrome\",\"gameDataRoot\":\"" + data + "game-data\"}"},
      {"unknown", "err Command no_such_command not found"},
      {"case", "err Command Quit_app not found"},
      {"refused", "err Command window|set_position not allowed by ACL"},
      {"refused_service", "err Command fs|read_file not allowed by ACL"},
      {"scale", "ok 1"},
      {"inner_size", "ok {\"width\":1180,\"height\":820}"},
      {"no_value",
       "err invalid args `value` for command `window|set_ignore_cursor_events`: command "
       "window|set_ignore_cursor_events missing required key value"},
      {"open_web", "ok null"},
      {"open_file", "err open file:///etc/passwd: only http, https, mailto and tel links are opened"},
      {"open_script", "err open javascript:alert(1): only http, https, mailto and tel links are opened"},
      {"reveal", "ok null"},
      {"reveal_relative", "err reveal etc/passwd: no such file or folder"},
      {"set_size", "ok null"},
      {"resized", "ok {\"width\":900,\"height\":600}"},
      {"place",
       "ok {\"handle\":" + std::to_string(x_.wait_for_window(kTitle, 1s)) + ",\"insets\":[0,0,640,480]}"},
      {"position", "ok {\"x\":100,\"y\":50}"},
      {"unregister_all", "ok null"},
      {"register_f7", "ok null"},
      {"register_combo", "ok null"},
      {"register_again", "err shortcut F7 is already registered"},
      {"register_bad", "err invalid accelerator Ctrl+Nope: unknown key Nope"},
      {"is_registered", "ok true"},
      {"still_here", "k7://localhost/bridge.html"},
  };
  for (const auto& [key, want] : expected) EXPECT_EQ(got[key], want) << key;

  // The window was placed over the rectangle, as the X server sees it.
  XWindowAttributes attrs;
  ASSERT_TRUE(XGetWindowAttributes(x_.connection(), x_.wait_for_window(kTitle, 1s), &attrs));
  EXPECT_EQ(std::vector<int>({attrs.x, attrs.y, attrs.width, attrs.height}),
            std::vector<int>({100, 50, 640, 480}));

  // The link and the folder went to the desktop's handler as one argument each, untouched by any shell (the
  // two handlers run concurrently, so in either order).
  const std::string link = "1\nhttps://example.com/?q=$(id)&a='1'\n", folder = "1\n/etc\n";
  std::string opened;
  for (int i = 0; i < 50 && opened.size() < link.size() + folder.size();
       ++i, std::this_thread::sleep_for(50ms)) {
    std::ifstream in(home_ / "bin" / "xdg-open.args");
    opened.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_TRUE(opened == link + folder || opened == folder + link) << opened;

  // F8 is not registered; the NumLock variant of F7 is.
  x_.key("F8 F7 ctrl+alt+shift+s Num_Lock F7 Num_Lock");
  ASSERT_TRUE(host.wait_message("shortcut F7 Released", 5s));
  std::this_thread::sleep_for(500ms);
  std::vector<std::string> shortcuts;
  for (const std::string& m : host.messages()) {
    if (m.starts_with("shortcut ")) shortcuts.push_back(m.substr(9));
  }
  EXPECT_EQ(shortcuts,
            std::vector<std::string>({"F7 Pressed", "F7 Released", "CommandOrControl+Alt+Shift+S Pressed",
                                      "CommandOrControl+Alt+Shift+S Released", "F7 Pressed", "F7 Released"}));
}

TEST_F(ShellE2E, ForceQuitHotKeyEndsTheProcessWithZero) {
  Child overlay({kOverlay}, env());
  ASSERT_NE(x_.wait_for_window(kTitle, 15s), 0u) << overlay.output();
  // The hot key thread starts right after the window; press until the process ends (a press before its grab
  // goes to no one).
  for (int presses = 0; presses < 75 && overlay.running(); ++presses) {
    x_.key("ctrl+alt+shift+k");
    overlay.wait_exit(200ms);
  }
  EXPECT_EQ(overlay.wait_exit(5s), std::optional<int>(0)) << overlay.output();
}

TEST_F(ShellE2E, StartsWhenTheForceQuitKeyIsTaken) {
  ASSERT_TRUE(grab_key(x_.connection(), ControlMask | Mod1Mask | ShiftMask, XK_k));
  Child host({kTestHost, "/bridge.html"}, env());
  ASSERT_TRUE(host.wait_message("ready", 20s)) << host.output();
  x_.key("ctrl+alt+shift+k");
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(host.running());
  XEvent event;
  EXPECT_TRUE(XCheckTypedEvent(x_.connection(), KeyPress, &event)) << "the press went to the test's grab";
}

// What the bridge said of a restart at each of the page's loads so far.
std::vector<std::string> page_loads(Child& host) {
  std::vector<std::string> out;
  for (const std::string& m : host.messages()) {
    if (m.starts_with("loaded ")) out.push_back(m.substr(7));
  }
  return out;
}

TEST_F(ShellE2E, APageWhoseWebProcessEndsIsLoadedAgainAtMostOnceEveryFiveSeconds) {
  Child host({kTestHost, "/restart.html"}, env());
  const auto loads_reach = [&](std::size_t n, milliseconds timeout) {
    return x11_test::eventually([&] { return page_loads(host).size() >= n; }, timeout);
  };
  // A load of a page whose web process has ended starts a new one at once: its start is when the shell loaded
  // the page. (The page's own start comes later, and the first web process may start after the first load, both
  // by a time that varies with the machine's load.)
  const auto web_process = [&]() -> std::optional<std::pair<pid_t, double>> {
    const std::optional<pid_t> pid = x11_test::descendant(host.pid(), "WebKitWebProces");
    if (!pid) return std::nullopt;
    const std::optional<x11_test::ProcStat> stat = x11_test::proc_stat(*pid);
    if (!stat) return std::nullopt;
    return std::pair(*pid, 1000.0 * double(stat->started) / double(sysconf(_SC_CLK_TCK)));
  };
  ASSERT_TRUE(loads_reach(1, 20s)) << host.output();
  EXPECT_EQ(page_loads(host)[0], "null");

  // Each kill comes within 5 s of the page's last load; the page comes back with WebKit's reason, and the
  // program itself keeps running. The second reload comes 5 s after the first.
  std::optional<std::pair<pid_t, double>> web = web_process();
  for (std::size_t load = 1; load <= 2; ++load) {
    ASSERT_TRUE(web) << "no web process";
    ASSERT_EQ(kill(web->first, SIGKILL), 0);
    ASSERT_TRUE(loads_reach(load + 1, 10s)) << "the page was not loaded again\n" << host.output();
    EXPECT_EQ(page_loads(host)[load], R"({"reason":"crashed"})");
    const std::optional<std::pair<pid_t, double>> next = web_process();
    ASSERT_TRUE(next && next->first != web->first) << "no new web process";
    if (load == 2) {
      const double gap_ms = next->second - web->second;
      std::printf("[ figure   ] the second reload began %.0f ms after the first\n", gap_ms);
      EXPECT_GE(gap_ms, 4900) << "loaded again sooner than 5 s after the last load";
      EXPECT_LE(gap_ms, 7000);
    }
    ASSERT_TRUE(host.running()) << host.output();
    web = next;
  }
}

class ShellExitE2E : public ShellE2E, public ::testing::WithParamInterface<const char*> {};

TEST_P(ShellExitE2E, EndsWithZero) {
  Child host({kTestHost, std::string("/exit.html?") + GetParam()}, env());
  EXPECT_EQ(host.wait_exit(20s), std::optional<int>(0)) << host.output();
}

INSTANTIATE_TEST_SUITE_P(Calls, ShellExitE2E, ::testing::Values("quit_app", "window|close"));

TEST_F(ShellE2E, ClickThroughLetsClicksReachTheWindowBeneath) {
  Display* d = x_.connection();
  const Window beneath = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1280, 1024, 0, 0, 0);
  XSelectInput(d, beneath, ButtonPressMask);
  XMapWindow(d, beneath);
  XSync(d, False);
  const auto clicked_beneath = [&] {
    XEvent event;
    bool any = false;
    for (int i = 0; i < 20 && !any; ++i, std::this_thread::sleep_for(50ms)) {
      any = XCheckTypedWindowEvent(d, beneath, ButtonPress, &event);
    }
    return any;
  };

  Child host({kTestHost, "/clickthrough.html"}, env());
  ASSERT_TRUE(host.wait_message("ready", 20s)) << host.output();
  x_.click(300, 300);
  ASSERT_TRUE(host.wait_message("page-click", 5s)) << "the page did not get the first click";
  EXPECT_FALSE(clicked_beneath());
  ASSERT_TRUE(host.wait_message("ignoring", 5s));
  x_.click(310, 310);
  EXPECT_TRUE(clicked_beneath());
}

}  // namespace
}  // namespace k7::e2e
