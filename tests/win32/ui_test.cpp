// The window on Windows: the form as designed, the EDIT view and its lines,
// posted messages before, during and after the loop, messages posted to come
// when the UI thread is idle, closing, and the end of the session.
// The test program's main thread is the UI thread.
#include "platform/ui.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/poster.h"
#include "common/test_common.h"
#include "platform/files.h"
#include "app/mainFrm.h"
#include "support/uLog.h"

namespace {

using platform::TLParam;
using platform::TLResult;
using platform::TWParam;
using testing_support::U16;
using testing_support::U8;
using testing_support::Range;
using testing_support::TPoster;
using testing_support::WaitFor;

constexpr unsigned kTestMessage = WM_USER + 1;

class TRecorder : public platform::IFormEvents {
 public:
  std::function<TLResult(unsigned, TWParam, TLParam)> onMessage;
  std::function<bool()> onCloseQuery;
  std::atomic<int> messages{0};
  std::atomic<int> closeQueries{0};
  std::vector<DWORD> handlerThreads;

  TLResult WindowMessage(unsigned message, TWParam wParam, TLParam lParam) override {
    ++messages;
    handlerThreads.push_back(::GetCurrentThreadId());
    return onMessage ? onMessage(message, wParam, lParam) : 1;
  }
  bool FormCloseQuery() override {
    ++closeQueries;
    return onCloseQuery ? onCloseQuery() : true;
  }
};

platform::TFormDesign Design() { return {u"Vorlane", 0, 0, 770, 461, u"Tahoma", 8}; }

HWND Window(const platform::TForm& form) { return reinterpret_cast<HWND>(form.Handle()); }
HWND Edit(const platform::TForm& form) { return ::GetWindow(Window(form), GW_CHILD); }

std::wstring EditText(HWND edit) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(edit)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(::GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
  return text;
}

int ScreenDpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi;
}

TEST(WinUiForm, IsBuiltAsDesigned) {
  ASSERT_TRUE(platform::ApplicationInitialize());
  TRecorder events;
  auto form = platform::TForm::Create(Design(), events);
  HWND window = Window(*form);
  ASSERT_TRUE(::IsWindow(window));
  wchar_t title[32] = {};
  ::GetWindowTextW(window, title, 32);
  EXPECT_EQ(std::wstring(title), L"Vorlane");

  const int dpi = ScreenDpi();
  RECT client{};
  ::GetClientRect(window, &client);
  EXPECT_EQ(client.right, ::MulDiv(770, dpi, 96));
  EXPECT_EQ(client.bottom, ::MulDiv(461, dpi, 96));
  RECT frame{};
  ::GetWindowRect(window, &frame);
  EXPECT_EQ(frame.left, 0);
  EXPECT_EQ(frame.top, 0);
  EXPECT_EQ(::GetClassLongPtrW(window, GCLP_HBRBACKGROUND),
            static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));

  HWND edit = Edit(*form);
  ASSERT_NE(edit, nullptr);
  wchar_t className[16] = {};
  ::GetClassNameW(edit, className, 16);
  EXPECT_EQ(std::wstring(className), L"Edit");
  const LONG_PTR style = ::GetWindowLongPtrW(edit, GWL_STYLE);
  EXPECT_TRUE(style & ES_MULTILINE);
  EXPECT_TRUE(style & ES_AUTOVSCROLL);
  EXPECT_FALSE(style & ES_READONLY);
  EXPECT_FALSE(style & ES_AUTOHSCROLL);  // word wrap
  EXPECT_FALSE(style & (WS_HSCROLL | WS_VSCROLL));
  RECT area{};
  ::GetWindowRect(edit, &area);
  EXPECT_EQ(area.right - area.left, client.right);
  EXPECT_EQ(area.bottom - area.top, client.bottom);
  EXPECT_GT(::SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), 1 << 20);

  HFONT font = reinterpret_cast<HFONT>(::SendMessageW(edit, WM_GETFONT, 0, 0));
  ASSERT_NE(font, nullptr);
  LOGFONTW logical{};
  ASSERT_GT(::GetObjectW(font, sizeof logical, &logical), 0);
  EXPECT_EQ(std::wstring(logical.lfFaceName), L"Tahoma");
  EXPECT_EQ(logical.lfHeight, -::MulDiv(8, dpi, 72));
}

