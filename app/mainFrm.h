// The main window unit: the task plan and its settings file, the task worker
// that runs the plan, and the main window with its live log view.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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
};

// The settings file: "Vorlane.ini" in `directory` (which ends with a
// separator; empty means the program's directory).
std::u16string PlanPath(const std::u16string& directory = {});

// Reads the plan from section "Set" of the settings file: "Command",
// "Interval", "Parameters", "KeepDays", in that order, with the defaults
// empty, 60, empty and 0. A missing or unreadable file gives the defaults.
// Cut is set when the reader gave only a part of "Command" or "Parameters".
TPlan ReadPlan(const std::u16string& path);

// The pause after a run, in milliseconds: Interval * 1000 in 64 bits, and 0
// for a negative Interval.
long long PauseMilliseconds(std::int32_t interval);

// ---------------------------------------------------------------------------
// The task worker

// Set once by the main window when it is asked to close; read by the worker.
extern std::atomic<bool> gStopping;

// What the worker calls for a run and for a pause; tests put their own here.
struct TWorkerHooks {
  std::function<void(long long milliseconds)> sleep;  // empty = platform::Sleep
  const std::atomic<bool>* stopping = nullptr;        // null = gStopping
};

// The task worker: logs the task line "执行任务<cmd> <Parameters>", runs the
// command with the log as the consumer of its output, pauses Interval seconds
// after the run has ended, and again, until the stop flag is set (looked at
// before each run). A plan that was Cut is never run: its task line is logged
// each cycle, as for a command that cannot start. Starts at once; never
// releases itself; an error ends it silently.
class TConvertThread : public platform::TThread {
 public:
  explicit TConvertThread(const TPlan& plan, TWorkerHooks hooks = {});

 protected:
  void Execute() override;

 private:
  TPlan fPlan;
  TWorkerHooks fHooks;
};

// ---------------------------------------------------------------------------
// The main window

// Appends finished log records (`records`, bytes in `codePage`) to `memo` as
// its last lines, a 0 byte shown as U+2400, and then deletes the oldest lines
// while the view holds more than `maxLines` (as the view counts them): the
// view shows the newest lines of the log, and only those are converted.
// Drawn once. UI thread.
void ShowLogRecord(platform::TMemo& memo, std::string_view records, unsigned codePage,
                   int maxLines);

class TfrmMain : public platform::IFormEvents {
 public:
  // Creates the window from its design and runs FormCreate.
  TfrmMain();

  platform::TForm& Form() { return *fForm; }

  // Handler of WM_LOGFEED: takes what the log writer wrote for the view since
  // the last time and appends it to the view, which keeps at most
  // kMaxViewLines lines. Every other message, and every parameter, is
  // ignored: nothing is read from an address that comes with a message.
  platform::TLResult WindowMessage(unsigned message, platform::TWParam wParam,
                                   platform::TLParam lParam) override;
  bool FormCloseQuery() override;

  static constexpr int kMaxViewLines = kLogViewLines;

 private:
  void FormCreate();

  std::unique_ptr<platform::TForm> fForm;
  TPlan fPlan;
};
