// The window system on Linux: the form and its view as designed, the view's
// lines, posted messages from other threads before, during and after the
// message loop, messages posted to come when the UI thread is idle, closing by
// the window manager and by signals, and headless mode. Windowed tests run on
// a private Xvfb display.
//
// GTK is set up once per process and its loop runs once, so every test needs
// a process of its own, as ctest gives it; run all in one process, every test
// after the first is skipped.
#ifndef _WIN32

#include "platform/ui.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/frm_display.h"
#include "common/poster.h"
#include "common/test_common.h"
#include "app/mainFrm.h"
#include "platform/text.h"

namespace {

using platform::TLParam;
using platform::TLResult;
using platform::TWParam;
using testing_support::CaretAtEnd;
using testing_support::DeliverCloseRequest;
using testing_support::FindGtkWindow;
using testing_support::FormTextView;
using testing_support::U16;
using testing_support::ViewText;
using testing_support::Range;
using testing_support::TPoster;
using testing_support::WaitFor;

constexpr unsigned kTestMessage = 0x7E7;

// Records what the form is asked; UI thread, except the atomics.
class TRecorder : public platform::IFormEvents {
 public:
  std::function<TLResult(unsigned, TWParam, TLParam)> onMessage;
  std::function<bool()> onCloseQuery;
  std::atomic<int> messages{0};
  std::atomic<int> closeQueries{0};
  std::vector<std::thread::id> handlerThreads;

  TLResult WindowMessage(unsigned message, TWParam wParam, TLParam lParam) override {
    ++messages;
    handlerThreads.push_back(std::this_thread::get_id());
    return onMessage ? onMessage(message, wParam, lParam) : 1;
  }
  bool FormCloseQuery() override {
    ++closeQueries;
    return onCloseQuery ? onCloseQuery() : true;
  }
};

platform::TFormDesign Design(const char* title = "Vorlane") {
  platform::TFormDesign design;
  design.title = U16(title);
  design.clientWidth = 770;
  design.clientHeight = 461;
  design.fontName = u"Tahoma";
  design.fontPoints = 8;
  return design;
}

bool FirstTestInProcess() {
  static int tests = 0;
  return ++tests == 1;
}

#define NEEDS_OWN_PROCESS() \
  if (!FirstTestInProcess()) GTEST_SKIP() << "needs a process of its own (ctest runs it so)"

void StartWindowed() {
  ASSERT_TRUE(testing_support::UsePrivateDisplay());
  ASSERT_TRUE(platform::ApplicationInitialize());
}

void StartHeadless() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  platform::InitTextLocale();
  ASSERT_FALSE(platform::ApplicationInitialize());
}

// A test with a window on a private display, in a process of its own.
class UiWindowed : public testing::Test {
 protected:
  void SetUp() override {
    NEEDS_OWN_PROCESS();
    StartWindowed();
  }
  std::unique_ptr<platform::TForm> NewForm() { return platform::TForm::Create(Design(), events); }

  TRecorder events;
};
class UiWindow : public UiWindowed {};
class UiPost : public UiWindowed {};

// Calls `check` on the UI thread every 20 ms while the loop runs, until it
// returns true.
void WhileRunning(std::function<bool()> check) {
  auto* owned = new std::function<bool()>(std::move(check));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 20,
      [](gpointer data) -> gboolean {
        return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
}

TEST_F(UiWindow, IsBuiltAsDesignedAndShownAtItsPlace) {
  auto form = NewForm();
  GtkWindow* window = FindGtkWindow("Vorlane");
  ASSERT_NE(window, nullptr);
  GtkTextView* view = FormTextView(window);
  ASSERT_NE(view, nullptr);

  int width = 0, height = 0;
  gtk_window_get_default_size(window, &width, &height);
  EXPECT_EQ(width, 770);
  EXPECT_EQ(height, 461);
  GtkScrolledWindow* scrolled = GTK_SCROLLED_WINDOW(gtk_bin_get_child(GTK_BIN(window)));
  GtkPolicyType horizontal, vertical;
  gtk_scrolled_window_get_policy(scrolled, &horizontal, &vertical);
  EXPECT_EQ(horizontal, GTK_POLICY_EXTERNAL);  // scrollable, but no bar is shown
  EXPECT_EQ(vertical, GTK_POLICY_EXTERNAL);
  EXPECT_EQ(gtk_text_view_get_wrap_mode(view), GTK_WRAP_WORD_CHAR);
  EXPECT_TRUE(gtk_text_view_get_editable(view));

  PangoFontDescription* font = nullptr;
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(view));
  gtk_style_context_get(style, gtk_style_context_get_state(style), "font", &font, nullptr);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(std::string(pango_font_description_get_family(font)).rfind("Tahoma", 0), 0u);
  EXPECT_EQ(pango_font_description_get_size(font), 8 * PANGO_SCALE);
  pango_font_description_free(font);

  // Shown: at 0,0, the view filling the client area.
  int x = -1, y = -1;
  GtkAllocation area{};
  WhileRunning([&] {
    if (!gtk_widget_get_mapped(GTK_WIDGET(window))) return false;
    gtk_widget_get_allocation(GTK_WIDGET(view), &area);
    if (area.width <= 1) return false;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
    DeliverCloseRequest(window);
    return true;
  });
  platform::ApplicationRun(*form);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(area.width, 770);
  EXPECT_EQ(area.height, 461);
  EXPECT_EQ(events.closeQueries.load(), 1);
}

