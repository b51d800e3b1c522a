// The window system on Linux: GTK 3, or headless when no display can be
// opened. This file holds the registry of windows, the delivery of posted
// messages and the application's start and loop; the window on screen, the
// headless form and the close signals have files of their own
// (ui_internal.h says which).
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
// A message posted to come when idle waits in the same queue, so it comes
// after those posted before it (and those posted after it wait for it); its
// turn is at a lower priority still, and it waits for the paint of what its
// window's view has still to draw (see DrainOne).
//
// Shared state (TUiState, under its lock): the registry, the queue, the loop
// state and whether a drain is scheduled. Posters fill the queue; everything
// else is written by the UI thread. The rest of this file's state (the main
// form, the loop, headless mode) belongs to the UI thread alone.
#include "platform/ui.h"

#include <gtk/gtk.h>
#include <signal.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "platform/message_target.h"
#include "platform/posix/ui_internal.h"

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
namespace posix {

TEndProgram gEndProgram = nullptr;

namespace {

enum class TLoopState { kNotStarted, kRunning, kEnded };

// One posted message, waiting in the queue.
struct TPosted {
  TWindowHandle window;
  unsigned message;
  TWParam wParam;
  TLParam lParam;
  bool whenIdle;  // posted by PostWindowMessageWhenIdle
};

struct TUiState {
  std::mutex lock;
  std::map<TWindowHandle, TFormBase*> windows;
  TWindowHandle nextHandle = 1;
  std::deque<TPosted> queue;
  TLoopState loop = TLoopState::kNotStarted;
  bool drainScheduled = false;  // a source of ours will take the queue's front
};

TUiState& Ui() {
  static auto* ui = new TUiState;  // never destroyed: posters may outlive main
  return *ui;
}

// UI thread only.
bool gHeadless = false;
TFormBase* gMainForm = nullptr;
GMainLoop* gMainLoop = nullptr;
bool gCloseRequested = false;  // a signal came before the loop had a main form
int gDrawWaits = 0;            // how often the front message has waited for a paint

// A message posted to come when the UI thread is idle is taken at this
// priority, below GTK's redraw and its text view's line validation (and
// below our own delivery of the other messages); and when its window still
// has a change to its view to draw then (the frame clock's paint waits as a
// timer for the next frame, so it can come later than this), it waits for
// that paint, a few times at the most.
constexpr int kWhenIdlePriority = G_PRIORITY_LOW;
constexpr int kMostDrawWaits = 4;

gboolean DrainOne(gpointer turn);

// The two turns in which the queue is drained: the other messages at idle
// priority, one posted to come when idle at kWhenIdlePriority.
gpointer const kDefaultTurn = nullptr;
gpointer const kIdleTurn = GINT_TO_POINTER(1);

// A source for the queue's front, of the turn that suits it.
void AddDrainSourceLocked(const TUiState& ui) {
  if (ui.queue.front().whenIdle) {
    g_idle_add_full(kWhenIdlePriority, DrainOne, kIdleTurn, nullptr);
  } else {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, DrainOne, kDefaultTurn, nullptr);
  }
}

void ScheduleDrainLocked(TUiState& ui) {
  if (ui.drainScheduled || ui.loop != TLoopState::kRunning || ui.queue.empty()) return;
  ui.drainScheduled = true;
  AddDrainSourceLocked(ui);
}

// Drops the queued posts to `window` (0: all of them).
void DropQueuedLocked(TUiState& ui, TWindowHandle window) {
  std::erase_if(ui.queue,
                [window](const TPosted& posted) { return window == 0 || posted.window == window; });
}

// The front message's window has drawn (or has waited long enough): its
// turn comes again. The drain is still scheduled meanwhile, so the messages
// behind it wait too.
void ResumeAfterDrawing() {
  g_idle_add_full(kWhenIdlePriority, DrainOne, kIdleTurn, nullptr);
}

// One queued message per dispatch, so that other sources run in between.
gboolean DrainOne(gpointer turn) {
  auto& ui = Ui();
  std::unique_lock<std::mutex> hold(ui.lock);
  if (ui.queue.empty() || ui.loop != TLoopState::kRunning) {
    ui.drainScheduled = false;
    return G_SOURCE_REMOVE;
  }
  const TPosted posted = ui.queue.front();
  if (posted.whenIdle != (turn == kIdleTurn)) {
    AddDrainSourceLocked(ui);  // the front wants the other turn
    return G_SOURCE_REMOVE;
  }
  auto found = ui.windows.find(posted.window);
  TFormBase* form = found == ui.windows.end() ? nullptr : found->second;
  if (posted.whenIdle && form != nullptr && gDrawWaits < kMostDrawWaits) {
    // Only the UI thread takes from the queue or drops from it, and a form
    // goes on the UI thread alone: the front and its form stay as they are.
    hold.unlock();
    if (form->DrawDue()) {
      ++gDrawWaits;
      form->WhenDrawn(ResumeAfterDrawing);
      return G_SOURCE_REMOVE;
    }
    hold.lock();
  }
  gDrawWaits = 0;
  ui.queue.pop_front();
  hold.unlock();

  if (form) {
    try {
      form->Events().WindowMessage(posted.message, posted.wParam, posted.lParam);
    } catch (...) {
      // An exception must not unwind through GLib; the message is done with.
    }
  }

  hold.lock();
  if (ui.queue.empty()) {
    ui.drainScheduled = false;
    return G_SOURCE_REMOVE;
  }
  if (ui.queue.front().whenIdle != (turn == kIdleTurn)) {
    AddDrainSourceLocked(ui);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// Queues a message for `window`; false when it names no live window or the
// loop has ended.
bool Post(TWindowHandle window, unsigned message, TWParam wParam, TLParam lParam,
          bool whenIdle) {
  auto& ui = Ui();
  std::lock_guard<std::mutex> hold(ui.lock);
  if (ui.windows.find(window) == ui.windows.end() || ui.loop == TLoopState::kEnded) return false;
  ui.queue.push_back(TPosted{window, message, wParam, lParam, whenIdle});
  ScheduleDrainLocked(ui);
  return true;
}

// The display the environment names, if any.
std::string NamedDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// Starts the toolkit; false when it cannot open a display. GDK's OpenGL is
// turned off for it: a text view needs none, and GL once opened maps the
// drivers (Mesa, LLVM) into the process, tens of megabytes of memory. GDK
// reads GDK_GL once, while it starts; a value the user set is left as it is.
// The setting is taken back then, so that the children the program starts
// get the environment it was given. (The log writer may run meanwhile: the
// program changes its environment nowhere else, and glibc's first change of
// it copies the list and frees nothing, so a reader meanwhile sees the old
// list.)
bool StartToolkit() {
  const bool glOurs = std::getenv("GDK_GL") == nullptr && setenv("GDK_GL", "disable", 0) == 0;
  const bool opened = gtk_init_check(nullptr, nullptr);
  if (glOurs) unsetenv("GDK_GL");
  return opened;
}

}  // namespace

TFormBase::TFormBase(IFormEvents& events) : fEvents(events) {
  auto& ui = Ui();
  std::lock_guard<std::mutex> hold(ui.lock);
  fHandle = ui.nextHandle++;
  ui.windows.emplace(fHandle, this);
}

TFormBase::~TFormBase() { Gone(); }

void TFormBase::RequestClose() {
  if (fGone || !fEvents.FormCloseQuery()) return;
  Close();
}

void TFormBase::Gone() {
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

void CloseBySignal() {
  if (gMainForm) {
    gMainForm->RequestClose();
  } else {
    gCloseRequested = true;
  }
}

}  // namespace posix

using posix::DropQueuedLocked;
using posix::gCloseRequested;
using posix::gHeadless;
using posix::gMainForm;
using posix::gMainLoop;
using posix::ScheduleDrainLocked;
using posix::TLoopState;
using posix::Ui;

bool PostNativeWindowMessage(TWindowHandle window, unsigned message, TWParam wParam,
                             TLParam lParam) {
  return posix::Post(window, message, wParam, lParam, false);
}

bool PostNativeWindowMessageWhenIdle(TWindowHandle window, unsigned message, TWParam wParam,
                                     TLParam lParam) {
  return posix::Post(window, message, wParam, lParam, true);
}

std::unique_ptr<TForm> TForm::Create(const TFormDesign& design, IFormEvents& events) {
  if (gHeadless) return posix::NewHeadlessForm(events);
  return posix::NewGtkForm(design, events);
}

bool ApplicationInitialize(TEndProgram end) {
  static bool initialised = false;
  if (initialised) return !gHeadless;
  initialised = true;
  posix::gEndProgram = end;
  // A reader of standard output that went away must not end the program:
  // the records still reach their file.
  signal(SIGPIPE, SIG_IGN);
  const std::string display = posix::NamedDisplay();
  gHeadless = !posix::StartToolkit();
  // Headless is for a machine without a display, not for one that is asked
  // for and cannot be had.
  if (gHeadless && !display.empty()) {
    throw EStartFailure("cannot open the display \"" + display + "\"");
  }
  if (!gHeadless) posix::WatchDisplayConnection();
  posix::TakeCloseSignals();
  return !gHeadless;
}

void ApplicationRun(TForm& mainForm) {
  auto& form = static_cast<posix::TFormBase&>(mainForm);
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
