#include "app/mainFrm.h"

// ---------------------------------------------------------------------------
// The task plan and the task worker

#include <system_error>
#include <utility>
#include <vector>

#include "exec/uExec.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/view_text.h"
#include "support/uLog.h"
#include "support/uSafeObj.h"

std::atomic<bool> gStopping{false};

namespace {

// "执行任务%s %s" ("run task <cmd> <Parameters>") as code page 936 spells it.
// The format lives in that code page and is converted from it when used, so
// the line reads the same whatever the system's code page.
constexpr char kTaskLineFormat[] = "\xD6\xB4\xD0\xD0\xC8\xCE\xCE\xF1%s %s";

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
  return plan;
}

long long PauseMilliseconds(std::int32_t interval) {
  // In 64 bits: the largest Interval is about 24.9 days, which a 32-bit count
  // of milliseconds cannot hold.
  return interval < 0 ? 0 : static_cast<long long>(interval) * 1000;
}

TConvertThread::TConvertThread(const TPlan& plan, TWorkerHooks hooks)
    : fPlan(plan), fHooks(std::move(hooks)) {
  try {
    Start();
  } catch (const std::system_error&) {
    // No thread to be had: there is no worker, as when its body fails; the
    // window and the log go on.
  }
}

void TConvertThread::Execute() {
  // Nothing may escape: an error ends this worker and nothing else.
  try {
    const std::atomic<bool>& stopping = fHooks.stopping ? *fHooks.stopping : gStopping;
    const platform::TAnsiText format{kTaskLineFormat, platform::kCodePageChinese};
    const std::vector<std::u16string> args{fPlan.cmd, fPlan.Parameters};
    const TOutputProc toLog = [](const platform::TAnsiText& text) { WriteLog(text); };
    // The flag is looked at only here, so a stop during a pause takes effect
    // when the pause has ended, and a run is never cut short.
    while (!Terminated() && !stopping.load()) {
      WriteLog(format, args);
      // A cut command line would run something other than what was written:
      // it is only logged, so that the log shows what was read.
      if (!fPlan.Cut) RunAndCapture(fPlan.cmd, fPlan.Parameters, toLog);
      const long long pause = PauseMilliseconds(fPlan.Interval);
      if (fHooks.sleep) {
        fHooks.sleep(pause);
      } else {
        platform::Sleep(pause);
      }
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
  // Only what the view keeps is converted and appended.
  // A 0 byte would end the text in most views: it shows as U+2400.
  const std::u16string text = platform::ViewableText(
      platform::ToUtf16(LastLines(records, maxLines), codePage), platform::kShownZero);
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
  fPlan = ReadPlan(PlanPath());
  // The writer exists before the plan is read; retention applies from the
  // first day's file it creates, the task's first record's included.
  if (gLogThread != nullptr) gLogThread->KeepDays(fPlan.KeepDays);
  new TConvertThread(fPlan);  // runs on its own and is never released
}

platform::TLResult TfrmMain::WindowMessage(unsigned message, platform::TWParam,
                                           platform::TLParam) {
  // The records come from the writer's feed, never with the message: any
  // program may send this window any message, and its parameters are not
  // looked at.
  if (message != WM_LOGFEED) return 0;
  // Everything written since the last update, as much as the view keeps.
  const std::string records = gLogThread != nullptr ? gLogThread->View().Take() : std::string();
  if (!records.empty()) {
    ShowLogRecord(fForm->Memo(), records, platform::AnsiCodePage(), kMaxViewLines);
  }
  return 0;
}

bool TfrmMain::FormCloseQuery() {
  gStopping.store(true);
  return true;
}