struct TMemoCase {
  const char* name;
  std::vector<std::u16string> appends;
  int deleteFirst;
  int lines;
  std::u16string text;
};

const TMemoCase kMemoCases[] = {
    {"empty", {}, 0, 1, u""},
    {"one record", {u"a\r\n"}, 0, 2, u"a\r\n"},
    {"records append in order", {u"a\r\n", u"b\r\n"}, 0, 3, u"a\r\nb\r\n"},
    // How a lone CR or LF counts is the control's own affair (-1: not asked).
    {"line break kinds", {u"a\nb\rc\r\nd"}, 0, -1, u"a\nb\rc\r\nd"},
    {"delete first line", {u"a\r\n", u"b\r\n"}, 1, 2, u"b\r\n"},
    {"delete two of three", {u"a\r\nb\r\nc"}, 2, 1, u"c"},
    {"delete more than there", {u"a\r\nb"}, 5, 1, u""},
    {"unicode", {u"\u4E2D\u6587 \U0001F600\r\n"}, 0, 2, u"\u4E2D\u6587 \U0001F600\r\n"},
    {"zero and lone surrogate",
     {std::u16string(u"x\0y", 3) + u'\xDC80' + u"z"},
     0,
     1,
     u"x\uFFFDy\uFFFDz"},
};

TEST(WinUiMemo, CountsAppendsAndDeletesLines) {
  for (const TMemoCase& test : kMemoCases) {
    TRecorder events;
    auto form = platform::TForm::Create(Design(), events);
    HWND edit = Edit(*form);
    platform::TMemo& memo = form->Memo();
    for (const auto& text : test.appends) {
      memo.AppendText(text);
      DWORD start = 0, end = 0;
      ::SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
      EXPECT_EQ(start, static_cast<DWORD>(::GetWindowTextLengthW(edit))) << test.name;
      EXPECT_EQ(end, start) << test.name;
    }
    if (test.deleteFirst) memo.DeleteFirstLines(test.deleteFirst);
    if (test.lines >= 0) {
      EXPECT_EQ(memo.LineCount(), test.lines) << test.name;
    }
    EXPECT_EQ(EditText(edit), std::wstring(test.text.begin(), test.text.end())) << test.name;
  }
}

// The view follows the newest records unless the user has moved away: a
// resize keeps the newest line in view; scrolled up, or with a selection,
// updates that append and drop the oldest lines leave the caret, the
// selection and the line at the top on their characters; scrolled back to
// the end, it follows again. The window is shown, as the program shows it.
class WinUiFollow : public testing::Test {
 protected:
  void SetUp() override {
    form = platform::TForm::Create(Design(), events);
    window = Window(*form);
    edit = Edit(*form);
    ASSERT_NE(edit, nullptr);
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::UpdateWindow(window);
  }

  // Records r<from> .. r<to>, as the log writer feeds them.
  void Show(int from, int to) {
    std::string records;
    for (int i = from; i <= to; ++i) records += "r" + std::to_string(i) + "\r\n";
    ShowLogRecord(form->Memo(), records, platform::AnsiCodePage(), 500);
  }

  LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::SendMessageW(edit, message, wParam, lParam);
  }
  int LineStart(int line) { return static_cast<int>(Send(EM_LINEINDEX, line)); }
  std::wstring LineText(int line) {
    wchar_t text[256] = {};
    *reinterpret_cast<WORD*>(text) = 255;
    return std::wstring(text, static_cast<std::size_t>(Send(EM_GETLINE, line, reinterpret_cast<LPARAM>(text))));
  }
  std::wstring TopLine() { return LineText(static_cast<int>(Send(EM_GETFIRSTVISIBLELINE))); }
  std::string TopLine8() {
    const std::wstring top = TopLine();
    return U8(std::u16string(top.begin(), top.end()));
  }
  std::wstring Selected() {
    DWORD start = 0, end = 0;
    Send(EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return EditText(edit).substr(start, end - start);
  }
  bool CaretAtEnd() {
    DWORD start = 0, end = 0;
    Send(EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return start == end && end == static_cast<DWORD>(::GetWindowTextLengthW(edit));
  }
  // Whether the newest record's line is wholly in view.
  bool NewestInView() {
    const LRESULT at = Send(EM_POSFROMCHAR, LineStart(static_cast<int>(Send(EM_GETLINECOUNT)) - 2));
    const int y = static_cast<short>(HIWORD(at));
    HDC dc = ::GetDC(edit);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(Send(WM_GETFONT)));
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, old);
    ::ReleaseDC(edit, dc);
    RECT client{};
    ::GetClientRect(edit, &client);
    return at != -1 && y >= 0 && y + metrics.tmHeight <= client.bottom;
  }
  void Resize(int width, int height) {
    ::SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
  }

  TRecorder events;
  std::unique_ptr<platform::TForm> form;
  HWND window = nullptr;
  HWND edit = nullptr;
};

TEST_F(WinUiFollow, AResizeKeepsTheNewestLineInView) {
  Show(1, 200);
  ASSERT_TRUE(NewestInView());
  RECT frame{};
  ::GetWindowRect(window, &frame);
  Resize(frame.right - frame.left, 150);
  EXPECT_TRUE(NewestInView()) << TopLine8();
  // Narrower: the lines wrap anew, and the end stays in view.
  Resize(80, 150);
  EXPECT_TRUE(NewestInView()) << TopLine8();
  EXPECT_TRUE(CaretAtEnd());
}

TEST_F(WinUiFollow, ScrolledUpUpdatesKeepTheTopLineUntilScrolledBackToTheEnd) {
  Show(1, 600);
  ASSERT_TRUE(NewestInView());
  Send(EM_LINESCROLL, 0, -100);  // as the wheel scrolls
  const std::wstring top = TopLine();
  ASSERT_FALSE(NewestInView());
  // Appended at the end, and as many of the oldest lines dropped.
  Show(601, 650);
  EXPECT_EQ(LineText(0), L"r152");
  EXPECT_EQ(TopLine(), top);
  EXPECT_FALSE(NewestInView());
  EXPECT_FALSE(CaretAtEnd());
  Show(651, 651);
  EXPECT_EQ(TopLine(), top);
  // Back at the end: the view follows again.
  Send(EM_LINESCROLL, 0, Send(EM_GETLINECOUNT));
  Show(652, 700);
  EXPECT_TRUE(NewestInView()) << TopLine8();
  EXPECT_TRUE(CaretAtEnd());
}

TEST_F(WinUiFollow, ASelectionStaysOnItsTextWhileRecordsArrive) {
  Show(1, 300);
  ASSERT_TRUE(NewestInView());
  // In view, at the end: the selection alone keeps the view still.
  Send(EM_SETSEL, LineStart(289) + 2, LineStart(291) + 2);  // "90\r\nr291\r\nr2" of r290 .. r292
  const std::wstring top = TopLine();
  Show(301, 400);
  EXPECT_EQ(Selected(), L"90\r\nr291\r\nr2");
  EXPECT_EQ(TopLine(), top);
  EXPECT_FALSE(NewestInView());
  // Over the oldest lines: what survives of it stays selected.
  Send(EM_SETSEL, LineStart(0) + 1, LineStart(3) + 2);  // "1\r\nr2\r\nr3\r\nr4" of r1 .. r4
  Show(401, 502);
  EXPECT_EQ(LineText(0), L"r4");
  EXPECT_EQ(Selected(), L"r4");
  // Let go at the end: the view follows again.
  const int end = ::GetWindowTextLengthW(edit);
  Send(EM_SETSEL, end, end);
  Send(EM_LINESCROLL, 0, Send(EM_GETLINECOUNT));
  Show(503, 520);
  EXPECT_TRUE(NewestInView()) << TopLine8();
  EXPECT_TRUE(CaretAtEnd());
}

