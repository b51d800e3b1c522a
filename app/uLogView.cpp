// The view's feed and its pacing.
//
// Shared state, under fLock: fWaiting, fTold, fToldAt, fNotBefore,
// fUpdating, fUpdateStart. The writer's thread adds and ticks; the window's
// thread updates and reports the update drawn. Neither waits for the other:
// the lock is held only to copy or swap bytes, and never while a message is
// posted (a stand-in window handles a post at once, on the poster's thread).
//
// One cycle: records wait → Tick posts WM_LOGFEED (not before fNotBefore) →
// the window's Update takes them and shows them → the window's
// WM_LOGVIEWDRAWN comes once they are drawn → Drawn sets fNotBefore from
// what the cycle cost and wakes the writer, which ticks again.
#include "app/uLogView.h"

#include <algorithm>

#include "support/uLog.h"

std::atomic<platform::TWindowHandle> gLogWnd{0};

std::string_view LastLines(std::string_view bytes, int lines) {
  if (lines <= 0) return bytes.substr(bytes.size());
  std::size_t i = bytes.size();
  // The break at the very end belongs to the last line.
  if (i > 0 && bytes[i - 1] == '\n') --i;
  if (i > 0 && bytes[i - 1] == '\r') --i;
  int breaks = 0;
  while (i > 0) {
    const char c = bytes[i - 1];
    if (c != '\n' && c != '\r') {
      --i;
      continue;
    }
    // A break ends just before i: the lines after it are the last ones.
    if (++breaks == lines) return bytes.substr(i);
    i -= (c == '\n' && i >= 2 && bytes[i - 2] == '\r') ? 2 : 1;  // CR LF is one break
  }
  return bytes;
}

std::string_view KeptForView(std::string_view records, const TLogViewPolicy& policy) {
  records = LastLines(records, policy.lines);
  if (records.size() <= policy.bytes) return records;
  // The lines that begin within the last policy.bytes bytes; at least the last.
  const std::size_t from = records.find_first_of("\r\n", records.size() - policy.bytes - 1);
  std::string_view within = records.substr(from == std::string_view::npos ? 0 : from + 1);
  if (!within.empty() && within.front() == '\n') within.remove_prefix(1);  // the LF of a CR LF
  return within.empty() ? LastLines(records, 1) : within;
}

TLogViewSink::TLogViewSink(TLogViewPolicy policy, TWindow window, TLogThread* writer)
    : fPolicy(policy), fWindow(std::move(window)), fWriter(writer) {}

void TLogViewSink::Add(std::string_view records) {
  if (fWindow.open && !fWindow.open()) return;  // no window: the file only
  // Only the newest bytes can be shown: twice an update's bytes are kept,
  // enough for KeptForView, which the window's thread applies when it
  // takes them (only a line longer than that is shown without its start).
  // So the writer's share is one short copy for each batch, in a flood of
  // long lines too, whose line breaks it never looks for.
  const std::size_t keep = 2 * fPolicy.bytes + 2;
  if (records.size() > keep) records = records.substr(records.size() - keep);
  std::lock_guard<std::mutex> hold(fLock);
  if (fWaiting.size() + records.size() > keep) {
    fWaiting.erase(0, fWaiting.size() + records.size() - keep);  // records.size() <= keep
  }
  fWaiting.append(records);
}

void TLogViewSink::Written(std::string_view records, std::size_t) { Add(records); }

void TLogViewSink::Notice(std::string_view line) { Add(line); }

std::optional<ILogSink::TClock::time_point> TLogViewSink::Tick(TClock::time_point now) {
  {
    std::lock_guard<std::mutex> hold(fLock);
    if (fWaiting.empty()) return std::nullopt;
    if (fTold && now < fToldAt + fPolicy.unanswered) return fToldAt + fPolicy.unanswered;
    if (now < fNotBefore) return fNotBefore;
    fTold = true;
    fToldAt = now;
  }
  if (!fWindow.post(WM_LOGFEED)) {
    // No window to show them any more.
    std::lock_guard<std::mutex> hold(fLock);
    fWaiting.clear();
    fTold = false;
    return std::nullopt;
  }
  return std::nullopt;
}

void TLogViewSink::Update(const std::function<void(std::string_view records)>& show) {
  {
    std::lock_guard<std::mutex> hold(fLock);
    fUpdating = true;
    fUpdateStart = TClock::now();
    fShowing.clear();
    fShowing.swap(fWaiting);
  }
  // The one place the view's bound is applied.
  const std::string_view kept = KeptForView(fShowing, fPolicy);
  if (!kept.empty()) show(kept);
  // The cost is known once the window has laid the change out and drawn it.
  if (!fWindow.postWhenIdle || !fWindow.postWhenIdle(WM_LOGVIEWDRAWN)) Drawn();
}

void TLogViewSink::Drawn() {
  bool more;
  {
    std::lock_guard<std::mutex> hold(fLock);
    if (!fUpdating) return;  // not ours: a message that came from elsewhere
    fUpdating = false;
    const TClock::time_point now = TClock::now();
    const auto cost = now - fUpdateStart;
    const TClock::duration wait = std::clamp<TClock::duration>(
        cost * fPolicy.costFactor, fPolicy.frame, fPolicy.longestWait);
    fNotBefore = now + wait;
    fTold = false;
    more = !fWaiting.empty();
  }
  if (more && fWriter != nullptr) fWriter->WakeSinks();
}

TLogViewSink& LogView() {
  static TLogViewSink* sink = [] {
    TLogViewSink::TWindow window;
    window.post = [](unsigned message) {
      const platform::TWindowHandle handle = gLogWnd.load();
      return handle != 0 && platform::PostWindowMessage(handle, message, 0, 0);
    };
    window.postWhenIdle = [](unsigned message) {
      const platform::TWindowHandle handle = gLogWnd.load();
      return handle != 0 && platform::PostWindowMessageWhenIdle(handle, message, 0, 0);
    };
    window.open = [] { return gLogWnd.load() != 0; };
    auto* made = new TLogViewSink(TLogViewPolicy{}, std::move(window), gLogThread);  // never destroyed
    if (gLogThread != nullptr) gLogThread->AddSink(*made);
    return made;
  }();
  return *sink;
}
