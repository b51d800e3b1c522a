// The window on screen on Linux: a GTK 3 window with a text view filling it,
// and the watch of the display connection.
//
// Drawing. GTK lays out and draws a window in the frames of its frame clock:
// a change to the view asks for a frame, which may come later than the
// change by up to a frame's interval (it then waits as a timer). The form
// notes a change to its view until the frame after it has been painted
// (after-paint), so that a message posted to come when the UI thread is idle
// can wait for that paint (DrawDue, WhenDrawn).
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#include <glib-unix.h>
#endif
#include <gtk/gtk.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>

#include "platform/posix/ui_internal.h"
#include "platform/view_text.h"

namespace platform {
namespace posix {
namespace {

// UTF-16 to UTF-8 for GTK, which accepts only valid UTF-8 without 0 bytes: a
// lone surrogate (an invalid byte of the source text) or a 0 becomes U+FFFD.
std::string ViewUtf8(std::u16string_view text) { return ViewableUtf8(text); }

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
    g_signal_connect(fBuffer, "changed", G_CALLBACK(OnBufferChanged), this);
    fEndWasInView = EndInView();
  }
  ~TGtkMemo() override {
    ViewGone();
    g_signal_handlers_disconnect_by_data(fBuffer, this);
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

  // Whether the view has changed (its text, its scroll, its layout's size)
  // since the window last painted; Drawn() is told at each paint.
  bool DrawDue() const { return fDrawDue; }
  void Drawn() { fDrawDue = false; }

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
    memo->fDrawDue = true;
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
    memo->fDrawDue = true;
    memo->fEndWasInView = memo->EndInView();
  }

  static void OnBufferChanged(GtkTextBuffer*, gpointer data) {
    static_cast<TGtkMemo*>(data)->fDrawDue = true;
  }

  int fUpdates = 0;
  bool fDrawDue = false;      // a change waits for the window's next paint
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

// How long a wait for a paint lasts at the most: a frame clock that is held
// (a compositor that does not answer) paints nothing meanwhile.
constexpr guint kDrawWaitMs = 250;

// One wait for the next paint of a window: it ends at its frame clock's
// after-paint, or after kDrawWaitMs, whichever comes first, and then calls
// `then` once. It holds the clock, so the window may go meanwhile.
class TDrawWait {
 public:
  static void Start(GdkFrameClock* clock, void (*then)()) {
    auto* wait = new TDrawWait(clock, then);
    wait->fPainted = g_signal_connect(clock, "after-paint", G_CALLBACK(OnPainted), wait);
    wait->fTimer = g_timeout_add(kDrawWaitMs, OnTimer, wait);
    // The paint is due; this makes sure that a frame comes for it.
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
  }

 private:
  TDrawWait(GdkFrameClock* clock, void (*then)())
      : fClock(GDK_FRAME_CLOCK(g_object_ref(clock))), fThen(then) {}

  static void OnPainted(GdkFrameClock*, gpointer data) {
    auto* wait = static_cast<TDrawWait*>(data);
    g_source_remove(wait->fTimer);
    wait->End();
  }
  static gboolean OnTimer(gpointer data) {
    static_cast<TDrawWait*>(data)->End();
    return G_SOURCE_REMOVE;
  }

  void End() {
    g_signal_handler_disconnect(fClock, fPainted);
    g_object_unref(fClock);
    void (*then)() = fThen;
    delete this;
    then();
  }

  GdkFrameClock* fClock;
  void (*fThen)();
  gulong fPainted = 0;
  guint fTimer = 0;
};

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
    g_signal_connect(fWindow, "realize", G_CALLBACK(OnRealize), this);
    g_signal_connect(fWindow, "unrealize", G_CALLBACK(OnUnrealize), this);
  }

  ~TGtkForm() override {
    if (fWindow) gtk_widget_destroy(fWindow);  // runs OnDestroy while this is whole
  }

  TMemo& Memo() override { return *fMemo; }
  void Show() override {
    if (fWindow) gtk_widget_show_all(fWindow);
  }
  // Only a window on the screen draws.
  bool DrawDue() const override {
    if (fWindow == nullptr || fClock == nullptr || !gtk_widget_get_mapped(fWindow)) return false;
    GdkWindow* window = gtk_widget_get_window(fWindow);
    return window != nullptr && gdk_window_is_viewable(window) && fMemo->DrawDue();
  }
  void WhenDrawn(void (*then)()) override {
    if (fClock == nullptr) {
      then();
      return;
    }
    TDrawWait::Start(fClock, then);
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

  // The window's frame clock is there from its realization on: each paint
  // of it draws what the view had changed. This handler comes before any
  // wait's, which is connected later.
  static void OnRealize(GtkWidget* widget, gpointer self) {
    auto* form = static_cast<TGtkForm*>(self);
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
    if (clock == nullptr) return;
    form->fClock = GDK_FRAME_CLOCK(g_object_ref(clock));
    form->fPainted = g_signal_connect(clock, "after-paint", G_CALLBACK(OnPainted), form);
  }
  static void OnUnrealize(GtkWidget*, gpointer self) {
    auto* form = static_cast<TGtkForm*>(self);
    if (form->fClock == nullptr) return;
    g_signal_handler_disconnect(form->fClock, form->fPainted);
    g_object_unref(form->fClock);
    form->fClock = nullptr;
  }
  static void OnPainted(GdkFrameClock*, gpointer self) { static_cast<TGtkForm*>(self)->fMemo->Drawn(); }

  static void OnDestroy(GtkWidget*, gpointer self) {
    auto* form = static_cast<TGtkForm*>(self);
    form->fWindow = nullptr;
    form->fMemo->ViewGone();
    form->Gone();
  }

  GtkWidget* fWindow = nullptr;
  GdkFrameClock* fClock = nullptr;  // held while the window is realized
  gulong fPainted = 0;              // our after-paint handler on fClock
  std::unique_ptr<TGtkMemo> fMemo;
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

}  // namespace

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

std::unique_ptr<TFormBase> NewGtkForm(const TFormDesign& design, IFormEvents& events) {
  return std::make_unique<TGtkForm>(design, events);
}

}  // namespace posix

void ShowMessage(const std::u16string& text) {
  if (gdk_display_get_default() == nullptr) return;  // headless: nobody to show it to
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", posix::ViewUtf8(text).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Vorlane");
  // Its text can be copied, as a Windows message box's can (the process id,
  // say). The dialog gives the first focus to its button all the same.
  GList* parts = gtk_container_get_children(
      GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
  for (GList* part = parts; part != nullptr; part = part->next) {
    if (GTK_IS_LABEL(part->data)) gtk_label_set_selectable(GTK_LABEL(part->data), TRUE);
  }
  g_list_free(parts);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}
}  // namespace platform
