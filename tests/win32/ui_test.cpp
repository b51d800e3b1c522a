// The window on Windows: the form as designed, the EDIT view and its lines,
// delivery by SendMessageW before, during and after the loop, and closing.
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

#include "common/test_common.h"
#include "platform/message_target.h"
#include "app/mainFrm.h"
#include "support/uLog.h"

namespace {

using platform::TLParam;
using platform::TLResult;
using platform::TWParam;
using testing_support::U16;
using testing_support::WaitFor;

constexpr unsigned kLogLine = 0x7E7;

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

// A delivery from another thread, as the log writer makes one.
class TSender {
 public:
  TSender(platform::TWindowHandle window, TWParam wParam)
      : fThread([this, window, wParam] {
          fStarted = true;
          fResult = platform::SendWindowMessage(window, kLogLine, wParam, 0);
          fDone = true;
        }) {}
  ~TSender() {
    if (fDone)
      fThread.join();
    else
      fThread.detach();  // hung: the test has failed and must still end
  }
  // On the UI thread: until the send is queued for this thread.
  bool WaitQueued() {
    return WaitFor([this] {
      return fStarted.load() && (HIWORD(::GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) != 0;
    });
  }
  bool WaitDone() {
    return WaitFor([this] { return fDone.load(); });
  }
  TLResult Result() const { return fResult; }

 private:
  std::atomic<bool> fStarted{false};
  std::atomic<bool> fDone{false};
  std::atomic<TLResult> fResult{-1};
  std::thread fThread;
};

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

TEST(WinUiMemo, AppendsGoOnPastTheDefaultLimit) {
  TRecorder events;
  auto form = platform::TForm::Create(Design(), events);
  const std::u16string record = std::u16string(998, u'x') + u"\r\n";
  for (int i = 0; i < 100; ++i) form->Memo().AppendText(record);  // 100 000 characters
  EXPECT_EQ(::GetWindowTextLengthW(Edit(*form)), 100000);
  // Lines as the control counts them: each record wraps into several.
  EXPECT_GE(form->Memo().LineCount(), 101);
}

TEST(WinUiSend, FromTheUiThreadRunsTheHandlerAtOnce) {
  TRecorder events;
  events.onMessage = [](unsigned message, TWParam wParam, TLParam lParam) {
    return static_cast<TLResult>(message + wParam + lParam);
  };
  auto form = platform::TForm::Create(Design(), events);
  EXPECT_EQ(platform::SendWindowMessage(form->Handle(), kLogLine, 20, 30), 0x7E7 + 50);
  EXPECT_EQ(events.messages.load(), 1);
}

TEST(WinUiSend, BeforeTheLoopWaitsForTheLoopAndRunsOnTheUiThread) {
  TRecorder events;
  bool running = false;
  std::vector<bool> handledWhileRunning;
  auto form = platform::TForm::Create(Design(), events);
  HWND window = Window(*form);
  events.onMessage = [&](unsigned, TWParam wParam, TLParam) {
    handledWhileRunning.push_back(running);
    if (wParam == 2) ::PostMessageW(window, WM_CLOSE, 0, 0);
    return static_cast<TLResult>(wParam * 10);
  };
  TSender first(form->Handle(), 1);
  ASSERT_TRUE(first.WaitQueued());
  EXPECT_EQ(events.messages.load(), 0);
  TSender second(form->Handle(), 2);
  running = true;
  platform::ApplicationRun(*form);

  ASSERT_TRUE(first.WaitDone());
  ASSERT_TRUE(second.WaitDone());
  EXPECT_EQ(first.Result(), 10);
  EXPECT_EQ(second.Result(), 20);
  EXPECT_EQ(handledWhileRunning, (std::vector<bool>{true, true}));
  for (DWORD thread : events.handlerThreads) EXPECT_EQ(thread, ::GetCurrentThreadId());
  EXPECT_FALSE(::IsWindow(window));
}

TEST(WinUiSend, WaitingWhenTheWindowClosesReturnsZeroUnhandled) {
  TRecorder events;
  auto form = platform::TForm::Create(Design(), events);
  HWND window = Window(*form);
  std::vector<TWParam> handled;
  std::unique_ptr<TSender> second;
  events.onMessage = [&](unsigned, TWParam wParam, TLParam) {
    handled.push_back(wParam);
    // The next delivery waits while the window closes.
    second = std::make_unique<TSender>(reinterpret_cast<platform::TWindowHandle>(window), 2);
    EXPECT_TRUE(second->WaitQueued());
    ::SendMessageW(window, WM_CLOSE, 0, 0);
    return static_cast<TLResult>(5);
  };
  TSender first(form->Handle(), 1);
  ASSERT_TRUE(first.WaitQueued());
  platform::ApplicationRun(*form);

  ASSERT_TRUE(first.WaitDone());
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(second->WaitDone());
  EXPECT_EQ(first.Result(), 5);
  EXPECT_EQ(second->Result(), 0);
  EXPECT_EQ(handled, (std::vector<TWParam>{1}));
  // Other tests run at the same time and may have windows of the same title.
  EXPECT_FALSE(::IsWindow(window));
}

TEST(WinUiSend, AfterTheLoopEndedFailsAtOnce) {
  TRecorder events;
  int refusals = 1;
  events.onCloseQuery = [&] { return refusals-- <= 0; };
  auto form = platform::TForm::Create(Design(), events);
  HWND window = Window(*form);
  // The first close request is refused and the window stays; the second ends it.
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  platform::ApplicationRun(*form);
  EXPECT_EQ(events.closeQueries.load(), 2);
  EXPECT_FALSE(::IsWindow(window));

  TSender late(form->Handle(), 1);
  ASSERT_TRUE(late.WaitDone());
  EXPECT_EQ(late.Result(), 0);
  EXPECT_EQ(platform::SendWindowMessage(form->Handle(), kLogLine, 1, 0), 0);
  EXPECT_EQ(events.messages.load(), 0);
}

TEST(WinUiSend, AFloodOfSendsNeverHoldsUpClosing) {
  TRecorder events;
  auto form = platform::TForm::Create(Design(), events);
  HWND window = Window(*form);
  std::atomic<bool> gone{false};
  std::atomic<int> handledAfterGone{0};
  events.onMessage = [&](unsigned, TWParam, TLParam) {
    if (gone.load()) ++handledAfterGone;
    if (events.messages.load() == 200) ::PostMessageW(window, WM_CLOSE, 0, 0);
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
      while (platform::SendWindowMessage(form->Handle(), kLogLine, 0, 0) != 0) {
      }
      ++finished;
    }));
  }
  platform::ApplicationRun(*form);
  const bool allFinished = WaitFor([&] { return finished.load() == 3; });
  EXPECT_TRUE(allFinished);
  for (auto& sender : senders) {
    if (allFinished)
      sender->join();
    else
      sender->detach();
  }
  EXPECT_EQ(handledAfterGone.load(), 0);
  EXPECT_GE(events.messages.load(), 200);
}

