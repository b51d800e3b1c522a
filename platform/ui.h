// The window system: the application, its one main form with a text view,
// and posting a notification to a window from any thread.
//
// Everything here except PostWindowMessage and PostWindowMessageWhenIdle
// belongs to the UI thread: the thread that called ApplicationInitialize.
//
// A window's handler is given only the message number and two plain numbers;
// it must never read them as an address. On Windows any program on the
// desktop can send or post any message to the window, with any parameters.
//
// Headless mode (Linux without a display): forms have no window, so a form's
// Handle() is 0 and nothing can be posted to it; its view shows nothing (text
// appended to it goes nowhere, and it holds no lines); SIGINT, SIGTERM and
// SIGHUP close the main form as closing its window would. A program that
// wants its output seen headless writes it to standard output itself.
// In windowed mode those signals close the window too.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

using TWindowHandle = std::uintptr_t;  // 0 names no window
using TWParam = std::uintptr_t;
using TLParam = std::intptr_t;
using TLResult = std::intptr_t;

// Posts `message` to `window` from any thread: the window's message handler
// runs later on the UI thread, after what already waits there, and the call
// returns at once without waiting for it. Posted before the message loop
// runs, it waits for the loop. Returns false, without effect, when `window`
// names no live window or the message loop has ended; a message still
// waiting when the window goes is dropped. To a TMessageTarget the handler
// runs at once, on the poster's thread.
bool PostWindowMessage(TWindowHandle window, unsigned message, TWParam wParam, TLParam lParam);

// Posts `message` to `window` (any thread), to be handled once the UI thread
// has done what already waits there with a higher priority, the layout and
// drawing of changes to the window's view included: the time from a change
// to this message's handling is what the change cost the UI thread. False,
// without effect, as for PostWindowMessage. To a TMessageTarget: at once.
bool PostWindowMessageWhenIdle(TWindowHandle window, unsigned message, TWParam wParam,
                               TLParam lParam);

// A window's handler of posted messages, called on the UI thread.
class IMessageHandler {
 public:
  virtual TLResult WindowMessage(unsigned message, TWParam wParam, TLParam lParam) = 0;

 protected:
  ~IMessageHandler() = default;
};

// A target for PostWindowMessage without a window on screen; a stand-in for
// a window where none is wanted (tests, benchmarks). Messages posted to it
// are handled by `handler` at once, on the poster's thread, one at a time,
// until it is destroyed; then its handle names no live window.
class TMessageTarget {
 public:
  explicit TMessageTarget(IMessageHandler& handler);
  ~TMessageTarget();
  TMessageTarget(const TMessageTarget&) = delete;
  TMessageTarget& operator=(const TMessageTarget&) = delete;

  TWindowHandle Handle() const { return fHandle; }

 private:
  TWindowHandle fHandle;
};

// How a form looks when created, in pixels at 96 dots per inch (scaled for
// the screen's resolution).
struct TFormDesign {
  std::u16string title;
  int left = 0;
  int top = 0;
  int clientWidth = 0;
  int clientHeight = 0;
  std::u16string fontName;  // falls back to the desktop's sans-serif font
  int fontPoints = 0;
};

// The multi-line text view that fills a form's client area: editable, word
// wrap on, scrollable by wheel and keys, no visible scroll bars. What the user
// types changes only the view.
class TMemo {
 public:
  virtual ~TMemo() = default;

  // Appends `text` at the end. The view follows the newest text unless the
  // user has moved away: when, as the change begins, the last line is in
  // view and no text is selected, the caret goes after the new text, with
  // the end in view; otherwise the caret, the selection and the line at the
  // top of the view stay on their characters (scrolling back to the end
  // makes it follow again). A resize keeps the last line in view when it
  // was in view before.
  virtual void AppendText(std::u16string_view text) = 0;

  // The number of lines the view holds, the (possibly empty) last line after
  // the final break included: an empty view holds 1 line. Lines are the
  // view's own: on Windows the EDIT control's display lines (a long line
  // that wraps counts as several), elsewhere the lines separated by line
  // breaks. A headless view holds none and reports 0.
  virtual int LineCount() const = 0;

  // Deletes lines 0 .. count-1 with their line breaks; the caret, a
  // selection and the top of the view stay on the characters that are left
  // (those on deleted characters go to the start), or follow the end, as
  // for AppendText.
  virtual void DeleteFirstLines(int count) = 0;