// The view's lines, as the contract counts them, and the caret after appends.
struct TMemoCase {
  const char* name;
  std::vector<std::u16string> appends;
  int deleteFirst;   // lines to delete afterwards; 0 = none
  int lines;         // LineCount afterwards
  std::string text;  // the view's text afterwards, UTF-8
  friend void PrintTo(const TMemoCase& test, std::ostream* out) { *out << test.name; }
};

class UiMemo : public UiWindowed, public testing::WithParamInterface<TMemoCase> {};

TEST_P(UiMemo, CountsAppendsAndDeletesLines) {
  const TMemoCase& test = GetParam();
  auto form = NewForm();
  GtkTextView* view = FormTextView(FindGtkWindow("Vorlane"));
  ASSERT_NE(view, nullptr);
  platform::TMemo& memo = form->Memo();
  for (const auto& text : test.appends) {
    memo.AppendText(text);
    EXPECT_TRUE(CaretAtEnd(view));
  }
  if (test.deleteFirst) memo.DeleteFirstLines(test.deleteFirst);
  EXPECT_EQ(memo.LineCount(), test.lines);
  EXPECT_EQ(ViewText(view), test.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UiMemo,
    testing::Values(TMemoCase{"Empty", {}, 0, 1, ""},
                    TMemoCase{"OneRecord", {u"a\r\n"}, 0, 2, "a\r\n"},
                    TMemoCase{"RecordsAppendInOrder", {u"a\r\n", u"b\r\n"}, 0, 3, "a\r\nb\r\n"},
                    TMemoCase{"LineBreakKinds", {u"a\nb\rc\r\nd"}, 0, 4, "a\nb\rc\r\nd"},
                    TMemoCase{"DeleteFirstLine", {u"a\r\n", u"b\r\n"}, 1, 2, "b\r\n"},
                    TMemoCase{"DeleteTwoOfThree", {u"a\r\nb\r\nc"}, 2, 1, "c"},
                    TMemoCase{"DeleteMoreThanThere", {u"a\r\nb"}, 5, 1, ""},
                    TMemoCase{"Unicode",
                              {u"\u4E2D\u6587 \U0001F600\r\n"},
                              0,
                              2,
                              "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80\r\n"},
                    TMemoCase{"LoneSurrogateAndZeroShowAsReplacement",
                              {std::u16string(u"x\0y", 3) + u'\xDC80' + u"z"},
                              0,
                              1,
                              "x\xEF\xBF\xBDy\xEF\xBF\xBDz"}),
    [](const testing::TestParamInfo<TMemoCase>& info) { return std::string(info.param.name); });

// The view follows the newest records unless the user has moved away: a
// resize keeps the newest line in view; scrolled up, or with a selection,
// updates that append and drop the oldest lines leave the caret, the
// selection and the text at the top where they were; scrolled back to the
// end, it follows again. Each case is a script of steps on the UI thread,
// each step tried every 20 ms until it is done; the view is checked once it
// has been drawn since the last change.
class UiFollow : public UiWindowed {
 protected:
  using TStep = std::function<bool()>;

  void SetUp() override {
    UiWindowed::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    form = NewForm();
    window = FindGtkWindow("Vorlane");
    view = FormTextView(window);
    ASSERT_NE(view, nullptr);
    buffer = gtk_text_view_get_buffer(view);
    g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer draws) {
                             ++*static_cast<int*>(draws);
                             return FALSE;
                           }),
                           &draws);
  }

  // Runs the steps in order, then closes the window; a step not done within
  // a minute fails the test.
  void Run(std::vector<TStep> steps) {
    std::size_t next = 0;
    auto started = std::chrono::steady_clock::now();
    WhileRunning([&] {
      if (next < steps.size() && std::chrono::steady_clock::now() - started > std::chrono::minutes(1)) {
        ADD_FAILURE() << "step " << next << " not done in time";
        next = steps.size();
      }
      if (next < steps.size() && steps[next]()) {
        ++next;
        started = std::chrono::steady_clock::now();
      }
      if (next < steps.size()) return false;
      DeliverCloseRequest(window);
      return true;
    });
    platform::ApplicationRun(*form);
    EXPECT_EQ(next, steps.size());
  }

  // Records r<from> .. r<to>, as the log writer feeds them.
  void Show(int from, int to) {
    std::string records;
    for (int i = from; i <= to; ++i) records += "r" + std::to_string(i) + "\r\n";
    ShowLogRecord(form->Memo(), records, platform::kCodePageUtf8, 500);
  }
  TStep ShowStep(int from, int to) {
    return [=, this] {
      Show(from, to);
      return true;
    };
  }

  // Done once the view has been drawn in two frames since the step began
  // (each asked for here): what the last change laid out and scrolled is
  // on the screen.
  TStep Drawn() {
    auto frames = std::make_shared<int>(0);
    auto seen = std::make_shared<int>(-1);
    return [=, this] {
      if (*seen >= 0 && draws == *seen) return false;
      if (*frames == 2) return true;
      ++*frames;
      *seen = draws;
      gtk_widget_queue_draw(GTK_WIDGET(view));
      return false;
    };
  }

  // The text of the view's line `line`, without its line break.
  std::string LineText(int line) {
    GtkTextIter start, end;
    gtk_text_buffer_get_iter_at_line(buffer, &start, line);
    end = start;
    if (!gtk_text_iter_ends_line(&end)) gtk_text_iter_forward_to_line_end(&end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    std::string result = text;
    g_free(text);
    return result;
  }

  // The line at the top of the view.
  std::string TopLine() {
    GdkRectangle visible;
    gtk_text_view_get_visible_rect(view, &visible);
    GtkTextIter top;
    gtk_text_view_get_iter_at_location(view, &top, visible.x, visible.y);
    return LineText(gtk_text_iter_get_line(&top));
  }

  // Whether the newest record's line is wholly in view.
  bool NewestInView() {
    GdkRectangle visible;
    gtk_text_view_get_visible_rect(view, &visible);
    GtkTextIter last;
    gtk_text_buffer_get_iter_at_line(buffer, &last, gtk_text_buffer_get_line_count(buffer) - 2);
    int y = 0, height = 0;
    gtk_text_view_get_line_yrange(view, &last, &y, &height);
    return height > 0 && y >= visible.y && y + height <= visible.y + visible.height;
  }

  std::string Selected() {
    GtkTextIter start, end;
    if (!gtk_text_buffer_get_selection_bounds(buffer, &start, &end)) return {};
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    std::string result = text;
    g_free(text);
    return result;
  }

  GtkAdjustment* Vertical() {
    return gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(gtk_bin_get_child(GTK_BIN(window))));
  }
  // Scrolls as the wheel or the keys do, by `pixels` (negative: up).
  TStep ScrollBy(double pixels) {
    return [=, this] {
      GtkAdjustment* vertical = Vertical();
      gtk_adjustment_set_value(vertical, gtk_adjustment_get_value(vertical) + pixels);
      return true;
    };
  }
  TStep ScrollToEnd() {
    return [=, this] {
      GtkAdjustment* vertical = Vertical();
      gtk_adjustment_set_value(vertical, gtk_adjustment_get_upper(vertical) -
                                             gtk_adjustment_get_page_size(vertical));
      return true;
    };
  }
  TStep Mapped() {
    return [this] {
      return gtk_widget_get_mapped(GTK_WIDGET(view)) &&
             gtk_widget_get_allocated_height(GTK_WIDGET(view)) > 1;
    };
  }
  TStep NewestShown() {
    return [this] { return NewestInView(); };
  }

  std::unique_ptr<platform::TForm> form;
  GtkWindow* window = nullptr;
  GtkTextView* view = nullptr;
  GtkTextBuffer* buffer = nullptr;
  int draws = 0;
};

