// The watchdog program under wine, beside a stand-in overlay (test_overlay.exe copied under the overlay's
// names): its automatic end, the order in which force-close picks the overlay's process, restart, quit, and
// the resources of the executable.
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32_test_support.h"

namespace k7::win32_test {
namespace {

constexpr wchar_t kOverlayTitle[] = L"V7 Izova Rozezed";
// Command IDs the tests post as WM_COMMAND's wparam to the watchdog's hidden window.
constexpr UINT kForceClose = 1001;
constexpr UINT kRestart = 1002;
constexpr UINT kQuit = 1003;

// 32768 wide characters is the longest extended-length path; on any failure, such as a process
// that has ended, the result is empty.
std::wstring image_path(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return {};
  std::wstring path(32768, L'\0');
  DWORD size = DWORD(path.size());
  if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) size = 0;
  CloseHandle(process);
  path.resize(size);
  return path;
}

std::wstring file_name(const std::wstring& path) {
  // With no separator, find_last_of gives npos and npos + 1 wraps to 0, so a bare name comes back
  // whole.
  return path.substr(path.find_last_of(L"\\/") + 1);
}

// Carries the search through EnumWindows' LPARAM, since the callback lambda captures nothing and
// converts to a plain function pointer.
struct WindowQuery {
  DWORD pid;
  const wchar_t* class_name;
  HWND found;
};

// The top-level window of class `class_name` owned by process `pid`.
HWND window_of(DWORD pid, const wchar_t* class_name) {
  WindowQuery query{pid, class_name, nullptr};
  EnumWindows(
      [](HWND w, LPARAM context) -> BOOL {
        auto* q = reinterpret_cast<WindowQuery*>(context);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        wchar_t name[64] = L"";
        GetClassNameW(w, name, 64);
        // Returning TRUE goes on with the next window; FALSE stops at the first match in Z order.
        if (owner != q->pid || wcscmp(name, q->class_name) != 0) return TRUE;
        q->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&query));
  return query.found;
}

// The process that owns the window titled like the overlay, 0 when there is none.
DWORD overlay_window_pid() {
  // The first top-level window whose title is exactly the overlay's, whichever process owns it.
  HWND w = FindWindowW(nullptr, kOverlayTitle);
  DWORD pid = 0;
  if (w) GetWindowThreadProcessId(w, &pid);
  return pid;
}

class Watchdog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The serial keeps folders of tests in one run apart; the process ID keeps separate runs
    // apart.
    static int serial = 0;
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    folder_ = std::wstring(temp) + L"k7-watchdog-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(++serial);
    // Fails when the folder is already there, so a test never starts in one left over.
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    place(L"watchdog.exe", L"watchdog.exe");
    // A program planted under the kill command's name beside the watchdog (and in its current folder) must
    // never run in place of the system's taskkill.
    place(L"test_overlay.exe", L"taskkill.exe");
  }

  void TearDown() override {
    // Processes are ended first because Windows does not delete the file of an executable that
    // runs.
    end_processes_in_folder();
    for (Child& c : started_) CloseHandle(c.process);
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder_ + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      // Only files are deleted; RemoveDirectoryW then succeeds only if nothing else remains.
      do DeleteFileW((folder_ + L"\\" + entry.cFileName).c_str());
      while (FindNextFileW(find, &entry));
      FindClose(find);
    }
    RemoveDirectoryW(folder_.c_str());
  }

  void place(const wchar_t* built, const wchar_t* as) {
    ASSERT_TRUE(
        CopyFileW((folder_of_this_program() + L"\\" + built).c_str(), (folder_ + L"\\" + as).c_str(), FALSE));
  }

  Child start(const wchar_t* name, const std::wstring& arguments = L"") {
    // The folder is also the child's current folder.
    Child c = start_child(folder_ + L"\\" + name, arguments, folder_);
    EXPECT_NE(c.process, nullptr) << "cannot start " << std::string(name, name + wcslen(name));
    if (c.process) started_.push_back(c);
    return c;
  }

  // A stand-in overlay under `name`, with its window up before this returns (or none with `hidden`).
  Child start_overlay(const wchar_t* name, bool hidden) {
    Child c = start(name, hidden ? L"--hidden" : L"");
    if (!hidden) {
      EXPECT_TRUE(wait_until([&] { return window_of(c.pid, L"K7TestOverlay") != nullptr; }, 10000));
    }
    return c;
  }

  // The watchdog, with its hidden window up before this returns.
  Child start_watchdog(const std::wstring& arguments, HWND* window) {
    Child c = start(L"watchdog.exe", arguments);
    // The assignment inside the condition leaves *window holding the handle found, or null after
    // the timeout.
    EXPECT_TRUE(
        wait_until([&] { return (*window = window_of(c.pid, L"K7WatchdogWindow")) != nullptr; }, 10000));
    return c;
  }

  void end_processes_in_folder() {
    // Matching on image path also ends processes the watchdog itself started from the folder,
    // which started_ does not hold.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
      std::wstring path = image_path(entry.th32ProcessID);
      if (_wcsnicmp(path.c_str(), folder_.c_str(), folder_.size()) != 0) continue;
      HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
      if (!process) continue;
      // Waiting up to 5 s for the end lets the file be released before TearDown deletes it.
      TerminateProcess(process, 9);
      WaitForSingleObject(process, 5000);
      CloseHandle(process);
    }
    CloseHandle(snapshot);
  }

  std::wstring folder_;
  std::vector<Child> started_;
};