TEST(WinUiMemo, AppendsGoOnPastTheDefaultLimit) {
  TRecorder events;
  auto form = platform::TForm::Create(Design(), events);
  const std::u16string record = std::u16string(998, u'x') + u"\r\n";
  for (int i = 0; i < 100; ++i) form->Memo().AppendText(record);  // 100 000 characters
  EXPECT_EQ(::GetWindowTextLengthW(Edit(*form)), 100000);
  // Lines as the control counts them: each record wraps into several.
  EXPECT_GE(form->Memo().LineCount(), 101);
}

// Posted from another thread before the loop runs: every post is taken at
// once and waits for the loop, and the handler then runs on the UI thread,
// in the order posted.
TEST(WinUiPost, BeforeTheLoopWaitsForTheLoopAndComesInOrder) {
  constexpr int kCount = 100;
  TRecorder events;
  bool running = false;
  std::vector<TWParam> handled;
  std::vector<bool> handledWhileRunning;
  auto form = platform::TForm::Create(Design(), events);
  HWND window = Window(*form);
  events.onMessage = [&](unsigned message, TWParam wParam, TLParam) {
    EXPECT_EQ(message, kTestMessage);
    handled.push_back(wParam);
    handledWhileRunning.push_back(running);
    if (wParam == kCount) ::PostMessageW(window, WM_CLOSE, 0, 0);
    return static_cast<TLResult>(0);
  };
  TPoster poster(form->Handle(), kTestMessage, 1, kCount);
  ASSERT_TRUE(poster.WaitDone());  // it never waited for the UI thread
  EXPECT_EQ(poster.Taken(), kCount);
  EXPECT_EQ(events.messages.load(), 0);
  running = true;
  platform::ApplicationRun(*form);

  EXPECT_EQ(handled, Range(1, kCount));
  EXPECT_EQ(handledWhileRunning, std::vector<bool>(kCount, true));
  for (DWORD thread : events.handlerThreads) EXPECT_EQ(thread, ::GetCurrentThreadId());
  EXPECT_FALSE(::IsWindow(window));
}

// While the loop runs: a post returns before its handler runs, also on the UI
// thread itself (the handler never runs inside the post), and a thread's
// posts made while the UI thread is busy are handled after it, in order.
TEST(WinUiPost, DuringTheLoopIsHandledLaterInOrder) {
  constexpr int kCount = 50;
  TRecorder events;
  auto form = platform::TForm::Create(Design(), events);
  HWND window = Window(*form);
  const platform::TWindowHandle handle = form->Handle();
  std::vector<TWParam> handled;
  std::unique_ptr<TPoster> poster;
  bool postedFromTheUiThread = false;
  int handledAtPost = -1;
  bool posterDoneWhileBusy = false;
  events.onMessage = [&](unsigned, TWParam wParam, TLParam) {
    handled.push_back(wParam);
    if (wParam == 1) {
      postedFromTheUiThread = platform::PostWindowMessage(handle, kTestMessage, 2, 0);
      handledAtPost = events.messages.load();
      // The UI thread is busy here: the other thread's posts do not wait for it.
      poster = std::make_unique<TPoster>(handle, kTestMessage, 3, kCount - 2);
      posterDoneWhileBusy = poster->WaitDone() && poster->Taken() == kCount - 2;
    }
    if (wParam == kCount) ::PostMessageW(window, WM_CLOSE, 0, 0);
    return static_cast<TLResult>(0);
  };
  ASSERT_TRUE(platform::PostWindowMessage(handle, kTestMessage, 1, 0));
  platform::ApplicationRun(*form);

  EXPECT_TRUE(postedFromTheUiThread);
  EXPECT_EQ(handledAtPost, 1);
  EXPECT_TRUE(posterDoneWhileBusy);
  EXPECT_EQ(handled, Range(1, kCount));
  for (DWORD thread : events.handlerThreads) EXPECT_EQ(thread, ::GetCurrentThreadId());
}