TEST_F(UiFollow, AResizeKeepsTheNewestLineInView) {
  int fullHeight = 0;
  Run({Mapped(), ShowStep(1, 200), NewestShown(), Drawn(),
       [&] {
         fullHeight = gtk_widget_get_allocated_height(GTK_WIDGET(view));
         gtk_window_resize(window, 770, 150);  // no window manager: taken as asked
         return true;
       },
       [&] { return gtk_widget_get_allocated_height(GTK_WIDGET(view)) < fullHeight / 2; },
       Drawn(),
       [&] {
         EXPECT_TRUE(NewestInView()) << "top line " << TopLine();
         return true;
       },
       // Narrower: the lines wrap anew, and the end stays in view.
       [&] {
         gtk_window_resize(window, 40, 150);
         return true;
       },
       [&] { return gtk_widget_get_allocated_width(GTK_WIDGET(view)) < 100; }, Drawn(),
       [&] {
         EXPECT_TRUE(NewestInView()) << "top line " << TopLine();
         return true;
       }});
}

TEST_F(UiFollow, ScrolledUpUpdatesKeepTheTopLineUntilScrolledBackToTheEnd) {
  std::string top;
  Run({Mapped(), ShowStep(1, 600), NewestShown(), Drawn(), ScrollBy(-2000), Drawn(),
       [&] {
         top = TopLine();
         EXPECT_FALSE(NewestInView());
         return true;
       },
       // Appended at the end, and as many of the oldest lines dropped.
       ShowStep(601, 650), Drawn(),
       [&] {
         EXPECT_EQ(LineText(0), "r152");
         EXPECT_EQ(TopLine(), top);
         EXPECT_FALSE(NewestInView());
         EXPECT_FALSE(testing_support::CaretAtEnd(view));
         return true;
       },
       ShowStep(651, 651), Drawn(),
       [&] {
         EXPECT_EQ(TopLine(), top);
         return true;
       },
       // Back at the end: the view follows again.
       ScrollToEnd(), Drawn(), ShowStep(652, 700), Drawn(),
       [&] {
         EXPECT_TRUE(NewestInView()) << "top line " << TopLine();
         EXPECT_TRUE(testing_support::CaretAtEnd(view));
         return true;
       }});
}

