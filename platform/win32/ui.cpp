// The window system on Windows: a registered window class, the main window
// with a multi-line EDIT filling its client area, and PostMessageW.
//
// What comes with a message. Any program on the desktop may send or post the
// window any message with any parameters, so a parameter is never read as an
// address here; the program's own messages reach the form's handler as plain
// numbers.
//
// End of the loop. A SendMessageW from another program waits until the UI
// thread handles it. Once the loop has ended the UI thread pumps no more, so
// a send still queued then would wait for ever. ApplicationRun therefore
// destroys the window before it returns and then lets the pending sends
// through once: each of them, and every later send to the destroyed window,
// fails at once. Posted messages still waiting go with the window.
//
// The main window's close. The program's end runs on a thread of its own,
// begun just before the window is destroyed, so that it never waits for the
// destruction: DestroyWindow first hides the window, and Wine's X11 driver
// waits there up to 2 s for a window manager to have acknowledged that the
// window was shown, which on a display without one (a plain Xvfb) never
// comes. The end writes what is queued and ends the process, wherever the
// destruction stands then; the loop's own return finds the end begun.
//
// End of the session. Windows asks with WM_QUERYENDSESSION whether the
// session may end (always yes), then tells with WM_ENDSESSION whether it
// does; when it does, it ends the process as soon as the handler returns, so
// the handler runs the program's end instead, which never returns.
//
// After the drawing. Posted messages come before WM_PAINT, so a message
// posted to come when the UI thread is idle is not posted as it is: it is
// kept, in order, in a list of this file, and a message registered for that
// (kDrawnMessage, which carries nothing) is posted to its window in its
// place. The handler of that message first has the window and its children
// paint what is due, then hands the oldest kept message of that window to
// the form, as a post would have. Anybody may post kDrawnMessage too: it
// then only paints, or hands over a kept message early. The kept messages
// of a window go with it.
//
// The view. The EDIT control is changed only by selection and replacement
// at its two ends, and its lines are counted and found by the control
// itself (EM_GETLINECOUNT, EM_LINEINDEX), so an update never copies the
// whole text; WM_SETREDRAW around an update draws it once.
#include "platform/ui.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/message_target.h"
#include "platform/view_text.h"
#include "platform/win32/resource.h"
#include "platform/win32/win32.h"

namespace platform {

namespace {

constexpr wchar_t kClassName[] = L"TfrmMain";
constexpr int kMemoId = 1;

// UI thread only; set by ApplicationInitialize.
TEndProgram gEndProgram = nullptr;

HINSTANCE Instance() { return ::GetModuleHandleW(nullptr); }

// A message kept for PostWindowMessageWhenIdle until its window has painted.
struct TKept {
  HWND window;
  unsigned message;
  TWParam wParam;
  TLParam lParam;
};

// The kept messages, oldest first; posters add, the UI thread takes.
struct TKeptList {
  std::mutex lock;
  std::deque<TKept> kept;
};

TKeptList& Kept() {
  static auto* list = new TKeptList;  // never destroyed: posters may outlive main
  return *list;
}

// The oldest kept message of `window`, taken from the list.
std::optional<TKept> TakeKept(HWND window) {
  auto& list = Kept();
  std::lock_guard<std::mutex> hold(list.lock);
  auto found = std::find_if(list.kept.begin(), list.kept.end(),
                            [window](const TKept& kept) { return kept.window == window; });
  if (found == list.kept.end()) return std::nullopt;
  const TKept kept = *found;
  list.kept.erase(found);
  return kept;
}

void DropKept(HWND window) {
  auto& list = Kept();
  std::lock_guard<std::mutex> hold(list.lock);
  std::erase_if(list.kept, [window](const TKept& kept) { return kept.window == window; });
}

// The message that stands in for a kept one; 0 when none could be had.
UINT DrawnMessage() {
  static const UINT message = ::RegisterWindowMessageW(L"Vorlane.AfterDrawing");
  return message;
}

// Destroys the main window, with the program's end begun beside it (see
// above); where no thread can be had, the end follows once ApplicationRun
// has returned, as it does without an end.
void DestroyMainWindow(HWND window) {
  if (gEndProgram != nullptr) {
    try {
      std::thread(gEndProgram).detach();
    } catch (...) {
      // No thread: the caller of ApplicationRun ends the program.
    }
  }
  ::DestroyWindow(window);
}

bool RegisterFormClass(WNDPROC procedure) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = Instance();
  windowClass.hIcon = ::LoadIconW(Instance(), MAKEINTRESOURCEW(VORLANE_ICON));
  windowClass.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kClassName;
  return ::RegisterClassExW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}


// The view follows the newest records while the user has not moved away:
// it follows when, at the start of an update, its last line is in view and
// no text is selected; the caret then goes after the new text, with the end
// in view. Otherwise the update keeps the selection (or the caret) and the
// line at the top on their characters: the characters dropped from the
// start are counted, and the positions put back that much earlier (a
// position whose text went goes to the start).
class TWin32Memo final : public TMemo {
 public:
  void Attach(HWND edit) {
    fEdit = edit;
    fUpdates = 0;
  }