TEST(WinUiPost, AMessageStillWaitingWhenTheWindowGoesIsDropped) {
  TRecorder events;
  auto form = platform::TForm::Create(Design(), events);
  HWND window = Window(*form);
  std::vector<TWParam> handled;
  events.onMessage = [&](unsigned, TWParam wParam, TLParam) {
    handled.push_back(wParam);
    ::SendMessageW(window, WM_CLOSE, 0, 0);  // the window goes while 2 and 3 wait
    return static_cast<TLResult>(0);
  };
  for (TWParam value : {1, 2, 3}) {
    EXPECT_TRUE(platform::PostWindowMessage(form->Handle(), kTestMessage, value, 0));
  }
  platform::ApplicationRun(*form);

  EXPECT_EQ(handled, (std::vector<TWParam>{1}));
  EXPECT_FALSE(::IsWindow(window));
}

// A handle that names no live window takes nothing: 0, a destroyed form's,
// and the main form's once the loop has ended; from the UI thread and from
// another one.
// A message posted to come when idle is handled after a message posted
// before it, and once the window and its view have painted what their
// changes left to paint (posted messages otherwise come before WM_PAINT).
// Only a form of this program takes it: not its view's EDIT control.
TEST(WinUiPost, WhenIdleComesAfterThePendingPaint) {
  TRecorder events;
  auto form = platform::TForm::Create(Design(), events);
  HWND window = Window(*form);
  HWND edit = Edit(*form);
  const platform::TWindowHandle handle = form->Handle();
  std::vector<TWParam> handled;
  bool paintDueAfterAppend = false, paintDueAtIdle = true;
  bool postedToTheEdit = true;
  events.onMessage = [&](unsigned, TWParam wParam, TLParam) {
    handled.push_back(wParam);
    if (wParam == 1) {
      std::u16string text;
      for (int i = 0; i < 300; ++i) text += u"record " + U16(std::to_string(i)) + u"\r\n";
      form->Memo().AppendText(text);
      paintDueAfterAppend = ::GetUpdateRect(edit, nullptr, FALSE) != FALSE;
      EXPECT_TRUE(platform::PostWindowMessageWhenIdle(handle, kTestMessage, 3, 0));
      postedToTheEdit = platform::PostWindowMessageWhenIdle(
          reinterpret_cast<platform::TWindowHandle>(edit), kTestMessage, 4, 0);
    }
    if (wParam == 3) {
      paintDueAtIdle =
          ::GetUpdateRect(edit, nullptr, FALSE) != FALSE || ::GetUpdateRect(window, nullptr, FALSE) != FALSE;
      ::PostMessageW(window, WM_CLOSE, 0, 0);
    }
    return static_cast<TLResult>(0);
  };
  ASSERT_TRUE(platform::PostWindowMessage(handle, kTestMessage, 1, 0));
  ASSERT_TRUE(platform::PostWindowMessage(handle, kTestMessage, 2, 0));
  platform::ApplicationRun(*form);

  EXPECT_EQ(handled, (std::vector<TWParam>{1, 2, 3}));
  EXPECT_TRUE(paintDueAfterAppend);
  EXPECT_FALSE(paintDueAtIdle);
  EXPECT_FALSE(postedToTheEdit);
  for (DWORD thread : events.handlerThreads) EXPECT_EQ(thread, ::GetCurrentThreadId());
}