TEST_F(Watchdog, EndsAboutTenSecondsAfterTheOverlayWindowCloses) {
  place(L"test_overlay.exe", L"k7-overlay.exe");
  Child overlay = start_overlay(L"k7-overlay.exe", false);
  HWND window = nullptr;
  Child watchdog = start_watchdog(L"", &window);
  // More than ten checks with the window present: the watchdog keeps running.
  EXPECT_FALSE(wait_exit(watchdog, 11500).has_value());

  PostMessageW(window_of(overlay.pid, L"K7TestOverlay"), WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_exit(overlay, 5000).has_value());
  // The watchdog's wait is timed from the overlay's exit, not from the close request.
  ULONGLONG closed = GetTickCount64();
  std::optional<DWORD> code = wait_exit(watchdog, 20000);
  double seconds = double(GetTickCount64() - closed) / 1000.0;
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
  EXPECT_GE(seconds, 8.5);
  EXPECT_LE(seconds, 15.0);  // ten one-second checks, then the exit (about 2 s under wine)
}

TEST_F(Watchdog, ForceClosePicksTheOverlayByPidThenTitleThenProcessList) {
  struct Process {
    const wchar_t* name;
    bool hidden;
  };
  struct Scene {
    const char* what;
    std::vector<Process> processes;
    int pid_argument;  // index into processes, -1 for a process ID that does not exist, -2 for none
    UINT message;
    WPARAM wparam;
    std::vector<int> ended, survivors;
    // How many of the scene's processes must have ended; ended and survivors name the ones checked
    // one by one.
    std::size_t ended_count;
  };
  const Scene scenes[] = {
      {"the command line's overlay process comes before the window title",
       {{L"k7-overlay.exe", false}, {L"k7-overlay.exe", true}},
       1,
       WM_COMMAND,
       kForceClose,
       {1},
       {0},
       1},
      {"a command-line process running another program is not used",
       {{L"k7-overlay.exe", false}, {L"other.exe", true}},
       1,
       WM_COMMAND,
       kForceClose,
       {0},
       {1},
       1},
      {"the window title comes before the process list",
       {{L"k7-overlay.exe", true}, {L"other.exe", false}},
       -2,
       WM_HOTKEY,
       107,
       {1},
       {0},
       1},
      {"without process ID or window only the first overlay process of the list ends",
       {{L"k7-overlay.exe", true}, {L"k7-overlay.exe", true}, {L"other.exe", true}},
       -1,
       WM_HOTKEY,
       107,
       {},
       {2},
       1},
  };
  // Both names are copied once and serve every scene.
  place(L"test_overlay.exe", L"k7-overlay.exe");
  place(L"test_overlay.exe", L"other.exe");
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.what);
    std::vector<Child> children;
    for (const Process& p : scene.processes) children.push_back(start_overlay(p.name, p.hidden));
    // The process ID goes in quoted, with blanks and a plus sign around it.
    std::wstring argument = scene.pid_argument >= 0
                                ? L"\" +" + std::to_wstring(children[scene.pid_argument].pid) + L" \""
                            : scene.pid_argument == -1 ? L"4000000000"
                                                       : L"";
    HWND window = nullptr;
    Child watchdog = start_watchdog(argument, &window);
    PostMessageW(window, scene.message, scene.wparam, 0);

    auto ended = [&] {
      std::size_t n = 0;
      // Counts the scene's processes that no longer run.
      for (const Child& c : children) n += !running(c);
      return n;
    };
    EXPECT_TRUE(wait_until([&] { return ended() >= scene.ended_count; }, 10000));
    Sleep(1500);  // time for a wrong second kill to land
    // After the pause the count must match exactly, so a second kill fails the scene.
    EXPECT_EQ(ended(), scene.ended_count);
    for (int i : scene.ended) EXPECT_FALSE(running(children[i])) << "process " << i << " still runs";
    for (int i : scene.survivors) EXPECT_TRUE(running(children[i])) << "process " << i << " was ended";
    EXPECT_TRUE(running(watchdog));  // force-close does not end the watchdog
    end_processes_in_folder();
  }
}

