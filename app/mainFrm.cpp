#include "app/mainFrm.h"

// ---------------------------------------------------------------------------
// The task plan and the task worker

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "exec/uExec.h"
#include "platform/clock.h"
#include "platform/code_page.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/view_text.h"
#include "support/uLog.h"
#include "support/uRunTable.h"
#include "support/uSafeObj.h"

std::atomic<bool> gStopping{false};

namespace {

// "执行任务%s %s" ("run task <cmd> <Parameters>") as code page 936 spells it.
// The format lives in that code page and is converted from it when used, so
// the line reads the same whatever the system's code page.
constexpr char kTaskLineFormat[] = "\xD6\xB4\xD0\xD0\xC8\xCE\xCE\xF1%s %s";

// "任务结束 %s" ("task ended <how>"), the end record, likewise in code page 936.
constexpr char kEndLineFormat[] = "\xC8\xCE\xCE\xF1\xBD\xE1\xCA\xF8 %s";

std::u16string Ascii(const std::string& text) { return {text.begin(), text.end()}; }

// The log's clock and folder, which date and hold the table of runs beside
// the day's files.
platform::TDateTime LogNow() { return gLogThread != nullptr ? gLogThread->Now() : platform::Now(); }
std::u16string LogDirectory() {
  return gLogThread != nullptr ? gLogThread->Directory() : platform::ProgramDirectory();
}

// How a plan that was Cut ends, each cycle.
constexpr char16_t kCutWords[] = u"not run: Command or Parameters is longer than 2047 characters";

}  // namespace

std::u16string PlanPath(const std::u16string& directory) {
  return (directory.empty() ? platform::ProgramDirectory() : directory) + u"Vorlane.ini";
}

TPlan ReadPlan(const std::u16string& path) {
  platform::TIniFile* ini = nullptr;
  auto guard = MakeSafe(new platform::TIniFile(path), ini);
  TPlan plan;
  bool commandCut = false, parametersCut = false;
  plan.cmd = ini->ReadString(u"Set", u"Command", u"", &commandCut);
  plan.Interval = ini->ReadInteger(u"Set", u"Interval", 60);
  plan.Parameters = ini->ReadString(u"Set", u"Parameters", u"", &parametersCut);
  plan.Cut = commandCut || parametersCut;
  plan.KeepDays = ini->ReadInteger(u"Set", u"KeepDays", 0);
  plan.Timeout = ini->ReadInteger(u"Set", u"Timeout", 0);
  plan.LogExit = ini->ReadString(u"Set", u"LogExit", u"") == u"1";
  plan.OutputCodePage = platform::OutputCodePageOf(ini->ReadString(u"Set", u"OutputCodePage", u""));
  plan.RunTable = ini->ReadString(u"Set", u"RunTable", u"") == u"1";
  plan.MaxDayMB = ini->ReadInteger(u"Set", u"MaxDayMB", 0);
  plan.StampLines = ini->ReadString(u"Set", u"StampLines", u"") == u"1";
  return plan;
}

namespace {

std::u16string InQuotes(const std::u16string& value) { return u"\"" + value + u"\""; }
std::u16string Number(long long value) { return Ascii(std::to_string(value)); }

}  // namespace

std::u16string PlanChanges(const TPlan& before, const TPlan& after) {
  // Each value as the section orders it: its key and how it reads.
  const std::pair<const char16_t*, std::u16string (*)(const TPlan&)> values[] = {
      {u"Command", [](const TPlan& p) { return InQuotes(p.cmd); }},
      {u"Interval", [](const TPlan& p) { return Number(p.Interval); }},
      {u"Parameters", [](const TPlan& p) { return InQuotes(p.Parameters); }},
      {u"KeepDays", [](const TPlan& p) { return Number(p.KeepDays); }},
      {u"Timeout", [](const TPlan& p) { return Number(p.Timeout); }},
      {u"LogExit", [](const TPlan& p) { return Number(p.LogExit ? 1 : 0); }},
      {u"OutputCodePage", [](const TPlan& p) { return Number(p.OutputCodePage); }},
      {u"RunTable", [](const TPlan& p) { return Number(p.RunTable ? 1 : 0); }},
      {u"MaxDayMB", [](const TPlan& p) { return Number(p.MaxDayMB); }},
      {u"StampLines", [](const TPlan& p) { return Number(p.StampLines ? 1 : 0); }},
  };
  std::u16string changes;
  for (const auto& [key, of] : values) {
    const std::u16string was = of(before), is = of(after);
    if (was == is) continue;
    if (!changes.empty()) changes += u", ";
    changes += key + (u" " + was) + u" -> " + is;
  }
  return changes;
}

