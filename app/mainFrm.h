// The main window unit: the task plan and its settings file, the task worker
// that runs the plan, and the main window with its live log view.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/uLogView.h"
#include "exec/uExec.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/thread.h"
#include "platform/ui.h"
#include "support/uLog.h"

// ---------------------------------------------------------------------------
// The task plan

// The one task: a command line, run again and again with a pause in between.
struct TPlan {
  std::u16string cmd;          // first part of the command line
  std::int32_t Interval = 60;  // pause after each run, in seconds
  std::u16string Parameters;   // second part of the command line
  std::int32_t KeepDays = 0;   // days whose log files are kept; 0 or less: all
  // "Command" or "Parameters" was too long for the settings reader, which gave
  // only a part of it: the command line is then not the one written.
  bool Cut = false;
  std::int32_t Timeout = 0;  // seconds a run may take; 0 or less: no limit
  bool LogExit = false;      // each run's end is recorded after its output
  // The code page the command writes in; 0: the ANSI code page.
  unsigned OutputCodePage = 0;
  bool RunTable = false;      // each run's row goes into the day's table of runs
  std::int32_t MaxDayMB = 0;  // MiB a day's file may hold; 0 or less: no bound
  // Every line of the output a record of its own, stamped when its first
  // byte was read; off: pieces of what arrived together.
  bool StampLines = false;
};

// The settings file: "Vorlane.ini" in `directory` (which ends with a
// separator; empty means the program's directory).
std::u16string PlanPath(const std::u16string& directory = {});

// Reads the plan from section "Set" of the settings file: "Command",
// "Interval", "Parameters", "KeepDays", "Timeout", "LogExit",
// "OutputCodePage", "RunTable", "MaxDayMB" and "StampLines", in that order,
// with the defaults empty, 60, empty, 0, 0, off, the ANSI code page, off, 0
// and off. Timeout and MaxDayMB are read as Interval is (not a number: 0);
// LogExit, RunTable and StampLines are on only for "1"; OutputCodePage is a code page's number or
// "OEM" (anything else: the ANSI code page). A missing or unreadable file
// gives the defaults. Cut is set when the reader gave only a part of
// "Command" or "Parameters".
TPlan ReadPlan(const std::u16string& path);

// Which values `after` changes from `before`, in the order of the section,
// each as its key and the old and new value: `Interval 60 -> 30`, texts in
// quotes (`Command "uname" -> "date"`), LogExit as 0 or 1, OutputCodePage as
// its number (0: the ANSI code page); joined by ", ". Empty when none changed.
// The arrow is ASCII, so the text reads the same in every code page.
std::u16string PlanChanges(const TPlan& before, const TPlan& after);

// The plan in force, shared by the worker, which sets it when it reads the
// settings again, and the end of the program, which gives it to a drainer.
// Any thread.
class TPlanInForce {
 public:
  explicit TPlanInForce(TPlan plan) : fPlan(std::move(plan)) {}
  TPlan Get() const {
    std::lock_guard<std::mutex> hold(fLock);
    return fPlan;
  }
  void Set(const TPlan& plan) {
    std::lock_guard<std::mutex> hold(fLock);
    fPlan = plan;
  }

 private:
  mutable std::mutex fLock;
  TPlan fPlan;
};

// The pause after a run, in milliseconds: Interval * 1000 in 64 bits, and 0
// for a negative Interval.
long long PauseMilliseconds(std::int32_t interval);

// The run's time limit in milliseconds (Timeout * 1000 in 64 bits); 0, no
// limit, for a Timeout of 0 or less.
std::int64_t TimeoutMilliseconds(std::int32_t timeout);

// The text of a run's end record, after the fixed words "任务结束" ("task
// ended") and a blank: how it ended, then its duration to a tenth of a
// second ("exit code 3, 0.4 s"). `timeout` is the plan's, for a run the
// time limit ended. Pure ASCII, so it reads the same in every code page.
std::u16string RunEndText(const TRunEnd& end, std::int32_t timeout);

// Records how a run ended (the end record), unless it was handed over or
// never run: those are recorded by the drainer, or not at all.
void LogRunEnd(const TRunEnd& end, std::int32_t timeout);

// How a run ended, as RunEndText says it, without its duration.
std::u16string RunEndWords(const TRunEnd& end, std::int32_t timeout);

// Whether a run counts as failed: every end but an exit code of 0.
bool RunFailed(const TRunEnd& end);

// The run in progress as the table of runs sees it: when it began (the wall
// clock) and the bytes of output it has handed on so far. One for the
// program (the worker's runs), read by the close for the drainer of a run
// it hands over. Any thread.
class TRunTally {
 public:
  // Begins a run now: gives `consumer` counting into this run's bytes (what
  // the run leaves running counts into them still, but they are this run's
  // only until it ends, and a later run has bytes of its own).
  TOutputProc Begin(const TOutputProc& consumer);
  platform::TDateTime Started() const;
  std::uint64_t Bytes() const;

 private:
  mutable std::mutex fLock;
  platform::TDateTime fStarted{};
  std::shared_ptr<std::atomic<std::uint64_t>> fBytes;
};
TRunTally& RunTally();

// Appends a run's row to the day's table of runs when the plan has RunTable:
// it began at `started` (the wall clock; that day's table has it), it ended
// now, and its output was `bytes` bytes. A run handed over is the
// drainer's; a run never started has no row, except that of a plan that was
// Cut (which says so). A row that cannot be written is dropped.
void RecordRun(const TPlan& plan, const TRunEnd& end, const platform::TDateTime& started,
               std::uint64_t bytes);