TEST(WinUiPost, WithoutALiveWindowFailsWithoutEffect) {
  TRecorder events;
  auto gone = platform::TForm::Create(Design(), events);
  const platform::TWindowHandle stale = gone->Handle();
  EXPECT_NE(stale, 0u);
  gone.reset();
  int refusals = 1;
  events.onCloseQuery = [&] { return refusals-- <= 0; };
  auto form = platform::TForm::Create(Design(), events);
  HWND window = Window(*form);

  for (platform::TWindowHandle handle : {platform::TWindowHandle{0}, stale}) {
    EXPECT_FALSE(platform::PostWindowMessage(handle, kTestMessage, 1, 0)) << handle;
    EXPECT_FALSE(platform::PostWindowMessageWhenIdle(handle, kTestMessage, 1, 0)) << handle;
    TPoster poster(handle, kTestMessage, 1, 1);
    ASSERT_TRUE(poster.WaitDone());
    EXPECT_EQ(poster.Taken(), 0) << handle;
  }
  // The first close request is refused and the window stays; the second ends it.
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  platform::ApplicationRun(*form);
  EXPECT_EQ(events.closeQueries.load(), 2);
  EXPECT_FALSE(::IsWindow(window));

  EXPECT_FALSE(platform::PostWindowMessage(form->Handle(), kTestMessage, 1, 0));
  EXPECT_FALSE(platform::PostWindowMessageWhenIdle(form->Handle(), kTestMessage, 1, 0));
  TPoster late(form->Handle(), kTestMessage, 1, 1);
  ASSERT_TRUE(late.WaitDone());
  EXPECT_EQ(late.Taken(), 0);
  EXPECT_EQ(events.messages.load(), 0);
}

TEST(WinUiPost, AFloodOfPostsNeverHoldsUpClosing) {
  constexpr int kPostsEach = 20000;
  TRecorder events;
  auto form = platform::TForm::Create(Design(), events);
  HWND window = Window(*form);
  bool gone = false;
  int handledAfterGone = 0;
  events.onMessage = [&](unsigned, TWParam, TLParam) {
    if (gone) ++handledAfterGone;
    if (events.messages.load() == 200) ::PostMessageW(window, WM_CLOSE, 0, 0);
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

TEST(WinUiPost, AMessageTargetIsServedAtOnceOnThePostersThread) {
  struct THandler : platform::IMessageHandler {
    TLResult WindowMessage(unsigned, TWParam wParam, TLParam) override {
      values.push_back(wParam);
      threads.push_back(::GetCurrentThreadId());
      return 0;
    }
    std::vector<TWParam> values;
    std::vector<DWORD> threads;
  } handler;
  platform::TWindowHandle handle;
  {
    platform::TMessageTarget target(handler);
    handle = target.Handle();
    EXPECT_TRUE(platform::PostWindowMessage(handle, kTestMessage, 41, 0));
    EXPECT_EQ(handler.values, (std::vector<TWParam>{41}));
    EXPECT_EQ(handler.threads, (std::vector<DWORD>{::GetCurrentThreadId()}));
    EXPECT_TRUE(platform::PostWindowMessageWhenIdle(handle, kTestMessage, 44, 0));
    EXPECT_EQ(handler.values, (std::vector<TWParam>{41, 44}));
    EXPECT_EQ(handler.threads, (std::vector<DWORD>(2, ::GetCurrentThreadId())));
  }
  EXPECT_FALSE(platform::PostWindowMessage(handle, kTestMessage, 42, 0));
  EXPECT_FALSE(platform::PostWindowMessageWhenIdle(handle, kTestMessage, 42, 0));
  EXPECT_FALSE(platform::PostWindowMessage(0, kTestMessage, 43, 0));
  EXPECT_EQ(handler.values, (std::vector<TWParam>{41, 44}));
}

// The session's end: Windows asks first, and the window always agrees; an
// end that is called off changes nothing. (That the end that does come runs
// the program's end is seen with the real program: tests/e2e-win.)
TEST(WinUiSession, TheQueryIsAgreedToAndAnEndCalledOffChangesNothing) {
  ASSERT_TRUE(platform::ApplicationInitialize());
  TRecorder events;
  auto form = platform::TForm::Create(Design(), events);
  HWND window = Window(*form);
  EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);
  EXPECT_EQ(::SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF), 0);
  EXPECT_TRUE(::IsWindow(window));
  EXPECT_EQ(events.closeQueries.load(), 0);
  EXPECT_EQ(events.messages.load(), 0);
}

