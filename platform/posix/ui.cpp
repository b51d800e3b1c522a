// The window system on Linux: GTK 3, or headless when no display can be
// opened.
//
// Design. Every GTK call happens on the UI thread. Windows are named by ids
// from a registry, never by pointers, so that a handle that outlives its
// window is known to be stale. A post from any thread is queued under the
// registry's lock, and nobody waits for it. An idle source on the default
// main context hands the queued messages to their handlers one by one, on
// the UI thread. The queue is drained only while ApplicationRun's loop runs,
// so a post made earlier waits for the loop. When a window goes, or the loop
// ends, the posts still queued for it are dropped.
//
// Why an idle source of our own and not g_main_context_invoke: invoked from a
// thread while the UI thread is outside the loop, g_main_context_invoke may
// acquire the context and run the handler on the poster's thread.
//
// The idle source runs at idle priority, below input, redraw and the signal
// sources, so that a flood of records never starves the window or a close.
//
// Shared state (TUiState, under its lock): the registry, the queue, the loop
// state and whether a drain is scheduled. Posters fill the queue; everything
// else is written by the UI thread. The rest of this
// file's state (the main form, the loop, headless mode) belongs to the UI
// thread alone.
#include "platform/ui.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#include <glib-unix.h>
#endif
#include <errno.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/message_target.h"
#include "platform/view_text.h"

// The toolkit's libraries (GTK, GLib, fontconfig, Mesa and the rest) are not
// built with the thread sanitizer, and their threads synchronise in ways it
// cannot see. Reports from what those libraries do inside the sanitizer's
// interceptors are therefore dropped; our own code stays fully checked.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif
// The same libraries keep some of their one-time allocations for the life of
// the process. Only allocations made by the toolkit's own allocators, or by
// libraries that never call back into our code, are left out of the leak
// report: an object we allocate is never made by any of those.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:g_malloc\n"
         "leak:g_malloc0\n"
         "leak:g_realloc\n"
         "leak:g_slice_alloc\n"
         "leak:g_slice_alloc0\n"
         "leak:libdbus-1.so\n"
         "leak:libfontconfig.so\n"
         "leak:libX11.so\n";
}
#endif

