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
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/mainFrm.h"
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
  gLogThread->FlushAndStop(2000);
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main() {
  platform::InitTextLocale();
  InitLog();
  if (!platform::ApplicationInitialize(EndProgram)) gLogThread->EchoToStandardOutput(true);
  auto* frmMain = new TfrmMain;  // lives until the process ends
  platform::ApplicationRun(frmMain->Form());
  EndProgram();
}