// The view never holds up the log: while the UI thread is held (a handler
// that does not return), the writer writes everything to the day's file;
// once the UI thread runs again, the view shows the newest records, at most
// its 500 lines.
TEST(WinUiView, AHeldUiThreadNeverHoldsUpTheLog) {
  constexpr unsigned kHold = WM_USER + 100;
  testing_support::TTempDir dir;
  std::atomic<platform::TWindowHandle> window{0};
  TLogSettings settings;
  settings.directory = dir.Path16();
  TLogThread* writer = new TLogThread(settings);  // never destroyed, as the program's
  // The view's sink as the program has it, posting to this test's window.
  TLogViewSink::TWindow to;
  to.post = [&window](unsigned message) {
    return window.load() != 0 && platform::PostWindowMessage(window.load(), message, 0, 0);
  };
  to.postWhenIdle = [&window](unsigned message) {
    return window.load() != 0 && platform::PostWindowMessageWhenIdle(window.load(), message, 0, 0);
  };
  to.open = [&window] { return window.load() != 0; };
  TLogViewSink* view = new TLogViewSink({}, to, writer);  // never destroyed, as its writer
  writer->AddSink(*view);

  TRecorder events;
  auto form = platform::TForm::Create(Design(), events);
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  events.onMessage = [&](unsigned message, TWParam, TLParam) -> TLResult {
    if (message == kHold) {
      held = true;
      while (!release) ::Sleep(1);
    } else if (message == WM_LOGFEED) {
      view->Update([&](std::string_view records) {
        ShowLogRecord(form->Memo(), records, platform::AnsiCodePage(), view->Policy().lines);
      });
    } else if (message == WM_LOGVIEWDRAWN) {
      view->Drawn();
    }
    return 0;
  };
  window = form->Handle();
  ASSERT_TRUE(::PostMessageW(Window(*form), kHold, 0, 0));

  constexpr int kRecords = 20000;
  std::atomic<bool> flushedWhileHeld{false};
  std::string file;
  std::wstring shown;
  std::thread producer([&] {
    if (!WaitFor([&] { return held.load(); })) return;
    for (int i = 0; i < kRecords; ++i) writer->Queue("record " + std::to_string(i));
    flushedWhileHeld = writer->Flush(60000) && !release.load();
    // The folder holds the day files alone: two of them when the records
    // were written across midnight, read in the order of their days.
    std::vector<std::u16string> names = platform::ListFiles(dir.Path16());
    std::sort(names.begin(), names.end());
    for (const std::u16string& name : names) file += dir.ReadFile(U8(name));
    release = true;
    const std::wstring last = L"\trecord " + std::to_wstring(kRecords - 1) + L"\r\n";
    WaitFor([&] {
      shown = EditText(Edit(*form));
      return shown.size() >= last.size() &&
             shown.compare(shown.size() - last.size(), last.size(), last) == 0;
    }, std::chrono::seconds(60));
    ::PostMessageW(Window(*form), WM_CLOSE, 0, 0);
  });
  platform::ApplicationRun(*form);
  release = true;
  producer.join();
  window = 0;

  EXPECT_TRUE(flushedWhileHeld.load()) << "the writer waited for the held view";
  EXPECT_NE(file.find("\trecord " + std::to_string(kRecords - 1) + "\r\n"), std::string::npos);
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), kRecords);
  const std::wstring last = L"\trecord " + std::to_wstring(kRecords - 1) + L"\r\n";
  ASSERT_GE(shown.size(), last.size());
  EXPECT_EQ(shown.substr(shown.size() - last.size()), last) << "the view lacks the newest record";
  EXPECT_LE(std::count(shown.begin(), shown.end(), L'\n'), view->Policy().lines);
}

}  // namespace