long long PauseMilliseconds(std::int32_t interval) {
  // In 64 bits: the largest Interval is about 24.9 days, which a 32-bit count
  // of milliseconds cannot hold.
  return interval < 0 ? 0 : static_cast<long long>(interval) * 1000;
}

std::int64_t TimeoutMilliseconds(std::int32_t timeout) {
  return timeout <= 0 ? 0 : static_cast<std::int64_t>(timeout) * 1000;
}

std::u16string RunEndText(const TRunEnd& end, std::int32_t timeout) {
  const long long tenths = (end.duration.count() + 50) / 100;
  return RunEndWords(end, timeout) +
         Ascii(", " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s");
}

std::u16string RunEndWords(const TRunEnd& end, std::int32_t timeout) {
  using TKind = platform::TChildEnd::TKind;
  const auto how = [](const platform::TChildEnd& child) -> std::string {
    if (child.kind == TKind::kSignal) return "signal " + platform::SignalName(child.value);
    if (child.kind == TKind::kUnknown) return "exit code not known";
    std::string code = "exit code " + std::to_string(child.value);
    if (child.value >= 0x80000000u) {  // a Windows status: read in hex
      char hex[16];
      std::snprintf(hex, sizeof hex, " (0x%08X)", static_cast<unsigned>(child.value));
      code += hex;
    }
    return code;
  };
  std::u16string text;
  switch (end.kind) {
    case TRunEnd::TKind::kEnded:
      text = Ascii(how(end.end));
      break;
    case TRunEnd::TKind::kTimedOut:
      text = Ascii("time limit of " + std::to_string(timeout) + " s reached, ended (" +
                   how(end.end) + ")");
      break;
    case TRunEnd::TKind::kNotStarted:
      text = u"could not start: " + platform::ErrorText(end.error);
      break;
    default:
      text = u"not run";
      break;
  }
  return text;
}

bool RunFailed(const TRunEnd& end) {
  return end.kind != TRunEnd::TKind::kEnded ||
         end.end.kind != platform::TChildEnd::TKind::kExitCode || end.end.value != 0;
}

namespace {

void LogEndRecord(const std::u16string& text) {
  WriteLog(platform::TAnsiText{kEndLineFormat, platform::kCodePageChinese}, {text});
}

}  // namespace

void LogRunEnd(const TRunEnd& end, std::int32_t timeout) {
  if (end.kind == TRunEnd::TKind::kHandedOver || end.kind == TRunEnd::TKind::kNotRun) return;
  LogEndRecord(RunEndText(end, timeout));
}

TOutputProc TRunTally::Begin(const TOutputProc& consumer) {
  // A counter of the run's own: the reader of leftovers keeps a copy of the
  // consumer, whose bytes must not reach a later run's row.
  auto bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
  {
    std::lock_guard<std::mutex> hold(fLock);
    fStarted = LogNow();
    fBytes = bytes;
  }
  return [bytes, consumer](const TOutputPiece& text) {
    bytes->fetch_add(text.bytes.size(), std::memory_order_relaxed);
    if (consumer) consumer(text);
  };
}

platform::TDateTime TRunTally::Started() const {
  std::lock_guard<std::mutex> hold(fLock);
  return fStarted;
}

std::uint64_t TRunTally::Bytes() const {
  std::lock_guard<std::mutex> hold(fLock);
  return fBytes ? fBytes->load(std::memory_order_relaxed) : 0;
}

TRunTally& RunTally() {
  static TRunTally* const tally = new TRunTally;  // never destroyed: the close reads it at the end
  return *tally;
}

void RecordRun(const TPlan& plan, const TRunEnd& end, const platform::TDateTime& started,
               std::uint64_t bytes) {
  if (!plan.RunTable || end.kind == TRunEnd::TKind::kHandedOver) return;
  if (end.kind == TRunEnd::TKind::kNotRun && !plan.Cut) return;
  try {
    using TKind = platform::TChildEnd::TKind;
    const unsigned ansi = platform::AnsiCodePage();
    TRunRow row;
    row.end = LogNow();
    row.start = started.year != 0 ? started : row.end;  // a drainer told no start
    row.duration = end.duration;
    row.ended = platform::FromUtf16(
        plan.Cut ? std::u16string(kCutWords) : RunEndWords(end, plan.Timeout), ansi);
    const bool child = end.kind == TRunEnd::TKind::kEnded || end.kind == TRunEnd::TKind::kTimedOut;
    if (child && end.end.kind == TKind::kExitCode) row.exit = std::to_string(end.end.value);
    if (child && end.end.kind == TKind::kSignal) row.exit = platform::SignalName(end.end.value);
    row.bytes = bytes;
    row.failed = RunFailed(end);
    AppendRunRow(LogDirectory(), row);
  } catch (...) {
    // Out of resources: this row is dropped, as one that cannot be written.
  }
}

void RecordRun(const TPlan& plan, const TRunEnd& end) {
  RecordRun(plan, end, RunTally().Started(), RunTally().Bytes());
}

namespace {

using Clock = platform::TAwakeClock;

// A reading of the clock of time awake as a number, and back.
long long ClockReading(Clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}
Clock::time_point FromClockReading(long long ms) {
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(ms)));
}