TEST_F(UiFollow, ASelectionStaysOnItsTextWhileRecordsArrive) {
  std::string top;
  const auto select = [this](int fromLine, int fromOffset, int toLine, int toOffset) {
    GtkTextIter start, end;
    gtk_text_buffer_get_iter_at_line_offset(buffer, &start, fromLine, fromOffset);
    gtk_text_buffer_get_iter_at_line_offset(buffer, &end, toLine, toOffset);
    gtk_text_buffer_select_range(buffer, &end, &start);  // the caret at its end
  };
  Run({Mapped(), ShowStep(1, 300), NewestShown(), Drawn(),
       // In view, at the end: the selection alone keeps the view still.
       [&] {
         select(289, 2, 291, 2);  // "90\r\nr291\r\nr2" of r290 .. r292
         top = TopLine();
         return true;
       },
       ShowStep(301, 400), Drawn(),
       [&] {
         EXPECT_EQ(Selected(), "90\r\nr291\r\nr2");
         EXPECT_EQ(TopLine(), top);
         EXPECT_FALSE(NewestInView());
         return true;
       },
       // Over the oldest lines: what survives of it stays selected.
       [&] {
         select(0, 1, 3, 2);  // "1\r\nr2\r\nr3\r\nr4" of r1 .. r4
         return true;
       },
       ShowStep(401, 502), Drawn(),
       [&] {
         EXPECT_EQ(LineText(0), "r4");
         EXPECT_EQ(Selected(), "r4");
         return true;
       },
       // Let go at the end: the view follows again.
       [&] {
         GtkTextIter end;
         gtk_text_buffer_get_end_iter(buffer, &end);
         gtk_text_buffer_place_cursor(buffer, &end);
         return true;
       },
       ScrollToEnd(), Drawn(), ShowStep(503, 520), Drawn(),
       [&] {
         EXPECT_TRUE(NewestInView()) << "top line " << TopLine();
         EXPECT_TRUE(testing_support::CaretAtEnd(view));
         EXPECT_EQ(Selected(), "");
         return true;
       }});
}