namespace platform {
namespace {

enum class TLoopState { kNotStarted, kRunning, kEnded };

// One posted message, waiting in the queue.
struct TPosted {
  TWindowHandle window;
  unsigned message;
  TWParam wParam;
  TLParam lParam;
};

struct TUiState {
  std::mutex lock;
  std::map<TWindowHandle, IFormEvents*> windows;
  TWindowHandle nextHandle = 1;
  std::deque<TPosted> queue;
  TLoopState loop = TLoopState::kNotStarted;
  bool drainScheduled = false;
};

TUiState& Ui() {
  static auto* ui = new TUiState;  // never destroyed: posters may outlive main
  return *ui;
}

class TFormBase;

// UI thread only.
bool gHeadless = false;
TEndProgram gEndProgram = nullptr;  // set once, before any other thread may read it
TFormBase* gMainForm = nullptr;
GMainLoop* gMainLoop = nullptr;
bool gCloseRequested = false;  // a signal came before the loop had a main form

gboolean DrainOne(gpointer);

void ScheduleDrainLocked(TUiState& ui) {
  if (ui.drainScheduled || ui.loop != TLoopState::kRunning || ui.queue.empty()) return;
  ui.drainScheduled = true;
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, DrainOne, nullptr, nullptr);
}

// Drops the queued posts to `window` (0: all of them).
void DropQueuedLocked(TUiState& ui, TWindowHandle window) {
  std::erase_if(ui.queue,
                [window](const TPosted& posted) { return window == 0 || posted.window == window; });
}

// One queued message per dispatch, so that other sources run in between.
gboolean DrainOne(gpointer) {
  auto& ui = Ui();
  std::unique_lock<std::mutex> hold(ui.lock);
  if (ui.queue.empty() || ui.loop != TLoopState::kRunning) {
    ui.drainScheduled = false;
    return G_SOURCE_REMOVE;
  }
  const TPosted posted = ui.queue.front();
  ui.queue.pop_front();
  auto found = ui.windows.find(posted.window);
  IFormEvents* handler = found == ui.windows.end() ? nullptr : found->second;
  hold.unlock();

  if (handler) {
    try {
      handler->WindowMessage(posted.message, posted.wParam, posted.lParam);
    } catch (...) {
      // An exception must not unwind through GLib; the message is done with.
    }
  }

  hold.lock();
  if (ui.queue.empty()) {
    ui.drainScheduled = false;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// UTF-16 to UTF-8 for GTK, which accepts only valid UTF-8 without 0 bytes: a
// lone surrogate (an invalid byte of the source text) or a 0 becomes U+FFFD.
std::string ViewUtf8(std::u16string_view text) { return ViewableUtf8(text); }

// What both kinds of form share: the handle in the registry and the close path.
class TFormBase : public TForm {
 public:
  explicit TFormBase(IFormEvents& events) : fEvents(events) {
    auto& ui = Ui();
    std::lock_guard<std::mutex> hold(ui.lock);
    fHandle = ui.nextHandle++;
    ui.windows.emplace(fHandle, &events);
  }
  ~TFormBase() override { Gone(); }

  TWindowHandle Handle() const override { return fHandle; }
  bool IsGone() const { return fGone; }

  // The form is asked to close: by the window manager or a signal.
  void RequestClose() {
    if (fGone || !fEvents.FormCloseQuery()) return;
    Close();
  }

  virtual void Show() = 0;

 protected:
  // Takes the form off the screen; must end in Gone().
  virtual void Close() = 0;

  // The window no longer exists: its handle goes stale, posts waiting for it
  // are dropped, and when it is the main form the loop ends.
  void Gone() {
    if (fGone) return;
    fGone = true;
    {
      auto& ui = Ui();
      std::lock_guard<std::mutex> hold(ui.lock);
      ui.windows.erase(fHandle);
      DropQueuedLocked(ui, fHandle);
    }
    if (gMainForm == this && gMainLoop) g_main_loop_quit(gMainLoop);
  }

 private:
  IFormEvents& fEvents;
  TWindowHandle fHandle = 0;
  bool fGone = false;
};

// ---------------------------------------------------------------------------
// The window on screen

// The view follows the newest records while the user has not moved away:
// it follows when, at the start of an update, its end is in view and no
// text is selected, and then it puts the caret after the new text and the
// end in view. Otherwise the update leaves the caret, the selection and the
// text at the top of the view where they were: they are kept in marks of
// our own, which stay on their characters while the oldest lines go (a mark
// whose text went moves to the start), and are put back at the end of the
// update. A resize, or the view's lines being laid out anew, keeps the end
// in view when it was in view before (seen at the adjustment's last change).
class TGtkMemo : public TMemo {
 public:
  TGtkMemo(GtkTextView* view, GtkAdjustment* vertical)
      : fView(view),
        fBuffer(GTK_TEXT_BUFFER(g_object_ref(gtk_text_view_get_buffer(view)))),
        fVertical(GTK_ADJUSTMENT(g_object_ref(vertical))) {
    GtkTextIter start;
    gtk_text_buffer_get_start_iter(fBuffer, &start);
    fCaret = gtk_text_buffer_create_mark(fBuffer, nullptr, &start, TRUE);
    fBound = gtk_text_buffer_create_mark(fBuffer, nullptr, &start, TRUE);
    fTop = gtk_text_buffer_create_mark(fBuffer, nullptr, &start, TRUE);
    g_signal_connect(fVertical, "changed", G_CALLBACK(OnAdjustmentChanged), this);
    g_signal_connect(fVertical, "value-changed", G_CALLBACK(OnValueChanged), this);
    fEndWasInView = EndInView();
  }
  ~TGtkMemo() override {
    ViewGone();
    g_object_unref(fBuffer);
  }

  void AppendText(std::u16string_view text) override {
    std::string utf8 = ViewUtf8(text);
    BeginUpdate();
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(fBuffer, &end);
    gtk_text_buffer_insert(fBuffer, &end, utf8.data(), static_cast<gint>(utf8.size()));
    EndUpdate();
  }

  // The view lays itself out and draws at its next frame anyway; what is
  // saved is the scroll after every change.
  void BeginUpdate() override {
    if (fUpdates++ > 0) return;
    fFollowing = !gtk_text_buffer_get_has_selection(fBuffer) && EndInView();
    if (fFollowing) return;
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_mark(fBuffer, &at, gtk_text_buffer_get_insert(fBuffer));
    gtk_text_buffer_move_mark(fBuffer, fCaret, &at);
    gtk_text_buffer_get_iter_at_mark(fBuffer, &at, gtk_text_buffer_get_selection_bound(fBuffer));
    gtk_text_buffer_move_mark(fBuffer, fBound, &at);
    if (fView) {
      GdkRectangle visible;
      gtk_text_view_get_visible_rect(fView, &visible);
      gtk_text_view_get_iter_at_location(fView, &at, visible.x, visible.y);
      gtk_text_buffer_move_mark(fBuffer, fTop, &at);
    }
  }
  void EndUpdate() override {
    if (fUpdates == 0 || --fUpdates > 0) return;
    GtkTextIter at, bound;
    if (fFollowing) {
      gtk_text_buffer_get_end_iter(fBuffer, &at);
      gtk_text_buffer_place_cursor(fBuffer, &at);
      if (fView) {
        gtk_text_view_scroll_to_mark(fView, gtk_text_buffer_get_insert(fBuffer), 0.0, FALSE, 0.0,
                                     0.0);
      }
      fEndWasInView = true;
      return;
    }
    gtk_text_buffer_get_iter_at_mark(fBuffer, &at, fCaret);
    gtk_text_buffer_get_iter_at_mark(fBuffer, &bound, fBound);
    gtk_text_buffer_select_range(fBuffer, &at, &bound);
    // The line at the top stays there, once the lines above it are gone.
    if (fView) gtk_text_view_scroll_to_mark(fView, fTop, 0.0, TRUE, 0.0, 0.0);
  }

  int LineCount() const override { return gtk_text_buffer_get_line_count(fBuffer); }

  void DeleteFirstLines(int count) override {
    if (count <= 0) return;
    BeginUpdate();
    GtkTextIter start, stop;
    gtk_text_buffer_get_start_iter(fBuffer, &start);
    if (count >= gtk_text_buffer_get_line_count(fBuffer)) {
      gtk_text_buffer_get_end_iter(fBuffer, &stop);
    } else {
      gtk_text_buffer_get_iter_at_line(fBuffer, &stop, count);
    }
    gtk_text_buffer_delete(fBuffer, &start, &stop);
    EndUpdate();
  }

  void ViewGone() {
    fView = nullptr;
    if (fVertical) {
      g_signal_handlers_disconnect_by_data(fVertical, this);
      g_object_unref(fVertical);
      fVertical = nullptr;
    }
  }

 private:
  // Whether the last line is in view: the view is scrolled to its end, or
  // its text fits.
  bool EndInView() const {
    if (!fVertical) return false;
    return gtk_adjustment_get_value(fVertical) + gtk_adjustment_get_page_size(fVertical) >=
           gtk_adjustment_get_upper(fVertical) - 1.0;
  }

  // A new size or a new layout: the end stays in view if it was before.
  static void OnAdjustmentChanged(GtkAdjustment* adjustment, gpointer data) {
    auto* memo = static_cast<TGtkMemo*>(data);
    if (memo->fUpdates == 0 && memo->fEndWasInView &&
        !gtk_text_buffer_get_has_selection(memo->fBuffer)) {
      gtk_adjustment_set_value(adjustment, gtk_adjustment_get_upper(adjustment) -
                                               gtk_adjustment_get_page_size(adjustment));
    }
    memo->fEndWasInView = memo->EndInView();
  }

  // A scroll, the user's or the view's own.
  static void OnValueChanged(GtkAdjustment*, gpointer data) {
    auto* memo = static_cast<TGtkMemo*>(data);
    memo->fEndWasInView = memo->EndInView();
  }

  int fUpdates = 0;
  bool fFollowing = true;     // this update follows the newest records
  bool fEndWasInView = true;  // as of the adjustment's last change
  GtkTextView* fView;         // null once the window is destroyed
  GtkTextBuffer* fBuffer;     // held by us, so the memo stays usable without its window
  GtkAdjustment* fVertical;   // held by us until the window is destroyed
  // Where the caret, the selection's other end and the top of the view were
  // when an update that does not follow began.
  GtkTextMark* fCaret = nullptr;
  GtkTextMark* fBound = nullptr;
  GtkTextMark* fTop = nullptr;
};

// The screen's resolution against the 96 dpi of the design.
double DesignScale() {
  GdkScreen* screen = gdk_screen_get_default();
  double dpi = screen ? gdk_screen_get_resolution(screen) : -1.0;
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

std::string CssQuoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    if (c != '\n' && c != '\r') out += c;
  }
  return out + "\"";
}

class TGtkForm : public TFormBase {
 public:
  TGtkForm(const TFormDesign& design, IFormEvents& events) : TFormBase(events) {
    const double scale = DesignScale();
    fWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(fWindow), ViewUtf8(design.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(fWindow),
                                static_cast<int>(std::lround(design.clientWidth * scale)),
                                static_cast<int>(std::lround(design.clientHeight * scale)));
    gtk_window_move(GTK_WINDOW(fWindow), static_cast<int>(std::lround(design.left * scale)),
                    static_cast<int>(std::lround(design.top * scale)));

    // Scrollable by wheel and keys, but no scroll bar is ever shown.
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_EXTERNAL,
                                   GTK_POLICY_EXTERNAL);
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), TRUE);