// A wall-clock reading as the number yyyymmddhhmmss, and back (0: none).
long long WallReading(const platform::TDateTime& t) {
  return ((((t.year * 100LL + t.month) * 100 + t.day) * 100 + t.hour) * 100 + t.minute) * 100 +
         t.second;
}
platform::TDateTime FromWallReading(long long n) {
  platform::TDateTime t{};
  if (n <= 0) return t;
  t.second = static_cast<int>(n % 100);
  t.minute = static_cast<int>(n / 100 % 100);
  t.hour = static_cast<int>(n / 10000 % 100);
  t.day = static_cast<int>(n / 1000000 % 100);
  t.month = static_cast<int>(n / 100000000 % 100);
  t.year = static_cast<int>(std::min<long long>(n / 10000000000LL, 99999));
  return t;
}

}  // namespace

std::string DrainOrderWord(const TDrainOrder& order) {
  std::string limit;
  if (order.limit.next) limit = ",n=" + std::to_string(ClockReading(*order.limit.next));
  if (order.limit.reached) limit += ",r=1";
  if (order.atRunStart) limit += ",a=1";
  return "s=" + std::to_string(ClockReading(order.started)) + limit +
         ",l=" + std::to_string(order.plan.Timeout) + ",x=" + (order.plan.LogExit ? "1" : "0") +
         ",c=" + std::to_string(order.plan.OutputCodePage) +
         ",k=" + std::to_string(order.plan.KeepDays) + ",t=" + (order.plan.RunTable ? "1" : "0") +
         ",m=" + std::to_string(order.plan.MaxDayMB) +
         ",w=" + std::to_string(WallReading(order.wallStarted)) +
         ",b=" + std::to_string(order.bytes) + ",p=" + (order.plan.StampLines ? "1" : "0");
}

