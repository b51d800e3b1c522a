// The window system on Linux: the form and its view as designed, the view's
// lines, synchronous delivery from other threads before, during and after the
// message loop, closing by the window manager and by signals, and headless
// mode. Windowed tests run on a private Xvfb display.
//
// GTK is set up once per process and its loop runs once, so every test needs
// a process of its own, as ctest gives it; run all in one process, every test
// after the first is skipped.
#ifndef _WIN32

#include "platform/ui.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/frm_display.h"
#include "common/test_common.h"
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
class UiSend : public UiWindowed {};

// Whether thread `tid` of this process is asleep (blocked in a wait).
bool ThreadAsleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'S';
}

// A thread that sends one message and keeps the result. A send that never
// returns is left behind, so that the failing test still ends.
class TSender {
 public:
  TSender(platform::TWindowHandle window, TWParam wParam) : fState(std::make_shared<TState>()) {
    fThread = std::thread([state = fState, window, wParam] {
      state->tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
      state->result.store(platform::SendWindowMessage(window, kTestMessage, wParam, 0));
      state->done.store(true);
    });
  }
  ~TSender() {
    if (fState->done.load()) {
      fThread.join();
    } else {
      fThread.detach();
    }
  }
  // Waits until the send is blocked waiting for the UI thread.
  bool WaitBlocked() {
    return WaitFor([&] {
      const pid_t tid = fState->tid.load();
      return tid != 0 && !fState->done.load() && ThreadAsleep(tid);
    });
  }
  bool WaitDone() {
    return WaitFor([&] { return fState->done.load(); });
  }
  TLResult Result() const { return fState->result.load(); }

 private:
  struct TState {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::atomic<TLResult> result{-1};
  };
  std::shared_ptr<TState> fState;
  std::thread fThread;
};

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

TEST_F(UiSend, FromTheUiThreadRunsTheHandlerAtOnce) {
  events.onMessage = [](unsigned message, TWParam wParam, TLParam lParam) {
    return static_cast<TLResult>(message + wParam + lParam);
  };
  auto form = NewForm();
  EXPECT_EQ(platform::SendWindowMessage(form->Handle(), 10, 20, 30), 60);
  EXPECT_EQ(events.messages.load(), 1);
}

TEST_F(UiSend, BeforeTheLoopWaitsForTheLoopAndRunsOnTheUiThread) {
  bool inLoop = false;
  std::vector<bool> handledInLoop;
  auto form = NewForm();
  GtkWindow* window = FindGtkWindow("Vorlane");
  events.onMessage = [&](unsigned, TWParam wParam, TLParam) {
    handledInLoop.push_back(inLoop);
    if (wParam == 2) DeliverCloseRequest(window);
    return static_cast<TLResult>(wParam * 10);
  };

  TSender first(form->Handle(), 1);
  ASSERT_TRUE(first.WaitBlocked());
  TSender second(form->Handle(), 2);
  ASSERT_TRUE(second.WaitBlocked());
  EXPECT_EQ(events.messages.load(), 0);

  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &inLoop, nullptr);
  platform::ApplicationRun(*form);

  ASSERT_TRUE(first.WaitDone());
  ASSERT_TRUE(second.WaitDone());
  EXPECT_EQ(first.Result(), 10);
  EXPECT_EQ(second.Result(), 20);
  EXPECT_EQ(handledInLoop, (std::vector<bool>{true, true}));
  for (const auto& thread : events.handlerThreads) EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST_F(UiSend, WaitingWhenTheWindowClosesReturnsZeroUnhandled) {
  auto form = NewForm();
  GtkWindow* window = FindGtkWindow("Vorlane");
  std::vector<TWParam> handled;
  events.onMessage = [&](unsigned, TWParam wParam, TLParam) {
    handled.push_back(wParam);
    DeliverCloseRequest(window);  // the window closes while the next send waits
    return static_cast<TLResult>(5);
  };

  TSender first(form->Handle(), 1);
  ASSERT_TRUE(first.WaitBlocked());
  TSender second(form->Handle(), 2);
  ASSERT_TRUE(second.WaitBlocked());
  platform::ApplicationRun(*form);

  ASSERT_TRUE(first.WaitDone());
  ASSERT_TRUE(second.WaitDone());
  EXPECT_EQ(first.Result(), 5);
  EXPECT_EQ(second.Result(), 0);
  EXPECT_EQ(handled, (std::vector<TWParam>{1}));
  EXPECT_EQ(FindGtkWindow("Vorlane"), nullptr);
}