// Posted from another thread before the loop runs: every post is taken at
// once and waits for the loop, and the handler then runs on the UI thread,
// in the order posted.
TEST_F(UiPost, BeforeTheLoopWaitsForTheLoopAndComesInOrder) {
  constexpr int kCount = 100;
  bool inLoop = false;
  std::vector<TWParam> handled;
  std::vector<bool> handledInLoop;
  auto form = NewForm();
  GtkWindow* window = FindGtkWindow("Vorlane");
  events.onMessage = [&](unsigned message, TWParam wParam, TLParam) {
    EXPECT_EQ(message, kTestMessage);
    handled.push_back(wParam);
    handledInLoop.push_back(inLoop);
    if (wParam == kCount) DeliverCloseRequest(window);
    return static_cast<TLResult>(0);
  };

  TPoster poster(form->Handle(), kTestMessage, 1, kCount);
  ASSERT_TRUE(poster.WaitDone());  // it never waited for the UI thread
  EXPECT_EQ(poster.Taken(), kCount);
  EXPECT_EQ(events.messages.load(), 0);

  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &inLoop, nullptr);
  platform::ApplicationRun(*form);

  EXPECT_EQ(handled, Range(1, kCount));
  EXPECT_EQ(handledInLoop, std::vector<bool>(kCount, true));
  for (const auto& thread : events.handlerThreads) EXPECT_EQ(thread, std::this_thread::get_id());
}

