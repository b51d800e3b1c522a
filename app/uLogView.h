// The window's view of the log: what of the written records waits for the
// view, and when the window is told to take it.
//
// The policy lives here, in one place (TLogViewPolicy): the view shows the
// last 500 lines; one update takes at most 64 KiB of them; and updates are
// paced by what they cost. After an update the window reports, once its
// changes are laid out and drawn (PostWindowMessageWhenIdle), what the
// update cost the UI thread, and the next update waits at least three times
// as long (and at least a frame, at most a second). So the view takes at
// most about a quarter of one core in a flood, whatever the window system
// makes of long lines, and the file, which never waits for the view, keeps
// up with the pipe; the view then falls behind by a second at most, and it
// catches up when the flood ends. A record written when the view is idle
// shows at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui.h"
#include "support/uLogSink.h"

class TLogThread;

// Posted to the log's window when records wait for its view and the window
// has not been told since it last took them. No parameters.
inline constexpr unsigned WM_LOGFEED = 0x7E8;

// Posted by the window to itself after an update of the view, to come once
// that update is laid out and drawn. No parameters.
inline constexpr unsigned WM_LOGVIEWDRAWN = 0x7E9;

// How the view shows the log.
struct TLogViewPolicy {
  int lines = 500;                   // the view keeps the last this many lines
  std::size_t bytes = 64 * 1024;     // one update takes at most the lines within this many bytes
  std::chrono::milliseconds frame{16};  // the least time between two updates
  int costFactor = 3;                // the next update waits this many times the last one's cost
  std::chrono::milliseconds longestWait{1000};  // and never longer than this
  // A window that has not reported an update this long after it was told is
  // told again (it may have lost the message).
  std::chrono::milliseconds unanswered{5000};
};

// The suffix of `bytes` that holds its last `lines` lines (a line ends at
// CR LF, CR or LF; an unended rest counts as a line).
std::string_view LastLines(std::string_view bytes, int lines);

// The suffix of `records` that the view keeps of them: the last
// policy.lines lines, and of those only the whole lines that begin within the
// last policy.bytes bytes (the newest line kept whole however long). The one
// place the view's bound is applied.
std::string_view KeptForView(std::string_view records, const TLogViewPolicy& policy);

// The sink that feeds the view. The writer adds what it wrote and ticks it;
// the window's thread takes, and gets what KeptForView keeps of everything
// written since it last took. What waits is bounded by twice an update's
// bytes. Registered once the window exists; never destroyed.
class TLogViewSink final : public ILogSink {
 public:
  // How the sink reaches the window; the program's defaults post to gLogWnd.
  struct TWindow {
    std::function<bool(unsigned message)> post;          // PostWindowMessage
    std::function<bool(unsigned message)> postWhenIdle;  // PostWindowMessageWhenIdle
    std::function<bool()> open;                          // the window is there to be fed
  };

  // `writer` is woken when the view can take more (null: none).
  TLogViewSink(TLogViewPolicy policy, TWindow window, TLogThread* writer);

  // The writer's side.
  void Written(std::string_view records, std::size_t count) override;
  void Notice(std::string_view line) override;
  std::optional<TClock::time_point> Tick(TClock::time_point now) override;

  // The window's side, WM_LOGFEED: takes what waits, hands it to `show`
  // (which puts it in the view), and asks to be told when that is drawn.
  void Update(const std::function<void(std::string_view records)>& show);
  // The window's side, WM_LOGVIEWDRAWN: the update is laid out and drawn.
  void Drawn();

  const TLogViewPolicy& Policy() const { return fPolicy; }

 private:
  void Add(std::string_view records);

  const TLogViewPolicy fPolicy;
  const TWindow fWindow;
  TLogThread* const fWriter;

  std::mutex fLock;
  std::string fWaiting;                 // what the view is to take next
  bool fTold = false;                   // told, and the update not yet drawn
  TClock::time_point fToldAt{};
  TClock::time_point fNotBefore{};      // the next update waits until then
  bool fUpdating = false;               // an update is being made or drawn
  TClock::time_point fUpdateStart{};
  std::string fShowing;                 // the window thread's: the update in hand
};

// The window that is told of records for its view; 0 means none. Set by the
// main window when it is created, cleared at the program's end.
extern std::atomic<platform::TWindowHandle> gLogWnd;

// The program's view sink: posts to gLogWnd, registered with gLogThread on
// first use. UI thread.
TLogViewSink& LogView();