// The same for the worker's run, as RunTally() has it.
void RecordRun(const TPlan& plan, const TRunEnd& end);

// What a drainer is told of the run it takes over, as one word for its
// command line (no blanks, ASCII): when the run started and where its time
// limit stands (readings of the clock of time awake, which is the system's,
// in milliseconds), the plan's Timeout, LogExit, OutputCodePage, KeepDays,
// RunTable, MaxDayMB and StampLines, whether the run's output has yet to
// begin, and for the table of runs the run's start as the wall clock gave it
// and the bytes of output it had so far. Read back by ParseDrainOrder; a
// word it cannot read gives the defaults (no limit, nothing recorded beyond
// the output).
struct TDrainOrder {
  platform::TAwakeClock::time_point started{};
  TLimitState limit;
  TPlan plan;
  platform::TDateTime wallStarted{};
  std::uint64_t bytes = 0;
  bool atRunStart = false;  // THandedRun::atRunStart
};
std::string DrainOrderWord(const TDrainOrder& order);
TDrainOrder ParseDrainOrder(std::string_view word);

// The drainer's work: records the handed run's output until the run ends
// (ending its tree at the rest of its time limit), then its end record when
// the plan asks for it, then what the run left running, until every writer
// of the pipe has gone.
void DrainHandedRun(const TDrainOrder& order);

// ---------------------------------------------------------------------------
// The task worker

// Set once by the main window when it is asked to close; read by the worker.
extern std::atomic<bool> gStopping;

// What the worker calls for a run and for a pause; tests put their own here.
struct TWorkerHooks {
  // The pause, counted on a clock that runs on while the machine sleeps;
  // empty = platform::SleepCountingSuspend.
  std::function<void(long long milliseconds)> sleep;
  std::function<platform::TClockReadings()> clocks;   // empty = platform::ReadClocks
  const std::atomic<bool>* stopping = nullptr;        // null = gStopping
  TRunClose* close = nullptr;                         // null = ProgramClose()
  // The settings file, read again before a run when it has changed; empty:
  // the plan is never read again.
  std::u16string planPath;
  // Told each plan read again; may be null.
  TPlanInForce* inForce = nullptr;
};

// The task worker: before each run, when the settings file (hooks.planPath)
// has another modification time or size than when it was last read, reads
// it again: the run and everything after it use the new plan (KeepDays
// included), and one record says which values changed; a file that cannot
// be read then keeps the plan in force, and one record says so until it can
// be read again. Then it logs the task line "执行任务<cmd> <Parameters>", runs the
// command with the log as the consumer of its output (within the plan's
// Timeout, in its OutputCodePage), logs the run's end record when the plan
// has LogExit, pauses Interval seconds after the run has ended (counted on a
// clock that runs on while the machine sleeps, so a run that came due in a
// sleep starts at the resume), and again, until the stop flag is set (looked
// at before each run). A sleep of the machine in a run or a pause is
// recorded with its length, after that run or pause. A plan that was
// Cut is never run: its task line is logged each cycle, as for a command
// that cannot start (with LogExit, and an end record that says why).
// Starts at once; never releases itself; an error ends it silently.
class TConvertThread : public platform::TThread {
 public:
  explicit TConvertThread(const TPlan& plan, TWorkerHooks hooks = {});

 protected:
  void Execute() override;

 private:
  // The settings read again, when the file has changed since it was last
  // read (and can be read now); otherwise none. Worker thread.
  std::optional<TPlan> ReadPlanAgain();

  TPlan fPlan;
  TWorkerHooks fHooks;
  std::optional<platform::TFileStamp> fStamp;  // the file as fPlan was read from it
  bool fUnreadableSaid = false;                // the record that it cannot be read is written
};

// ---------------------------------------------------------------------------
// The main window

// Appends finished log records (`records`, bytes in `codePage`, already
// within the view's bound: see KeptForView) to `memo` as its last lines, a 0
// byte shown as U+2400, and then deletes the oldest lines while the view
// holds more than `maxLines` (as the view counts them). Drawn once. UI thread.
void ShowLogRecord(platform::TMemo& memo, std::string_view records, unsigned codePage,
                   int maxLines);

class TfrmMain : public platform::IFormEvents {
 public:
  // Creates the window from its design and runs FormCreate.
  TfrmMain();

  platform::TForm& Form() { return *fForm; }
  // The plan in force: read at creation, and again by the worker when the
  // settings file changes. Any thread.
  const TPlanInForce& Plan() const { return *fPlan; }

  // Handler of WM_LOGFEED: takes what the log's view feed holds for the view
  // (LogView) and appends it to the view, which keeps the policy's lines;
  // and of WM_LOGVIEWDRAWN, which reports that update drawn. Every other
  // message, and every parameter, is ignored: nothing is read from an
  // address that comes with a message.
  platform::TLResult WindowMessage(unsigned message, platform::TWParam wParam,
                                   platform::TLParam lParam) override;
  bool FormCloseQuery() override;

 private:
  void FormCreate();

  std::unique_ptr<platform::TForm> fForm;
  // Never destroyed: the worker, which is never released, holds on to it.
  TPlanInForce* fPlan = nullptr;
};