TDrainOrder ParseDrainOrder(std::string_view word) {
  TDrainOrder order;
  while (!word.empty()) {
    const std::size_t comma = word.find(',');
    const std::string_view part = word.substr(0, comma);
    word = comma == std::string_view::npos ? std::string_view() : word.substr(comma + 1);
    if (part.size() < 3 || part[1] != '=') continue;
    const std::string digits(part.substr(2));
    char* end = nullptr;
    const long long value = std::strtoll(digits.c_str(), &end, 10);
    if (end == digits.c_str() || *end != '\0') continue;
    const auto int32 = [&] {
      return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
    };
    switch (part[0]) {
      case 's': order.started = FromClockReading(value); break;
      case 'n': order.limit.next = FromClockReading(value); break;
      case 'r': order.limit.reached = value == 1; break;
      case 'a': order.atRunStart = value == 1; break;
      case 'l': order.plan.Timeout = int32(); break;
      case 'x': order.plan.LogExit = value == 1; break;
      case 'c': order.plan.OutputCodePage = value > 0 && value <= 65535 ? static_cast<unsigned>(value) : 0; break;
      case 'k': order.plan.KeepDays = int32(); break;
      case 't': order.plan.RunTable = value == 1; break;
      case 'm': order.plan.MaxDayMB = int32(); break;
      case 'w': order.wallStarted = FromWallReading(value); break;
      case 'b': order.bytes = value > 0 ? static_cast<std::uint64_t>(value) : 0; break;
      case 'p': order.plan.StampLines = value == 1; break;
      default: break;
    }
  }
  return order;
}

void DrainHandedRun(const TDrainOrder& order) {
  const TOutputProc toLog = [](const TOutputPiece& text) {
    WriteLog(text, text.readAt, text.more);
  };
  TLimitState limit = order.limit;
  // The run's bytes go on from those the program counted.
  std::uint64_t bytes = order.bytes;
  const TOutputProc counted = [&bytes, &toLog](const TOutputPiece& text) {
    bytes += text.bytes.size();
    toLog(text);
  };
  const TRunEnd end = FinishHandedRun(order.started, limit, order.plan.OutputCodePage,
                                      order.plan.StampLines, counted, order.atRunStart);
  if (order.plan.LogExit) LogRunEnd(end, order.plan.Timeout);
  RecordRun(order.plan, end, order.wallStarted, bytes);
  DrainLeftovers(limit, order.plan.OutputCodePage, order.plan.StampLines, toLog);
}

TConvertThread::TConvertThread(const TPlan& plan, TWorkerHooks hooks)
    : fPlan(plan), fHooks(std::move(hooks)) {
  // The file as `plan` was read from it, a moment ago.
  if (!fHooks.planPath.empty()) fStamp = platform::ReadableFileStamp(fHooks.planPath);
  try {
    Start();
  } catch (const std::system_error&) {
    // No thread to be had: there is no worker, as when its body fails; the
    // window and the log go on.
  }
}

namespace {

// A notice of the worker's own in the log, "-- vorlane: <what> --": its
// words are ASCII; a value from the settings in it is converted to the ANSI
// code page as every text is.
void LogNotice(const std::u16string& what) {
  WriteLog(platform::TAnsiView{"-- vorlane: %s --", platform::kCodePageUtf8}, {what});
}

// A sleep shorter than this is the two clocks' own jitter (a tick apart on
// Windows), not the machine's.
constexpr long long kLeastSleepMs = 1000;

// How long the machine slept, to the second: "8 h 0 min 5 s", "3 min 20 s",
// "45 s".
std::u16string SleptText(long long milliseconds) {
  const long long seconds = (milliseconds + 500) / 1000;
  std::string text = std::to_string(seconds % 60) + " s";
  if (seconds >= 60) text = std::to_string(seconds / 60 % 60) + " min " + text;
  if (seconds >= 3600) text = std::to_string(seconds / 3600) + " h " + text;
  return Ascii(text);
}

// A changed settings file is read when its stamp has not changed for this
// long, or after this many looks, whatever it does.
constexpr long long kSettleMs = 200;
constexpr int kSettleLooks = 10;

}  // namespace