  // Bracket a group of changes, which the view then draws once, at the end;
  // whether the view follows is decided once, for the whole group.
  virtual void BeginUpdate() {}
  virtual void EndUpdate() {}
};

// What a form asks of its owner, on the UI thread.
class IFormEvents : public IMessageHandler {
 public:
  // The form is asked to close (by the user, the window manager, or a
  // signal). Returning true lets it close.
  virtual bool FormCloseQuery() = 0;

 protected:
  ~IFormEvents() = default;
};

// A top-level window with a TMemo filling it. Created hidden; shown by
// ApplicationRun. Messages posted to Handle() go to events.WindowMessage (on
// Windows, those from WM_USER up to the registered ones, whoever sent them).
class TForm {
 public:
  static std::unique_ptr<TForm> Create(const TFormDesign& design, IFormEvents& events);
  virtual ~TForm() = default;

  // The native window handle: valid from creation on, for PostWindowMessage;
  // 0 for a headless form, which has no window.
  virtual TWindowHandle Handle() const = 0;
  virtual TMemo& Memo() = 0;

  // Shows the window raised above the others, with the keyboard focus
  // where the window system grants it. Headless, and on Windows (where a
  // second start raises the window itself), it does nothing.
  virtual void BringToFront() {}

 protected:
  TForm() = default;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;
};

// How the program ends where the message loop cannot return to its caller
// in time: the connection to the display was lost, a close signal was not
// answered by the UI thread in time (it is stuck in the window system),
// Windows ends the user's session (log-off, shut-down), after which it ends
// the process itself, or the main window closes on Windows, whose window
// system may take its time to destroy it. It runs on the thread that finds
// that out and never returns. It may be called again meanwhile (on Windows
// the caller of ApplicationRun does, once the loop has returned): a later
// call must wait for the first to end the process.
using TEndProgram = void (*)();

// The start cannot go on (a display was asked for and cannot be opened, no
// thread can be had); what() is one line for the user.
class EStartFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Holds the signals that ask the program to close (SIGINT, SIGTERM and
// SIGHUP on Linux) from now on, for the calling thread and every thread it
// starts, until ApplicationInitialize takes them over; one that comes
// meanwhile closes the program once its loop runs. A close signal the
// process inherited as ignored (nohup, a script's background job) stays
// ignored, as the shell's convention has it. Called first in main, before
// any other thread exists. Nothing to do on Windows.
void HoldCloseSignals();

// Initialises the application object on the calling thread, which becomes the
// UI thread. Returns false when there is no display to open (none is named);
// the program then runs headless. Throws EStartFailure when the display that
// is named cannot be opened, or the application cannot be set up. Never shows
// anything to the user. `end` is called, on Linux, when the display goes
// away under a running program, and when the UI thread does not act on a
// close signal within about a second (null: the process exits with status 1
// in the first case, and waits for the UI thread in the second); on Windows,
// on the UI thread, when the session ends: WM_QUERYENDSESSION is agreed to,
// and WM_ENDSESSION that says the session does end calls it (null: Windows
// ends the process when the handler returns, without the program's end);
// and on Windows, on a thread of its own, as the main form's window is
// destroyed, so that the end never waits for the destruction (where no
// thread can be had, ApplicationRun returns and its caller ends the program).
bool ApplicationInitialize(TEndProgram end = nullptr);

// Shows `text` in a small message window of the system's own kind, titled
// "Vorlane", with one button that closes it, and waits until the user
// closes it (on Linux a GTK message dialog, whose text can be selected and
// copied; on Windows MessageBoxW, whose text Ctrl+C copies). It is the
// program's one message: a second start that cannot reach the scheduler of
// its folder says so. UI thread, after ApplicationInitialize returned true,
// before any form exists; headless it returns at once. A close signal or a
// lost display meanwhile ends the program as ApplicationInitialize's `end`
// says.
void ShowMessage(const std::u16string& text);

// Shows `mainForm` and runs the message loop until it has closed (closing was
// asked for and FormCloseQuery allowed it). When it returns, the window is
// gone: posts to it fail at once, and those still waiting were dropped.
void ApplicationRun(TForm& mainForm);

}  // namespace platform
