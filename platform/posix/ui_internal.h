// What the files of the Linux window system share. Internal to
// platform/posix:
//   ui.cpp           the registry of windows, the delivery of posted
//                    messages, the application and its loop
//   ui_gtk.cpp       the window on screen (GTK 3) and the watch of the
//                    display connection
//   ui_headless.cpp  the form without a display
//   ui_signals.cpp   the close signals: their pipe, watcher and watchdog
// Everything here belongs to the UI thread unless it says otherwise.
#pragma once

#include <memory>

#include "platform/ui.h"

namespace platform::posix {

// What both kinds of form share: the handle in the registry and the close
// path. Defined in ui.cpp.
class TFormBase : public TForm {
 public:
  explicit TFormBase(IFormEvents& events);
  ~TFormBase() override;

  TWindowHandle Handle() const override { return fHandle; }
  bool IsGone() const { return fGone; }
  IFormEvents& Events() { return fEvents; }

  // The form is asked to close: by the window manager or a signal.
  void RequestClose();

  virtual void Show() = 0;

  // Whether a change to the form's view still waits for the window to lay
  // it out and draw it (false for a window that draws nothing: hidden,
  // unmapped, headless).
  virtual bool DrawDue() const { return false; }
  // Calls `then` once the window has drawn what is due, or after a bounded
  // wait when it does not draw; at once where nothing draws.
  virtual void WhenDrawn(void (*then)()) { then(); }

 protected:
  // Takes the form off the screen; must end in Gone().
  virtual void Close() = 0;

  // The window no longer exists: its handle goes stale, posts waiting for it
  // are dropped, and when it is the main form the loop ends.
  void Gone();

 private:
  IFormEvents& fEvents;
  TWindowHandle fHandle = 0;
  bool fGone = false;
};

// Set once by ApplicationInitialize, before any other thread may read it.
extern TEndProgram gEndProgram;

// The two kinds of form (ui_gtk.cpp, ui_headless.cpp).
std::unique_ptr<TFormBase> NewGtkForm(const TFormDesign& design, IFormEvents& events);
std::unique_ptr<TFormBase> NewHeadlessForm(IFormEvents& events);

// Ends the program its own way when the display connection is lost
// (ui_gtk.cpp); called once the toolkit has opened the display.
void WatchDisplayConnection();

// Takes the close signals over from HoldCloseSignals (ui_signals.cpp). Throws
// EStartFailure when it cannot.
void TakeCloseSignals();

// A close signal came: closes the main form as its window's close would, or,
// before the loop has one, once the loop runs (ui.cpp).
void CloseBySignal();

}  // namespace platform::posix