std::optional<TPlan> TConvertThread::ReadPlanAgain() {
  if (fHooks.planPath.empty()) return std::nullopt;
  const auto cannotRead = [this] {
    // Said once, and only of a file that was read before: a file missing
    // from the start gives the defaults, as ever.
    if (fStamp && !fUnreadableSaid) {
      LogNotice(u"Vorlane.ini cannot be read; the settings in force are kept");
      fUnreadableSaid = true;
    }
  };
  std::optional<platform::TFileStamp> stamp = platform::ReadableFileStamp(fHooks.planPath);
  if (!stamp) {
    cannotRead();
    return std::nullopt;
  }
  if (stamp == fStamp) {
    fUnreadableSaid = false;
    return std::nullopt;
  }
  // Read once it has stood still for a moment: a file written in place (an
  // editor, a shell's ">") is empty or half written between its truncation
  // and its last write, and its defaults would run until the next change.
  for (int look = 0; look < kSettleLooks; ++look) {
    platform::Sleep(kSettleMs);
    const std::optional<platform::TFileStamp> again = platform::ReadableFileStamp(fHooks.planPath);
    if (!again) {
      cannotRead();
      return std::nullopt;
    }
    if (again == stamp) break;
    stamp = again;
  }
  TPlan plan = ReadPlan(fHooks.planPath);
  // The reader gives the defaults for a file that went away meanwhile: those
  // are not the settings written.
  if (!platform::ReadableFileStamp(fHooks.planPath)) {
    cannotRead();
    return std::nullopt;
  }
  // The stamp from before the reading: a file changed while it was read is
  // read again before the next run.
  fStamp = stamp;
  fUnreadableSaid = false;
  return plan;
}

