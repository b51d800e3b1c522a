// The real program with its window on a private Xvfb display uses no OpenGL:
// no GL library (libGL, libEGL, the Mesa drivers, LLVM) is mapped into it
// while its window is open, and a GDK_GL the user set reaches the program's
// children as it was, as does the environment without one.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/frm_display.h"
#include "common/test_common.h"
// Last: its macros (None, Bool, Status) would clash with GoogleTest's names.
#include <X11/Xlib.h>

extern char** environ;

namespace {

using testing_support::TTempDir;
using testing_support::WaitFor;

// Whether a window titled "Vorlane" is on the screen of `display`.
bool VorlaneWindowShown(Display* display) {
  bool shown = false;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !shown; ++i) {
      char* name = nullptr;
      XWindowAttributes attributes;
      if (XFetchName(display, children[i], &name) && name != nullptr) {
        shown = std::string(name) == "Vorlane" &&
                XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable;
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
  }
  return shown;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// What the program's day files hold.
std::string DayFiles(const std::string& folder) {
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == 14 && name.ends_with(".txt")) all += ReadAll(entry.path().string());
  }
  return all;
}

// The program, copied into a folder of its own whose settings run
// /usr/bin/env once an hour, started with its window; `gdkGl` (null: none)
// is the GDK_GL of its environment.
class TProgramWithWindow {
 public:
  // The test's own connection to the display lasts as long as the program
  // runs: an X server that loses its last client resets, and a connection
  // that comes meanwhile, the program's, is refused.
  explicit TProgramWithWindow(const char* gdkGl) : fDisplay(XOpenDisplay(nullptr)) {
    std::filesystem::copy_file(VORLANE_PROGRAM, fDir.Path() + "vorlane");
    fDir.WriteFile("Vorlane.ini", "[Set]\r\nCommand=/usr/bin/env\r\nInterval=3600\r\n");
    std::vector<std::string> variables;
    for (char** each = environ; *each != nullptr; ++each) {
      if (!std::string(*each).starts_with("GDK_GL=")) variables.push_back(*each);
    }
    if (gdkGl != nullptr) variables.push_back(std::string("GDK_GL=") + gdkGl);
    std::vector<char*> envp;
    for (std::string& each : variables) envp.push_back(each.data());
    envp.push_back(nullptr);
    const std::string program = fDir.Path() + "vorlane";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (fDisplay == nullptr ||
        posix_spawn(&fPid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
      fPid = 0;
  }
  ~TProgramWithWindow() {
    End();
    if (fDisplay != nullptr) XCloseDisplay(fDisplay);
  }

  pid_t Pid() const { return fPid; }
  const std::string& Folder() const { return fDir.Path(); }

  // Waits for the window and for the first run's output (the environment of
  // the child, up to the day file's record of the variable PATH).
  // A program that ends meanwhile ends the wait.
  bool WaitShownAndRun() {
    const auto ended = [&] {
      if (!fEnded && waitpid(fPid, nullptr, WNOHANG) == fPid) fEnded = true;
      return fEnded;
    };
    return fPid > 0 && WaitFor([&] { return ended() || VorlaneWindowShown(fDisplay); },
                               std::chrono::seconds(60)) &&
           WaitFor(
               [&] { return ended() || DayFiles(Folder()).find("PATH=") != std::string::npos; },
               std::chrono::seconds(60)) &&
           !ended();
  }

 private:
  // Ends the program, as closing its window would, and reaps it.
  void End() {
    if (fPid <= 0 || fEnded) return;
    kill(fPid, SIGTERM);
    if (!WaitFor([&] { return waitpid(fPid, nullptr, WNOHANG) == fPid; },
                 std::chrono::seconds(60))) {
      kill(fPid, SIGKILL);
      waitpid(fPid, nullptr, 0);
    }
    fEnded = true;
  }

  TTempDir fDir;
  Display* fDisplay;
  pid_t fPid = 0;
  bool fEnded = false;  // reaped
};

// The GL libraries mapped into process `pid`, one a line.
std::string GlLibrariesMapped(pid_t pid) {
  std::istringstream maps(ReadAll("/proc/" + std::to_string(pid) + "/maps"));
  std::string found, line;
  for (const char* name : {"libGL", "libEGL", "libLLVM", "libgallium", "_dri.so", "libglapi"}) {
    maps.clear();
    maps.seekg(0);
    while (std::getline(maps, line)) {
      if (line.find(name) != std::string::npos) {
        found += line.substr(line.rfind(' ') + 1) + "\n";
        break;
      }
    }
  }
  return found;
}

TEST(ProgramWindow, MapsNoGlLibraryAndLeavesTheChildrensEnvironmentAlone) {
  ASSERT_TRUE(testing_support::UsePrivateDisplay());
  TProgramWithWindow program(nullptr);
  ASSERT_TRUE(program.WaitShownAndRun());
  EXPECT_EQ(GlLibrariesMapped(program.Pid()), "");
  // GL is off for the toolkit alone: the child's environment has no GDK_GL.
  const std::string log = DayFiles(program.Folder());
  EXPECT_NE(log.find("DISPLAY="), std::string::npos) << log;
  EXPECT_EQ(log.find("GDK_GL="), std::string::npos) << log;
}

// The user's value, one that is not the program's own "disable", reaches the
// child as it was: the program neither replaced nor removed it. (It keeps GL
// off too, so that this test, like the other, loads no GL driver.)
TEST(ProgramWindow, KeepsTheUsersGdkGl) {
  ASSERT_TRUE(testing_support::UsePrivateDisplay());
  TProgramWithWindow program("disable,legacy");
  ASSERT_TRUE(program.WaitShownAndRun());
  const std::string log = DayFiles(program.Folder());
  const std::string value = "GDK_GL=disable,legacy";
  const std::size_t at = log.find(value);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_TRUE(log.substr(at + value.size(), 1) == "\r" || log.substr(at + value.size(), 1) == "\n")
      << log;
}

}  // namespace

#endif  // _WIN32
