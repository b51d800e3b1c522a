// Fixtures for tests that need a real window on Linux: a private X server
// (Xvfb) of the test process's own, and read-only looks into the GTK widgets
// of a form.
#pragma once

#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace testing_support {

// Starts, once per process, an Xvfb server that ends with the calling thread
// and points DISPLAY at it (WAYLAND_DISPLAY removed, so GTK uses it). The
// server names its free display number through -displayfd, so tests running
// side by side never meet on one display. Returns false when it cannot start.
inline bool UsePrivateDisplay() {
  static const bool started = [] {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const std::string fdText = std::to_string(fds[1]);
    // -noreset: a server that resets once its last client has gone drops a
    // client that connects meanwhile, which then cannot open the display.
    const char* argv[] = {"Xvfb", "-noreset",     "-displayfd", fdText.c_str(), "-screen",
                          "0",    "1280x1024x24", "-nolisten",  "tcp",          nullptr};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      fcntl(fds[1], F_SETFD, 0);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execvp("Xvfb", const_cast<char**>(argv));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    bool done = pid < 0;
    while (!done) {
      pollfd ready{fds[0], POLLIN, 0};
      char c = 0;
      if (poll(&ready, 1, 30000) <= 0 || read(fds[0], &c, 1) != 1 || c == '\n') {
        done = true;
      } else {
        number += c;
      }
    }
    close(fds[0]);
    if (number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    return true;
  }();
  return started;
}

// The toplevel GTK window titled `title`; null when there is none.
inline GtkWindow* FindGtkWindow(const char* title) {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    const char* itemTitle = gtk_window_get_title(GTK_WINDOW(item->data));
    if (itemTitle && std::string(itemTitle) == title) found = GTK_WINDOW(item->data);
  }
  g_list_free(windows);
  return found;
}

// The text view of a form's window: window > scrolled window > view.
inline GtkTextView* FormTextView(GtkWindow* window) {
  GtkWidget* scrolled = window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
  GtkWidget* view = scrolled ? gtk_bin_get_child(GTK_BIN(scrolled)) : nullptr;
  return view && GTK_IS_TEXT_VIEW(view) ? GTK_TEXT_VIEW(view) : nullptr;
}

// The whole text of a view, in UTF-8.
inline std::string ViewText(GtkTextView* view) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  std::string result = text;
  g_free(text);
  return result;
}

// Whether the view's caret stands at the end of its text.
inline bool CaretAtEnd(GtkTextView* view) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter caret;
  gtk_text_buffer_get_iter_at_mark(buffer, &caret, gtk_text_buffer_get_insert(buffer));
  return gtk_text_iter_is_end(&caret);
}

// Delivers to `window` the delete event that GTK makes of a window manager's
// close request (WM_DELETE_WINDOW), synchronously.
inline void DeliverCloseRequest(GtkWindow* window) {
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

}  // namespace testing_support