void TConvertThread::Execute() {
  // Nothing may escape: an error ends this worker and nothing else.
  try {
    const std::atomic<bool>& stopping = fHooks.stopping ? *fHooks.stopping : gStopping;
    const auto clocks = [this] { return fHooks.clocks ? fHooks.clocks() : platform::ReadClocks(); };
    const auto noteSleep = [](const platform::TClockReadings& from,
                              const platform::TClockReadings& to, const char16_t* during) {
      // The clock that counts a sleep ran on, the awake one did not.
      const long long slept = (to.withSleep - from.withSleep) - (to.awake - from.awake);
      if (slept >= kLeastSleepMs) LogNotice(u"the machine slept " + SleptText(slept) + during);
    };
    const platform::TAnsiText format{kTaskLineFormat, platform::kCodePageChinese};
    const TOutputProc toLog = [](const TOutputPiece& text) {
      WriteLog(text, text.readAt, text.more);
    };
    TRunOptions options;
    options.close = fHooks.close;
    options.leftovers = true;  // what a run leaves running is recorded, never cut off
    // Said once: a run's leftover pipe was closed, the close's bound being reached.
    options.leftoverClosed = [] {
      LogNotice(Ascii(std::to_string(kMaxLeftoverPipes) +
                      " pipes that ended runs left open are read already; the pipe of a run "
                      "beyond them was closed"));
    };
    // Each span from one reading to the next, so that no sleep falls between
    // two: the span of a run begins where the last pause ended.
    platform::TClockReadings last = clocks();
    // The flag is looked at only here, so a stop during a pause takes effect
    // when the pause has ended, and a run is never cut short.
    while (!Terminated() && !stopping.load()) {
      // Between runs only: a run in progress keeps the plan it began with.
      if (std::optional<TPlan> plan = ReadPlanAgain()) {
        const std::u16string changes = PlanChanges(fPlan, *plan);
        fPlan = std::move(*plan);
        if (fHooks.inForce) fHooks.inForce->Set(fPlan);
        if (gLogThread != nullptr) {
          gLogThread->KeepDays(fPlan.KeepDays);
          gLogThread->MaxDayMB(fPlan.MaxDayMB);
        }
        if (!changes.empty()) LogNotice(u"Vorlane.ini read again: " + changes);
        // The file may have been let settle for a moment: a close meanwhile
        // starts nothing.
        if (Terminated() || stopping.load()) break;
      }
      WriteLog(format, {fPlan.cmd, fPlan.Parameters});
      // A cut command line would run something other than what was written:
      // it is only logged, so that the log shows what was read.
      if (fPlan.Cut) {
        if (fPlan.LogExit) LogEndRecord(kCutWords);
        RecordRun(fPlan, TRunEnd{});
      } else {
        options.timeoutMs = TimeoutMilliseconds(fPlan.Timeout);
        options.codePage = fPlan.OutputCodePage;
        options.lines = fPlan.StampLines;
        const TRunEnd end =
            RunAndCapture(fPlan.cmd, fPlan.Parameters, RunTally().Begin(toLog), options);
        if (fPlan.LogExit) LogRunEnd(end, fPlan.Timeout);
        RecordRun(fPlan, end);
      }
      const platform::TClockReadings pauseStart = clocks();
      noteSleep(last, pauseStart, u" during the run");
      const long long pause = PauseMilliseconds(fPlan.Interval);
      // One wait on the clock that counts a sleep: a pause that ended while
      // the machine slept ends at the resume, and one run follows, whatever
      // the number of pauses the sleep held.
      if (fHooks.sleep) {
        fHooks.sleep(pause);
      } else {
        platform::SleepCountingSuspend(pause);
      }
      last = clocks();
      noteSleep(pauseStart, last, u" during the pause");
    }
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// The main window

namespace {

// The window as designed, in pixels at 96 dpi.
platform::TFormDesign MainFormDesign() {
  platform::TFormDesign design;
  design.title = u"Vorlane";
  design.left = 0;
  design.top = 0;
  design.clientWidth = 770;
  design.clientHeight = 461;
  design.fontName = u"Tahoma";
  design.fontPoints = 8;
  return design;
}

}  // namespace

void ShowLogRecord(platform::TMemo& memo, std::string_view records, unsigned codePage,
                   int maxLines) {
  // A 0 byte would end the text in most views: it shows as U+2400.
  const std::u16string text =
      platform::ViewableText(platform::ToUtf16(records, codePage), platform::kShownZero);
  struct TUpdate {  // drawn once, when done
    explicit TUpdate(platform::TMemo& memo) : fMemo(memo) { fMemo.BeginUpdate(); }
    ~TUpdate() { fMemo.EndUpdate(); }
    platform::TMemo& fMemo;
  } update(memo);
  memo.AppendText(text);
  const int excess = memo.LineCount() - maxLines;
  if (excess > 0) memo.DeleteFirstLines(excess);
}

TfrmMain::TfrmMain() : fForm(platform::TForm::Create(MainFormDesign(), *this)) { FormCreate(); }

void TfrmMain::FormCreate() {
  gLogWnd.store(fForm->Handle());
  if (fForm->Handle() != 0) LogView();  // the view is fed from now on
  const TPlan plan = ReadPlan(PlanPath());
  fPlan = new TPlanInForce(plan);
  // The writer exists before the plan is read; retention applies from the
  // first day's file it creates, the task's first record's included.
  if (gLogThread != nullptr) {
    gLogThread->KeepDays(plan.KeepDays);
    gLogThread->MaxDayMB(plan.MaxDayMB);
  }
  TWorkerHooks hooks;
  hooks.planPath = PlanPath();
  hooks.inForce = fPlan;
  new TConvertThread(plan, std::move(hooks));  // runs on its own and is never released
}

platform::TLResult TfrmMain::WindowMessage(unsigned message, platform::TWParam,
                                           platform::TLParam) {
  // The records come from the view's feed, never with the message: any
  // program may send this window any message, and its parameters are not
  // looked at.
  if (message == WM_LOGFEED) {
    TLogViewSink& view = LogView();
    view.Update([&](std::string_view records) {
      ShowLogRecord(fForm->Memo(), records, platform::AnsiCodePage(), view.Policy().lines);
    });
  } else if (message == WM_LOGVIEWDRAWN) {
    LogView().Drawn();
  }
  return 0;
}

bool TfrmMain::FormCloseQuery() {
  gStopping.store(true);
  return true;
}