  void AppendText(std::u16string_view text) override {
    if (!fEdit) return;
    // The control takes a 0-terminated text: a 0 and a lone surrogate show as U+FFFD.
    const std::u16string shown = ViewableText(text);
    BeginUpdate();
    const int end = ::GetWindowTextLengthW(fEdit);
    ::SendMessageW(fEdit, EM_SETSEL, end, end);
    ::SendMessageW(fEdit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(win32::Wide(shown)));
    EndUpdate();
  }

  int LineCount() const override {
    if (!fEdit) return 0;
    return static_cast<int>(::SendMessageW(fEdit, EM_GETLINECOUNT, 0, 0));
  }

  void DeleteFirstLines(int count) override {
    if (!fEdit || count <= 0) return;
    BeginUpdate();
    // Where line `count` begins; -1 when there is no such line: all goes.
    LRESULT end = ::SendMessageW(fEdit, EM_LINEINDEX, static_cast<WPARAM>(count), 0);
    if (end < 0) end = ::GetWindowTextLengthW(fEdit);
    ::SendMessageW(fEdit, EM_SETSEL, 0, end);
    ::SendMessageW(fEdit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    fDropped += static_cast<int>(end);
    EndUpdate();
  }

  void BeginUpdate() override {
    if (!fEdit || fUpdates++ > 0) return;
    ::SendMessageW(fEdit, WM_SETREDRAW, FALSE, 0);
    fFollowing = Following();
    fDropped = 0;
    DWORD start = 0, end = 0;
    ::SendMessageW(fEdit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    fSelStart = static_cast<int>(start);
    fSelEnd = static_cast<int>(end);
    fTop = static_cast<int>(::SendMessageW(
        fEdit, EM_LINEINDEX, ::SendMessageW(fEdit, EM_GETFIRSTVISIBLELINE, 0, 0), 0));
  }
  void EndUpdate() override {
    if (!fEdit || fUpdates == 0 || --fUpdates > 0) return;
    ::SendMessageW(fEdit, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(fEdit, nullptr, TRUE);
    if (fFollowing) {
      const int end = ::GetWindowTextLengthW(fEdit);
      ::SendMessageW(fEdit, EM_SETSEL, end, end);
      ::SendMessageW(fEdit, EM_SCROLLCARET, 0, 0);
    } else {
      const auto kept = [this](int position) { return position > fDropped ? position - fDropped : 0; };
      ::SendMessageW(fEdit, EM_SETSEL, kept(fSelStart), kept(fSelEnd));
      const LRESULT topLine = ::SendMessageW(fEdit, EM_LINEFROMCHAR, kept(fTop), 0);
      const LRESULT firstVisible = ::SendMessageW(fEdit, EM_GETFIRSTVISIBLELINE, 0, 0);
      ::SendMessageW(fEdit, EM_LINESCROLL, 0, topLine - firstVisible);
    }
  }

  // Whether the view follows the newest records: no text is selected and
  // its last line is in view.
  bool Following() const {
    if (!fEdit) return false;
    DWORD start = 0, end = 0;
    ::SendMessageW(fEdit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    if (start != end) return false;
    const LRESULT lines = ::SendMessageW(fEdit, EM_GETLINECOUNT, 0, 0);
    const LRESULT first = ::SendMessageW(fEdit, EM_GETFIRSTVISIBLELINE, 0, 0);
    return first + VisibleLines() >= lines;
  }

  // Brings the last line into view, the caret left where it is.
  void ShowEnd() {
    if (fEdit) ::SendMessageW(fEdit, EM_LINESCROLL, 0, ::SendMessageW(fEdit, EM_GETLINECOUNT, 0, 0));
  }

 private:
  // How many whole lines the view shows (at least 1).
  int VisibleLines() const {
    RECT area{};
    ::SendMessageW(fEdit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
    int lineHeight = 0;
    if (HDC dc = ::GetDC(fEdit)) {
      HGDIOBJ font = reinterpret_cast<HGDIOBJ>(::SendMessageW(fEdit, WM_GETFONT, 0, 0));
      HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
      TEXTMETRICW metrics{};
      if (::GetTextMetricsW(dc, &metrics)) lineHeight = metrics.tmHeight;
      if (old) ::SelectObject(dc, old);
      ::ReleaseDC(fEdit, dc);
    }
    if (lineHeight <= 0) return 1;
    return std::max(1, static_cast<int>((area.bottom - area.top) / lineHeight));
  }

  HWND fEdit = nullptr;
  int fUpdates = 0;
  // What an update began with: whether it follows, the selection, the
  // first character of the line at the top; and what it dropped since.
  bool fFollowing = true;
  int fSelStart = 0;
  int fSelEnd = 0;
  int fTop = 0;
  int fDropped = 0;
};

class TWin32Form final : public TForm {
 public:
  TWin32Form(const TFormDesign& design, IFormEvents& events) : fEvents(events) {
    if (!RegisterFormClass(&TWin32Form::Procedure)) return;
    HDC screen = ::GetDC(nullptr);
    const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ::ReleaseDC(nullptr, screen);
    auto scale = [dpi](int pixels) { return ::MulDiv(pixels, dpi, 96); };

    constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
    RECT frame{0, 0, scale(design.clientWidth), scale(design.clientHeight)};
    ::AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
    const std::u16string title = design.title;
    fWindow = ::CreateWindowExW(0, kClassName, win32::Wide(title), kStyle, scale(design.left),
                                scale(design.top), frame.right - frame.left,
                                frame.bottom - frame.top, nullptr, nullptr, Instance(), this);
    if (!fWindow) return;

    const std::u16string fontName = design.fontName;
    fFont = ::CreateFontW(-::MulDiv(design.fontPoints, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                          FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                          DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, win32::Wide(fontName));
    RECT client{};
    ::GetClientRect(fWindow, &client);
    // Multi-line, editable, wrapping at the right edge (no ES_AUTOHSCROLL),
    // no scroll bars; ES_AUTOVSCROLL lets the caret follow the text below
    // the visible area.
    fEdit = ::CreateWindowExW(
        WS_EX_CLIENTEDGE, L"EDIT", L"",
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, 0, 0,
        client.right, client.bottom, fWindow,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kMemoId)), Instance(), nullptr);
    if (!fEdit) return;
    // The default limit of 32K characters would end the appends.
    ::SendMessageW(fEdit, EM_SETLIMITTEXT, 0, 0);
    if (fFont) {
      ::SendMessageW(fWindow, WM_SETFONT, reinterpret_cast<WPARAM>(fFont), FALSE);
      ::SendMessageW(fEdit, WM_SETFONT, reinterpret_cast<WPARAM>(fFont), FALSE);
    }
    fMemo.Attach(fEdit);
  }

  ~TWin32Form() override {
    if (fWindow) {
      ::SetWindowLongPtrW(fWindow, GWLP_USERDATA, 0);
      ::DestroyWindow(fWindow);
    }
    if (fFont) ::DeleteObject(fFont);
  }

  TWindowHandle Handle() const override { return reinterpret_cast<TWindowHandle>(fWindow); }
  TMemo& Memo() override { return fMemo; }

  HWND Window() const { return fWindow; }
  bool fIsMain = false;  // set by ApplicationRun: its end ends the loop

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* form = reinterpret_cast<TWin32Form*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!form) return ::DefWindowProcW(window, message, wParam, lParam);
    return form->Dispatch(window, message, wParam, lParam);
  }

  LRESULT Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_CLOSE:
        if (!fEvents.FormCloseQuery()) return 0;
        if (fIsMain) {
          DestroyMainWindow(window);
        } else {
          ::DestroyWindow(window);
        }
        return 0;
      case WM_DESTROY:
        DropKept(window);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        fWindow = nullptr;
        fEdit = nullptr;
        fMemo.Attach(nullptr);
        if (fIsMain) ::PostQuitMessage(0);
        return 0;
      case WM_SIZE:
        if (fEdit) {
          // The newest line stays in view when it was in view before.
          const bool following = fMemo.Following();
          ::MoveWindow(fEdit, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
          if (following) fMemo.ShowEnd();
        }
        return 0;
      case WM_SETFOCUS:
        if (fEdit) ::SetFocus(fEdit);
        return 0;
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        if (wParam && gEndProgram != nullptr) gEndProgram();
        return 0;
      default:
        if (message == DrawnMessage() && message != 0) {
          // What waits to be painted first, the view's EDIT included.
          ::RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
          if (const std::optional<TKept> kept = TakeKept(window))
            return fEvents.WindowMessage(kept->message, kept->wParam, kept->lParam);
          return 0;
        }
        // The program's own messages (WM_USER up to the registered ones).
        if (message >= WM_USER && message < 0xC000)
          return fEvents.WindowMessage(message, wParam, lParam);
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
  }

  IFormEvents& fEvents;
  HWND fWindow = nullptr;
  HWND fEdit = nullptr;
  HFONT fFont = nullptr;
  TWin32Memo fMemo;
};

}  // namespace

bool PostNativeWindowMessage(TWindowHandle window, unsigned message, TWParam wParam,
                             TLParam lParam) {
  HWND target = reinterpret_cast<HWND>(window);
  if (!::IsWindow(target)) return false;
  return ::PostMessageW(target, message, wParam, lParam) != FALSE;
}

bool PostNativeWindowMessageWhenIdle(TWindowHandle window, unsigned message, TWParam wParam,
                                     TLParam lParam) {
  HWND target = reinterpret_cast<HWND>(window);
  DWORD process = 0;
  wchar_t className[32] = {};
  // Only a form of this program hands kept messages on, and drops them when
  // it goes.
  if (!::IsWindow(target) || !::GetWindowThreadProcessId(target, &process) ||
      process != ::GetCurrentProcessId() || DrawnMessage() == 0 ||
      ::GetClassNameW(target, className, 32) == 0 || std::wstring_view(className) != kClassName)
    return false;
  auto& list = Kept();
  std::lock_guard<std::mutex> hold(list.lock);
  list.kept.push_back(TKept{target, message, wParam, lParam});
  if (::PostMessageW(target, DrawnMessage(), 0, 0)) return true;
  list.kept.pop_back();
  return false;
}

std::unique_ptr<TForm> TForm::Create(const TFormDesign& design, IFormEvents& events) {
  return std::make_unique<TWin32Form>(design, events);
}

void HoldCloseSignals() {}  // Windows closes by window messages only

bool ApplicationInitialize(TEndProgram end) {
  // A window on the screen has no connection to lose: `end` is needed only
  // when the session ends.
  gEndProgram = end;
  // Pixels are real pixels, so that the design can be scaled for the screen.
  ::SetProcessDPIAware();
  return true;
}

void ShowMessage(const std::u16string& text) {
  // Started by the user, this process may take the foreground for it.
  ::MessageBoxW(nullptr, win32::Wide(text), L"Vorlane",
                MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

void ApplicationRun(TForm& mainForm) {
  auto& form = static_cast<TWin32Form&>(mainForm);
  HWND window = form.Window();
  if (window) {
    form.fIsMain = true;
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::UpdateWindow(window);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  if (HWND still = form.Window()) DestroyMainWindow(still);  // the loop ended otherwise
  MSG message;
  ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

}  // namespace platform