    // The design's font, and the desktop's sans-serif where it is missing.
    std::string css =
        "textview, textview text { font-family: " + CssQuoted(ViewUtf8(design.fontName)) +
        ", sans-serif; font-size: " +
        std::to_string(design.fontPoints > 0 ? design.fontPoints : 8) + "pt; }";
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(view), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);

    gtk_container_add(GTK_CONTAINER(scrolled), view);
    gtk_container_add(GTK_CONTAINER(fWindow), scrolled);
    fMemo = std::make_unique<TGtkMemo>(
        GTK_TEXT_VIEW(view), gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled)));
    gtk_widget_grab_focus(view);

    g_signal_connect(fWindow, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(fWindow, "destroy", G_CALLBACK(OnDestroy), this);
  }

  ~TGtkForm() override {
    if (fWindow) gtk_widget_destroy(fWindow);  // runs OnDestroy while this is whole
  }

  TMemo& Memo() override { return *fMemo; }
  void Show() override {
    if (fWindow) gtk_widget_show_all(fWindow);
  }
  void BringToFront() override {
    if (fWindow) gtk_window_present(GTK_WINDOW(fWindow));
  }

 protected:
  void Close() override {
    if (fWindow) gtk_widget_destroy(fWindow);
  }

 private:
  // Closing is decided by FormCloseQuery; GTK's own destroy is never used.
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<TGtkForm*>(self)->RequestClose();
    return TRUE;
  }

  static void OnDestroy(GtkWidget*, gpointer self) {
    auto* form = static_cast<TGtkForm*>(self);
    form->fWindow = nullptr;
    form->fMemo->ViewGone();
    form->Gone();
  }

  GtkWidget* fWindow = nullptr;
  std::unique_ptr<TGtkMemo> fMemo;
};