// While the loop runs: a post returns before its handler runs, also on the UI
// thread itself (the handler never runs inside the post), and a thread's
// posts made while the UI thread is busy are handled after it, in order.
TEST_F(UiPost, DuringTheLoopIsHandledLaterInOrder) {
  constexpr int kCount = 50;
  auto form = NewForm();
  GtkWindow* window = FindGtkWindow("Vorlane");
  const platform::TWindowHandle handle = form->Handle();
  std::vector<TWParam> handled;
  std::unique_ptr<TPoster> poster;
  bool posterDoneWhileBusy = false;
  events.onMessage = [&](unsigned, TWParam wParam, TLParam) {
    handled.push_back(wParam);
    if (wParam == 1) {
      // The UI thread is busy here: the other thread's posts do not wait for it.
      poster = std::make_unique<TPoster>(handle, kTestMessage, 2, kCount - 1);
      posterDoneWhileBusy = poster->WaitDone() && poster->Taken() == kCount - 1;
    }
    if (wParam == kCount) DeliverCloseRequest(window);
    return static_cast<TLResult>(0);
  };
  int handledAtPost = -1;
  bool taken = false;
  WhileRunning([&] {
    if (!gtk_widget_get_mapped(GTK_WIDGET(window))) return false;
    taken = platform::PostWindowMessage(handle, kTestMessage, 1, 0);
    handledAtPost = events.messages.load();
    return true;
  });
  platform::ApplicationRun(*form);

  EXPECT_TRUE(taken);
  EXPECT_EQ(handledAtPost, 0);
  EXPECT_TRUE(posterDoneWhileBusy);
  EXPECT_EQ(handled, Range(1, kCount));
  for (const auto& thread : events.handlerThreads) EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST_F(UiPost, AMessageStillWaitingWhenTheWindowGoesIsDropped) {
  auto form = NewForm();
  GtkWindow* window = FindGtkWindow("Vorlane");
  std::vector<TWParam> handled;
  events.onMessage = [&](unsigned, TWParam wParam, TLParam) {
    handled.push_back(wParam);
    DeliverCloseRequest(window);  // the window goes while 2 and 3 wait
    return static_cast<TLResult>(0);
  };
  for (TWParam value : {1, 2, 3}) {
    EXPECT_TRUE(platform::PostWindowMessage(form->Handle(), kTestMessage, value, 0));
  }
  platform::ApplicationRun(*form);

  EXPECT_EQ(handled, (std::vector<TWParam>{1}));
  EXPECT_EQ(FindGtkWindow("Vorlane"), nullptr);
}

// A message posted to come when idle is handled after a message posted
// before it, and only once the view's change has been laid out and drawn:
// the view's lines are measured (the scroll range is what it stays) and the
// window has painted after the last change to the view.
TEST_F(UiPost, WhenIdleComesAfterTheViewIsLaidOutAndDrawn) {
  constexpr int kLines = 3000;
  auto form = NewForm();
  GtkWindow* window = FindGtkWindow("Vorlane");
  GtkTextView* view = FormTextView(window);
  ASSERT_NE(view, nullptr);
  GtkAdjustment* vertical = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
  const platform::TWindowHandle handle = form->Handle();

  struct TSeen {
    int paints = 0;
    int paintsAtLastChange = -1;
  } seen;
  auto changed = +[](gpointer, gpointer data) {
    auto* state = static_cast<TSeen*>(data);
    state->paintsAtLastChange = state->paints;
  };
  g_signal_connect(vertical, "changed", G_CALLBACK(changed), &seen);
  g_signal_connect(vertical, "value-changed", G_CALLBACK(changed), &seen);
  g_signal_connect(gtk_text_view_get_buffer(view), "changed", G_CALLBACK(changed), &seen);

  std::vector<TWParam> handled;
  int paintsAtAppend = -1, paintsAtIdle = -1, lastChangeAtIdle = -2;
  double upperAtAppend = -1, upperAtIdle = -1, upperLater = -1;
  bool posted = false;
  events.onMessage = [&](unsigned, TWParam wParam, TLParam) {
    handled.push_back(wParam);
    if (wParam == 2) {
      paintsAtIdle = seen.paints;
      lastChangeAtIdle = seen.paintsAtLastChange;
      upperAtIdle = gtk_adjustment_get_upper(vertical);
      // Once more, with nothing changed meanwhile: the range stays.
      EXPECT_TRUE(platform::PostWindowMessageWhenIdle(handle, kTestMessage, 3, 0));
    }
    if (wParam == 3) {
      upperLater = gtk_adjustment_get_upper(vertical);
      DeliverCloseRequest(window);
    }
    return static_cast<TLResult>(0);
  };
  WhileRunning([&] {
    if (!gtk_widget_get_mapped(GTK_WIDGET(window))) return false;
    g_signal_connect(gtk_widget_get_frame_clock(GTK_WIDGET(window)), "after-paint",
                     G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                       ++static_cast<TSeen*>(data)->paints;
                     }),
                     &seen);
    std::string text;
    for (int i = 0; i < kLines; ++i) text += "record " + std::to_string(i) + "\r\n";
    form->Memo().AppendText(U16(text));
    paintsAtAppend = seen.paints;
    upperAtAppend = gtk_adjustment_get_upper(vertical);
    posted = platform::PostWindowMessage(handle, kTestMessage, 1, 0) &&
             platform::PostWindowMessageWhenIdle(handle, kTestMessage, 2, 0);
    return true;
  });
  platform::ApplicationRun(*form);

  EXPECT_TRUE(posted);
  EXPECT_EQ(handled, (std::vector<TWParam>{1, 2, 3}));
  // Laid out: every line measured, at 2 pixels each at the least.
  EXPECT_GE(upperAtIdle, 2.0 * kLines) << "at the append: " << upperAtAppend;
  EXPECT_EQ(upperLater, upperAtIdle);
  // Drawn: a paint came after the append and after the last change.
  EXPECT_GT(paintsAtIdle, paintsAtAppend);
  EXPECT_GT(paintsAtIdle, lastChangeAtIdle);
  for (const auto& thread : events.handlerThreads) EXPECT_EQ(thread, std::this_thread::get_id());
}

