// The program: brings the parts up in order, runs the window until it is
// closed, and ends without waiting for its threads.
//
// Start: the text locale, the log writer (before anything that may log), the
// application object (no display: headless, and the log writer echoes its
// records to standard output, as the headless window has no view), the main
// window (whose FormCreate publishes it to the log, reads the plan and starts
// the task worker), the message loop.
//
// End: once the loop has returned the window is gone; clearing gLogWnd stops
// the writer from feeding it. Then what is already queued for the log is
// written (headless, echoed too), for at most about two seconds, and the
// process ends at once: neither the task worker nor a running child is waited
// for (the child runs on in its own session), and no static destructor runs
// while those threads still do. The same end runs when the display goes away
// under the window, from wherever the window system finds that out.
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "app/mainFrm.h"
#include "exec/uCapture.h"
#include "exec/uExec.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "support/uLog.h"

namespace {

[[noreturn]] void EndProgram() {
  // Once: a second caller waits for the first to end the process.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  gStopping.store(true);
  gLogWnd.store(0);
  // A command still running is never killed: a drainer goes on recording
  // what it writes, after what this process has queued.
  const int output = TakeOverRunningOutput();
  gLogThread->FlushAndStop(2000);
  if (output >= 0) platform::StartDrainer(output);
  std::fflush(stdout);
  std::_Exit(0);
}

// The drainer: records the output it was handed, in the same records and
// pieces as a run, until every writer of it has gone; then ends.
[[noreturn]] void DrainHandedOutput() {
  std::unique_ptr<platform::TChildProcess> output;
  try {
    platform::InitTextLocale();
    InitLog();
    output = platform::HandedOutput();
    if (output) {
      CaptureOutput(*output, platform::AnsiCodePage(),
                    [](const platform::TAnsiText& text) { WriteLog(text); },
                    [] { return std::chrono::steady_clock::now(); });
    }
  } catch (...) {
    // Out of resources: what was queued is still written.
  }
  if (gLogThread != nullptr) gLogThread->FlushAndStop(60000);
  std::_Exit(0);
}

// A start that cannot go on says why in one line and ends with status 1.
[[noreturn]] void CannotStart(const std::string& why) {
  std::fprintf(stderr, "vorlane: cannot start: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

int main() {
  if (platform::StartedAsDrainer()) DrainHandedOutput();  // signals end it the default way
  // Before anything else: a close signal from now on waits for the window.
  platform::HoldCloseSignals();
  TfrmMain* frmMain = nullptr;  // lives until the process ends
  try {
    platform::InitTextLocale();
    InitLog();
    if (!platform::ApplicationInitialize(EndProgram)) gLogThread->EchoToStandardOutput(true);
    frmMain = new TfrmMain;
  } catch (const platform::EStartFailure& failure) {
    CannotStart(failure.what());
  } catch (const std::bad_alloc&) {
    CannotStart("not enough memory");
  } catch (const std::system_error& error) {
    CannotStart(error.code() == std::errc::resource_unavailable_try_again
                    ? "no thread to be had (not enough memory?)"
                    : error.what());
  } catch (const std::exception& error) {
    CannotStart(error.what());
  }
  platform::ApplicationRun(frmMain->Form());
  EndProgram();
}