// ---------------------------------------------------------------------------
// Headless

// A view that nobody sees: appended text goes nowhere.
class THeadlessMemo : public TMemo {
 public:
  void AppendText(std::u16string_view) override {}
  int LineCount() const override { return 0; }
  void DeleteFirstLines(int) override {}
};

// Kept in the registry under a handle of its own, which is never given out:
// the form has no window to post to, and its close path is the shared one.
class THeadlessForm : public TFormBase {
 public:
  explicit THeadlessForm(IFormEvents& events) : TFormBase(events) {}

  TWindowHandle Handle() const override { return 0; }
  TMemo& Memo() override { return fMemo; }
  void Show() override {}

 protected:
  void Close() override { Gone(); }

 private:
  THeadlessMemo fMemo;
};

// The X server went away (killed, or the session ended). Xlib calls this on
// the thread whose request failed and ends the process when it returns, so
// it must not return: the program ends its own way, with what is queued for
// the log written first.
int OnDisplayLost(Display*) {
  if (gEndProgram != nullptr) gEndProgram();
  _exit(1);
}

#ifdef GDK_WINDOWING_WAYLAND
// The Wayland compositor went away. GDK itself would end the process with
// status 1 once it fails to read from the connection, with nothing it tells
// first (its display's "closed" signal does not come). The connection's
// socket hangs up before that, and a watch of it at a priority above GDK's
// events is dispatched first, in the same turn of the loop, so the program
// ends its own way. A lost connection met inside a round trip of GDK's
// (outside the loop's own reading) still ends the GDK way.
gboolean OnCompositorLost(gint, GIOCondition, gpointer) {
  if (gEndProgram != nullptr) gEndProgram();
  _exit(1);
}
#endif

void WatchDisplayConnection() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  if (GDK_IS_X11_DISPLAY(display)) XSetIOErrorHandler(OnDisplayLost);
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    wl_display* connection = gdk_wayland_display_get_wl_display(display);
    if (connection != nullptr) {
      g_unix_fd_add_full(G_PRIORITY_HIGH, wl_display_get_fd(connection),
                         static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR), OnCompositorLost, nullptr,
                         nullptr);
    }
  }
#endif
}

gboolean OnCloseSignal(gpointer) {
  if (gMainForm) {
    gMainForm->RequestClose();
  } else {
    gCloseRequested = true;
  }
  return G_SOURCE_REMOVE;
}

// Close signals. Their handler only writes a byte to a pipe; a thread of its
// own reads it and asks the UI thread to close, through the main context,
// which wakes from any thread. When the UI thread does not act on it within
// a second (it is stuck in a round trip to a display that does not answer),
// that thread ends the program itself, as the lost display does: closing
// never depends on the display. The set is fixed before any other thread
// exists; the pipe's ends are set before the handler is installed.
constexpr int kCloseSignals[] = {SIGINT, SIGTERM, SIGHUP};
bool gSignalsHeld = false;
sigset_t gSignalsTaken;          // the close signals not inherited as ignored
int gSignalPipe[2] = {-1, -1};   // written by the handler, read by the signal thread