// A window that is not on the screen paints nothing: a message posted to it
// to come when idle does not wait for a paint that never comes.
TEST_F(UiPost, WhenIdleToAHiddenWindowDoesNotWaitForAPaint) {
  auto form = NewForm();
  GtkWindow* window = FindGtkWindow("Vorlane");
  const platform::TWindowHandle handle = form->Handle();
  std::vector<TWParam> handled;
  events.onMessage = [&](unsigned, TWParam wParam, TLParam) {
    handled.push_back(wParam);
    if (wParam == 1) {
      // Hidden now, with a change to its view: nothing will draw it.
      gtk_widget_hide(GTK_WIDGET(window));
      form->Memo().AppendText(u"hidden\r\n");
      EXPECT_TRUE(platform::PostWindowMessageWhenIdle(handle, kTestMessage, 2, 0));
    } else {
      DeliverCloseRequest(window);
    }
    return static_cast<TLResult>(0);
  };
  WhileRunning([&] {
    if (!gtk_widget_get_mapped(GTK_WIDGET(window))) return false;
    form->Memo().AppendText(u"shown\r\n");
    EXPECT_TRUE(platform::PostWindowMessageWhenIdle(handle, kTestMessage, 1, 0));
    return true;
  });
  platform::ApplicationRun(*form);
  EXPECT_EQ(handled, (std::vector<TWParam>{1, 2}));
}

// To a message target, a message posted to come when idle is handled at
// once, on the poster's thread; once the target is gone, it is refused.
TEST(UiTarget, WhenIdleIsHandledAtOnce) {
  TRecorder events;
  platform::TWindowHandle handle = 0;
  {
    platform::TMessageTarget target(events);
    handle = target.Handle();
    EXPECT_TRUE(platform::PostWindowMessageWhenIdle(handle, kTestMessage, 1, 0));
    EXPECT_EQ(events.messages.load(), 1);
    EXPECT_EQ(events.handlerThreads, std::vector<std::thread::id>{std::this_thread::get_id()});
  }
  EXPECT_FALSE(platform::PostWindowMessageWhenIdle(handle, kTestMessage, 2, 0));
  EXPECT_EQ(events.messages.load(), 1);
}

// A handle that names no live window takes nothing: 0, a destroyed form's
// (handles are never reused), one never given out, and the main form's once
// the loop has ended; from the UI thread and from another one.
TEST_F(UiPost, WithoutALiveWindowFailsWithoutEffect) {
  auto gone = NewForm();
  const platform::TWindowHandle stale = gone->Handle();
  EXPECT_NE(stale, 0u);
  gone.reset();
  int refusals = 1;
  events.onCloseQuery = [&] { return refusals-- <= 0; };
  auto form = NewForm();
  EXPECT_NE(form->Handle(), stale);
  GtkWindow* window = FindGtkWindow("Vorlane");

  const platform::TWindowHandle dead[] = {0, stale, form->Handle() + 1000};
  for (platform::TWindowHandle handle : dead) {
    EXPECT_FALSE(platform::PostWindowMessage(handle, kTestMessage, 1, 0)) << handle;
    EXPECT_FALSE(platform::PostWindowMessageWhenIdle(handle, kTestMessage, 1, 0)) << handle;
    TPoster poster(handle, kTestMessage, 1, 1);
    ASSERT_TRUE(poster.WaitDone());
    EXPECT_EQ(poster.Taken(), 0) << handle;
  }
  // The first close request is refused and the window stays; the second ends it.
  WhileRunning([&] {
    if (!gtk_widget_get_mapped(GTK_WIDGET(window))) return false;
    DeliverCloseRequest(window);
    EXPECT_NE(FindGtkWindow("Vorlane"), nullptr);
    DeliverCloseRequest(window);
    return true;
  });
  platform::ApplicationRun(*form);
  EXPECT_EQ(events.closeQueries.load(), 2);
  EXPECT_EQ(FindGtkWindow("Vorlane"), nullptr);

  EXPECT_FALSE(platform::PostWindowMessage(form->Handle(), kTestMessage, 1, 0));
  EXPECT_FALSE(platform::PostWindowMessageWhenIdle(form->Handle(), kTestMessage, 1, 0));
  TPoster late(form->Handle(), kTestMessage, 1, 1);
  ASSERT_TRUE(late.WaitDone());
  EXPECT_EQ(late.Taken(), 0);
  EXPECT_EQ(events.messages.load(), 0);
}