TEST_F(UiSend, AfterTheLoopEndedFailsAtOnce) {
  int refusals = 1;
  events.onCloseQuery = [&] { return refusals-- <= 0; };
  auto form = NewForm();
  GtkWindow* window = FindGtkWindow("Vorlane");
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

  TSender late(form->Handle(), 1);
  ASSERT_TRUE(late.WaitDone());
  EXPECT_EQ(late.Result(), 0);
  EXPECT_EQ(platform::SendWindowMessage(form->Handle(), kTestMessage, 1, 0), 0);
  EXPECT_EQ(events.messages.load(), 0);
}

TEST_F(UiSend, ToADestroyedFormFailsAtOnceAndHandlesAreNotReused) {
  auto form = NewForm();
  const platform::TWindowHandle stale = form->Handle();
  EXPECT_NE(stale, 0u);
  form.reset();
  auto next = NewForm();
  EXPECT_NE(next->Handle(), stale);

  TSender sender(stale, 1);  // the loop never runs: a wait here would never end
  ASSERT_TRUE(sender.WaitDone());
  EXPECT_EQ(sender.Result(), 0);
  EXPECT_EQ(events.messages.load(), 0);
}

TEST_F(UiSend, AFloodOfSendsNeverHoldsUpClosing) {
  auto form = NewForm();
  GtkWindow* window = FindGtkWindow("Vorlane");
  std::atomic<bool> gone{false};
  std::atomic<int> handledAfterGone{0};
  events.onMessage = [&](unsigned, TWParam, TLParam) {
    if (gone.load()) ++handledAfterGone;
    if (events.messages.load() == 200) DeliverCloseRequest(window);
    return static_cast<TLResult>(1);
  };
  events.onCloseQuery = [&] {
    gone.store(true);
    return true;
  };
  std::vector<std::unique_ptr<std::thread>> senders;
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i) {
    senders.push_back(std::make_unique<std::thread>([&] {
      while (platform::SendWindowMessage(form->Handle(), kTestMessage, 0, 0) != 0) {
      }
      ++finished;
    }));
  }
  platform::ApplicationRun(*form);
  const bool allFinished = WaitFor([&] { return finished.load() == 3; });
  EXPECT_TRUE(allFinished);
  for (auto& sender : senders) {
    if (allFinished) {
      sender->join();
    } else {
      sender->detach();  // hung: the test has failed, and must still end
    }
  }
  EXPECT_EQ(handledAfterGone.load(), 0);
  EXPECT_GE(events.messages.load(), 200);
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
    return static_cast<TLResult>(3);
  };
  auto form = platform::TForm::Create(Design(), events);
  TSender sender(form->Handle(), 1);
  ASSERT_TRUE(sender.WaitBlocked());
  platform::ApplicationRun(*form);
  ASSERT_TRUE(sender.WaitDone());
  EXPECT_EQ(sender.Result(), 3);
  EXPECT_EQ(events.closeQueries.load(), 1);
  EXPECT_EQ(platform::SendWindowMessage(form->Handle(), kTestMessage, 1, 0), 0);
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

// Headless, a form has no window: nothing can be sent to it, and its view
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
  const TLResult sent = platform::SendWindowMessage(handle, kTestMessage, 1, 0);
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
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(events.messages.load(), 0);
  EXPECT_EQ(lines, 0);
  EXPECT_EQ(memo.LineCount(), 0);
  EXPECT_EQ(dir.ReadFile("stdout.txt"), "");
}

}  // namespace

#endif  // _WIN32