sigset_t CloseSignalsToTake() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : kCloseSignals) {
    struct sigaction current {};
    const bool ignored = sigaction(signalNumber, nullptr, &current) == 0 &&
                         !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN;
    if (!ignored) sigaddset(&set, signalNumber);
  }
  return set;
}

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t written = write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

void WatchCloseSignals() {
  for (;;) {
    char bytes[64];
    const ssize_t got = read(gSignalPipe[0], bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    g_idle_add_full(G_PRIORITY_HIGH, OnCloseSignal, nullptr, nullptr);
    if (gEndProgram != nullptr) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      gEndProgram();  // waits for ever when the UI thread's end is under way
    }
  }
}

// Takes the close signals over from HoldCloseSignals (or from the start,
// when nothing held them): handler, pipe and thread, then lets the held ones in.
void TakeCloseSignals() {
  if (!gSignalsHeld) gSignalsTaken = CloseSignalsToTake();
  if (pipe2(gSignalPipe, O_CLOEXEC) != 0) {
    throw EStartFailure(std::string("cannot watch for close signals: ") + std::strerror(errno));
  }
  fcntl(gSignalPipe[1], F_SETFL, O_NONBLOCK);  // a handler never waits
  try {
    std::thread(WatchCloseSignals).detach();
  } catch (const std::system_error& error) {
    throw EStartFailure(std::string("no thread for the close signals: ") + error.what());
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signalNumber : kCloseSignals) {
    if (sigismember(&gSignalsTaken, signalNumber)) sigaction(signalNumber, &action, nullptr);
  }
  // One that came while they were held is handled now.
  pthread_sigmask(SIG_UNBLOCK, &gSignalsTaken, nullptr);
}

// The display the environment names, if any.
std::string NamedDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

void HoldCloseSignals() {
  if (gSignalsHeld) return;
  gSignalsTaken = CloseSignalsToTake();
  gSignalsHeld = true;
  pthread_sigmask(SIG_BLOCK, &gSignalsTaken, nullptr);
}

bool PostNativeWindowMessage(TWindowHandle window, unsigned message, TWParam wParam,
                             TLParam lParam) {
  auto& ui = Ui();
  std::lock_guard<std::mutex> hold(ui.lock);
  if (ui.windows.find(window) == ui.windows.end() || ui.loop == TLoopState::kEnded) return false;
  ui.queue.push_back(TPosted{window, message, wParam, lParam});
  ScheduleDrainLocked(ui);
  return true;
}

std::unique_ptr<TForm> TForm::Create(const TFormDesign& design, IFormEvents& events) {
  if (gHeadless) return std::make_unique<THeadlessForm>(events);
  return std::make_unique<TGtkForm>(design, events);
}

bool ApplicationInitialize(TEndProgram end) {
  static bool initialised = false;
  if (initialised) return !gHeadless;
  initialised = true;
  gEndProgram = end;
  // A reader of standard output that went away must not end the program:
  // the records still reach their file.
  signal(SIGPIPE, SIG_IGN);
  const std::string display = NamedDisplay();
  gHeadless = !gtk_init_check(nullptr, nullptr);
  // Headless is for a machine without a display, not for one that is asked
  // for and cannot be had.
  if (gHeadless && !display.empty()) {
    throw EStartFailure("cannot open the display \"" + display + "\"");
  }
  if (!gHeadless) WatchDisplayConnection();
  TakeCloseSignals();
  return !gHeadless;
}

void ApplicationRun(TForm& mainForm) {
  auto& form = static_cast<TFormBase&>(mainForm);
  gMainForm = &form;
  gMainLoop = g_main_loop_new(nullptr, FALSE);
  form.Show();
  {
    auto& ui = Ui();
    std::lock_guard<std::mutex> hold(ui.lock);
    ui.loop = TLoopState::kRunning;
    ScheduleDrainLocked(ui);
  }
  if (gCloseRequested) {
    gCloseRequested = false;
    form.RequestClose();
  }
  if (!form.IsGone()) g_main_loop_run(gMainLoop);
  {
    auto& ui = Ui();
    std::lock_guard<std::mutex> hold(ui.lock);
    ui.loop = TLoopState::kEnded;
    DropQueuedLocked(ui, 0);
  }
  gMainForm = nullptr;
  g_main_loop_unref(gMainLoop);
  gMainLoop = nullptr;
}

}  // namespace platform