TEST_F(UiPost, AFloodOfPostsNeverHoldsUpClosing) {
  constexpr int kPostsEach = 20000;
  auto form = NewForm();
  GtkWindow* window = FindGtkWindow("Vorlane");
  bool gone = false;
  int handledAfterGone = 0;
  events.onMessage = [&](unsigned, TWParam, TLParam) {
    if (gone) ++handledAfterGone;
    if (events.messages.load() == 200) DeliverCloseRequest(window);
    return static_cast<TLResult>(0);
  };
  events.onCloseQuery = [&] {
    gone = true;
    return true;
  };
  std::vector<std::unique_ptr<TPoster>> posters;
  for (int i = 0; i < 3; ++i) {
    posters.push_back(std::make_unique<TPoster>(form->Handle(), kTestMessage, 0, kPostsEach));
  }
  platform::ApplicationRun(*form);
  for (auto& poster : posters) EXPECT_TRUE(poster->WaitDone());
  EXPECT_EQ(handledAfterGone, 0);
  EXPECT_GE(events.messages.load(), 200);
  EXPECT_FALSE(platform::PostWindowMessage(form->Handle(), kTestMessage, 0, 0));
}

// SIGINT, SIGTERM and SIGHUP close the main form as its window's close would,
// with a window and headless.
struct TSignalCase {
  const char* name;
  int signalNumber;
  bool headless;
  friend void PrintTo(const TSignalCase& test, std::ostream* out) { *out << test.name; }
};

class UiSignal : public testing::TestWithParam<TSignalCase> {};

TEST_P(UiSignal, ClosesTheMainForm) {
  NEEDS_OWN_PROCESS();
  TRecorder events;
  if (GetParam().headless) {
    // No window to send to: the signal comes from the running loop itself.
    StartHeadless();
    auto form = platform::TForm::Create(Design(), events);
    WhileRunning([&] {
      kill(getpid(), GetParam().signalNumber);
      return true;
    });
    platform::ApplicationRun(*form);
    EXPECT_EQ(events.closeQueries.load(), 1);
    return;
  }
  StartWindowed();
  events.onMessage = [&](unsigned, TWParam, TLParam) {
    kill(getpid(), GetParam().signalNumber);
    return static_cast<TLResult>(0);
  };
  auto form = platform::TForm::Create(Design(), events);
  ASSERT_TRUE(platform::PostWindowMessage(form->Handle(), kTestMessage, 1, 0));
  platform::ApplicationRun(*form);
  EXPECT_EQ(events.messages.load(), 1);
  EXPECT_EQ(events.closeQueries.load(), 1);
  EXPECT_FALSE(platform::PostWindowMessage(form->Handle(), kTestMessage, 1, 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, UiSignal,
                         testing::Values(TSignalCase{"SigintWindow", SIGINT, false},
                                         TSignalCase{"SigtermWindow", SIGTERM, false},
                                         TSignalCase{"SighupWindow", SIGHUP, false},
                                         TSignalCase{"SigintHeadless", SIGINT, true},
                                         TSignalCase{"SigtermHeadless", SIGTERM, true},
                                         TSignalCase{"SighupHeadless", SIGHUP, true}),
                         [](const testing::TestParamInfo<TSignalCase>& info) {
                           return std::string(info.param.name);
                         });

// Headless, a form has no window: nothing can be posted to it, and its view
// neither shows nor writes anything (the program echoes its records to
// standard output by other means).
TEST(UiHeadless, AFormHasNoWindowAndItsViewShowsNothing) {
  NEEDS_OWN_PROCESS();
  StartHeadless();
  testing_support::TTempDir dir;
  const std::string path = dir.Path() + "stdout.txt";
  std::fflush(stdout);
  const int saved = dup(1);
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  dup2(fileno(file), 1);

  TRecorder events;
  auto form = platform::TForm::Create(Design(), events);
  const platform::TWindowHandle handle = form->Handle();
  const bool posted = platform::PostWindowMessage(handle, kTestMessage, 1, 0) ||
                      platform::PostWindowMessageWhenIdle(handle, kTestMessage, 1, 0);
  platform::TMemo& memo = form->Memo();
  memo.AppendText(u"first\r\n");
  memo.AppendText(U16("second \xE4\xB8\xAD\r\n"));
  const int lines = memo.LineCount();
  memo.DeleteFirstLines(1);

  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(file);
  EXPECT_EQ(handle, 0u);
  EXPECT_FALSE(posted);
  EXPECT_EQ(events.messages.load(), 0);
  EXPECT_EQ(lines, 0);
  EXPECT_EQ(memo.LineCount(), 0);
  EXPECT_EQ(dir.ReadFile("stdout.txt"), "");
}

}  // namespace

#endif  // _WIN32