TEST_F(Watchdog, HotKeyCtrlAltShiftQForceClosesTheOverlay) {
  place(L"test_overlay.exe", L"k7-overlay.exe");
  Child overlay = start_overlay(L"k7-overlay.exe", false);
  HWND window = nullptr;
  Child watchdog = start_watchdog(L"", &window);
  // The watchdog registers the key right after its window is made; press until the overlay has gone.
  EXPECT_TRUE(wait_until(
      [&] {
        // Each try presses once and waits up to 500 ms for the overlay to end, so presses repeat
        // until the watchdog has its key registered.
        press_chord('Q');
        return wait_exit(overlay, 500).has_value();
      },
      10000));
  EXPECT_TRUE(running(watchdog));
}

// Whether the watchdog's process shows a popup menu (window class "#32768").
bool menu_open(DWORD watchdog_pid) {
  HWND popup = window_of(watchdog_pid, L"#32768");
  return popup && IsWindowVisible(popup);
}

void press(WORD key) {
  // A key-down and its key-up sent together in one call.
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = key;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof(INPUT));
}

TEST_F(Watchdog, TrayMenuOpensOnRightButtonReleaseAndRunsTheChosenItem) {
  place(L"test_overlay.exe", L"k7-overlay.exe");
  Child overlay = start_overlay(L"k7-overlay.exe", false);
  HWND window = nullptr;
  Child watchdog = start_watchdog(L"", &window);
  // These notifications carry the mouse message in lParam; a left release, a double click and a
  // right press must each leave the menu closed for 1.5 s.
  for (LPARAM mouse : {WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN})
    PostMessageW(window, WM_APP + 1, 1, mouse);
  EXPECT_FALSE(wait_until([&] { return menu_open(watchdog.pid); }, 1500));

  // First item: "Force-close overlay".
  PostMessageW(window, WM_APP + 1, 1, WM_RBUTTONUP);
  ASSERT_TRUE(wait_until([&] { return menu_open(watchdog.pid); }, 5000));
  // With no item selected, Down selects the first item and Up the last.
  press(VK_DOWN);
  press(VK_RETURN);
  EXPECT_TRUE(wait_exit(overlay, 10000).has_value());
  EXPECT_TRUE(wait_until([&] { return !menu_open(watchdog.pid); }, 5000));

  // Last item: "Quit watchdog".
  PostMessageW(window, WM_APP + 1, 1, WM_RBUTTONUP);
  ASSERT_TRUE(wait_until([&] { return menu_open(watchdog.pid); }, 5000));
  press(VK_UP);
  press(VK_RETURN);
  EXPECT_EQ(wait_exit(watchdog, 5000), std::optional<DWORD>(0));
}

