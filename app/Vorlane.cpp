// The program: brings the parts up in order, runs the window until it is
// closed, and ends without waiting for its threads.
//
// Start: the claim of the program's folder (a second start in the same
// folder runs no job: it raises the running one's window, or tells the user
// why it ends), the text locale, the log writer (before anything that may
// log), the application object (no display: headless, and the log writer
// echoes its records to standard output, as the headless window has no
// view), the main window (whose FormCreate publishes it to the log, reads
// the plan and starts the task worker), the message loop.
//
// End: the window is gone, or on Windows going (the end runs beside its
// destruction, see ApplicationInitialize); clearing gLogWnd stops the
// writer from feeding it. The close of the runs begins: no run starts
// any more, and the run in progress is woken, hands its pieces to the log
// (which lets no producer wait for room from now on) and hands its child
// over for a drainer. Then what is queued for the log is written (headless,
// echoed too), and the process ends at once: neither the task worker nor a
// running child is waited for (the child runs on in its own session), and no
// static destructor runs while those threads still do. All of it takes at
// most about two seconds whatever the disk, the display or the child do:
// every wait has that bound. The same end runs when the display goes away
// under the window, or the session ends, from wherever the window system
// finds that out.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/mainFrm.h"
#include "exec/uExec.h"
#include "platform/instance.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "support/uLog.h"
#include "support/uLogEcho.h"

namespace {

// The close's bound: the hand-over and the final flush share it.
constexpr std::chrono::milliseconds kCloseBound{2000};
// The least the flush gets, should the hand-over have taken all of it.
constexpr std::chrono::milliseconds kLeastFlush{250};

// The plan in force: set once the main window has read it; the worker
// changes what it holds.
std::atomic<const TPlanInForce*> gPlan{nullptr};

[[noreturn]] void EndProgram() {
  // Once: a second caller waits for the first to end the process.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  using Clock = platform::TAwakeClock;
  const Clock::time_point deadline = Clock::now() + kCloseBound;
  gStopping.store(true);
  gLogWnd.store(0);
  // A command still running is never killed: a drainer goes on recording
  // what it writes, after what this process has queued. The runner hands it
  // over; a disk that holds the log up must not hold the runner.
  gLogThread->StopWaitingForRoom();
  std::vector<THandedRun> handed = ProgramClose().Close(deadline);
  const auto flush = std::max(kLeastFlush, std::chrono::ceil<std::chrono::milliseconds>(
                                               deadline - Clock::now()));
  gLogThread->FlushAndStop(static_cast<int>(flush.count()));
  // One drainer for each pipe: the run's, and those of what ended runs left
  // running, which have no end to record.
  for (THandedRun& run : handed) {
    TDrainOrder order;
    if (const TPlanInForce* plan = gPlan.load()) order.plan = plan->Get();
    order.started = run.started;
    order.limit = run.limit;
    order.atRunStart = run.atRunStart;
    if (run.leftovers) {
      order.plan.LogExit = order.plan.RunTable = false;  // no run of its own: no end, no row
    } else {
      order.wallStarted = RunTally().Started();
      order.bytes = RunTally().Bytes();
    }
    platform::StartDrainer(run.handOver, DrainOrderWord(order));
  }
  std::fflush(stdout);
  std::_Exit(0);
}

// The drainer: records the run it was handed, in the same records and
// pieces as a run, with its end record when asked for, and then what the
// run left running, until every writer of its pipe has gone; then ends.
[[noreturn]] void DrainHandedOutput(const std::string& orderWord) {
  try {
    platform::InitTextLocale();
    // Its capture waits for room in the log: a flood after the close costs
    // the drainer no more memory than it costs the program.
    InitLog(true);
    const TDrainOrder order = ParseDrainOrder(orderWord);
    gLogThread->KeepDays(order.plan.KeepDays);
    gLogThread->MaxDayMB(order.plan.MaxDayMB);
    DrainHandedRun(order);
  } catch (...) {
    // Out of resources: what was queued is still written.
  }
  if (gLogThread != nullptr) gLogThread->FlushAndStop(60000);
  std::_Exit(0);
}

// Why a start cannot go on, in one line on standard error.
void SayCannotStart(const std::string& why) {
  std::fprintf(stderr, "vorlane: cannot start: %s\n", why.c_str());
  std::fflush(stderr);
}

// A start that cannot go on says why and ends with status 1.
[[noreturn]] void CannotStart(const std::string& why) {
  SayCannotStart(why);
  std::_Exit(1);
}

// A second start in a folder whose scheduler runs: it runs no job. With a
// window it brings the scheduler's window to the front and ends with
// status 0. When no window answers (the scheduler runs headless, or hangs)
// it says so as a start that cannot go on, with a display also in a message
// window (the answer to the user's own act of starting it), and ends with
// status 1 once that is closed; a close signal or a lost display meanwhile
// ends it so too.
[[noreturn]] void EndSecondStart() {
  const std::string alreadyRuns = "Vorlane already runs in this folder";
  if (!platform::ApplicationInitialize([] { std::_Exit(1); })) CannotStart(alreadyRuns);
  const platform::TRunningInstance running = platform::PresentRunningInstance();
  if (running.presented) std::_Exit(0);
  SayCannotStart(alreadyRuns);
  std::string message = alreadyRuns + ", without a window";
  if (running.processId != 0) message += " (process id " + std::to_string(running.processId) + ")";
  platform::ShowMessage(platform::ToUtf16(message + ".", platform::kCodePageUtf8));
  std::_Exit(1);
}

}  // namespace

int main() {
  // Signals end a drainer the default way.
  if (const std::optional<std::string> order = platform::DrainerOrder()) DrainHandedOutput(*order);
  // Before anything else: a close signal from now on waits for the window.
  platform::HoldCloseSignals();
  TfrmMain* frmMain = nullptr;  // lives until the process ends
  try {
    // One scheduler per folder, and never one unclaimed: a second start runs
    // no job, nor does a start where no claim can be had.
    const bool claimed = platform::ClaimProgramFolder();
    platform::InitTextLocale();
    if (!claimed) EndSecondStart();
    InitLog();
    // No display: the records have no view, and go to standard output.
    if (!platform::ApplicationInitialize(EndProgram)) gLogThread->AddSink(*new TLogEchoSink);
    frmMain = new TfrmMain;
    gPlan.store(&frmMain->Plan());
    platform::AnswerPresentRequests(frmMain->Form());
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