TEST(WinUiSend, AMessageTargetIsServedBeforeAnyWindow) {
  struct THandler : platform::IMessageHandler {
    TLResult WindowMessage(unsigned, TWParam wParam, TLParam) override {
      return static_cast<TLResult>(wParam + 1);
    }
  } handler;
  platform::TWindowHandle handle;
  {
    platform::TMessageTarget target(handler);
    handle = target.Handle();
    EXPECT_EQ(platform::SendWindowMessage(handle, kLogLine, 41, 0), 42);
  }
  EXPECT_EQ(platform::SendWindowMessage(handle, kLogLine, 41, 0), 0);
  EXPECT_EQ(platform::SendWindowMessage(0, kLogLine, 41, 0), 0);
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
  settings.window = &window;
  TLogThread* writer = new TLogThread(settings);  // never destroyed, as the program's

  TRecorder events;
  auto form = platform::TForm::Create(Design(), events);
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  events.onMessage = [&](unsigned message, TWParam, TLParam) -> TLResult {
    if (message == kHold) {
      held = true;
      while (!release) ::Sleep(1);
    } else if (message == WM_LOGFEED) {
      ShowLogRecord(form->Memo(), writer->View().Take(), platform::AnsiCodePage(),
                    kLogViewLines);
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
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    char name[32];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d.txt", now.wYear, now.wMonth, now.wDay);
    file = dir.ReadFile(name);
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
  EXPECT_LE(std::count(shown.begin(), shown.end(), L'\n'), kLogViewLines);
}

}  // namespace