TEST_F(Watchdog, RestartStartsTheOverlayFromItsOwnFolderAfterTheKill) {
  struct Case {
    const char* what;
    const wchar_t* file;  // the stand-in's name in the watchdog's folder
    bool running;         // an overlay runs before the restart
  };
  const Case cases[] = {
      {"a running overlay is replaced", L"k7-overlay.exe", true},
      {"with no overlay running, the kill by image name spares the new one", L"k7-overlay.exe", false},
      {"a folder with only the second name starts that file", L"V7 Izova Rozezed.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    place(L"test_overlay.exe", c.file);
    // Zero-initialised, so when no overlay was started old.pid is 0 and any window owner counts as
    // new.
    Child old{};
    if (c.running) old = start_overlay(c.file, false);
    HWND window = nullptr;
    Child watchdog = start_watchdog(L"", &window);
    PostMessageW(window, WM_COMMAND, kRestart, 0);

    if (c.running) {
      EXPECT_TRUE(wait_exit(old, 10000).has_value());
    }
    DWORD fresh = 0;
    EXPECT_TRUE(wait_until([&] { return (fresh = overlay_window_pid()) != 0 && fresh != old.pid; }, 10000));
    // The new overlay runs the file placed in the watchdog's folder, under the same name.
    EXPECT_EQ(file_name(image_path(fresh)), c.file);
    // Two seconds let a late kill by image name land before the survival check.
    Sleep(2000);
    EXPECT_EQ(overlay_window_pid(), fresh) << "the new overlay did not survive the restart";
    EXPECT_TRUE(running(watchdog));
    end_processes_in_folder();
    // Deleting the file leaves the next case a folder holding only its own name, which the third
    // case depends on.
    DeleteFileW((folder_ + L"\\" + c.file).c_str());
  }
}

TEST_F(Watchdog, DestroyingItsWindowEndsItWithExitCodeZero) {
  HWND window = nullptr;
  Child watchdog = start_watchdog(L"", &window);
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(wait_exit(watchdog, 5000), std::optional<DWORD>(0));
}

std::string utf8(const wchar_t* text) {
  // With -1 the length counts the terminating NUL, which pop_back removes afterwards.
  std::string out(WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), int(out.size()), nullptr, nullptr);
  out.pop_back();
  return out;
}

TEST(WatchdogExecutable, CarriesTheVersionResourceAndTheCommonControlsManifest) {
  std::wstring exe = folder_of_this_program() + L"\\watchdog.exe";
  DWORD size = GetFileVersionInfoSizeW(exe.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00010000u);
  struct Entry {
    const wchar_t* key;
    std::string value;
  };
  for (const Entry& e : {Entry{L"ProductName", "V7 Izova Rozezed"},
                         Entry{L"FileDescription", "V7 Izova Rozezed"}, Entry{L"FileVersion", "0.1.1"},
                         Entry{L"ProductVersion", "0.1.1"}, Entry{L"CompanyName", K7_COMPANY_NAME}}) {
    wchar_t* value = nullptr;
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + e.key;
    ASSERT_TRUE(VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
        << e.value;
    EXPECT_EQ(utf8(value), e.value);
  }

  // Loaded as data and image resource only, so none of the executable's code runs and its imports
  // are not loaded.
  HMODULE module =
      LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST, id 1
  ASSERT_NE(resource, nullptr);
  // Copied into a string before FreeLibrary, which takes the resource's memory away with the
  // module.
  std::string manifest(static_cast<const char*>(LockResource(LoadResource(module, resource))),
                       SizeofResource(module, resource));
  FreeLibrary(module);
  EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"), std::string::npos)
      << manifest;
}

}  // namespace
}  // namespace k7::win32_test
