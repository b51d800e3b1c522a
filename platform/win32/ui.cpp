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
// End of the session. Windows asks with WM_QUERYENDSESSION whether the
// session may end (always yes), then tells with WM_ENDSESSION whether it
// does; when it does, it ends the process as soon as the handler returns, so
// the handler runs the program's end instead, which never returns.
//
// The view. The EDIT control is changed only by selection and replacement
// at its two ends, and its lines are counted and found by the control
// itself (EM_GETLINECOUNT, EM_LINEINDEX), so an update never copies the
// whole text; WM_SETREDRAW around an update draws it once.
#include "platform/ui.h"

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
    MoveCaretToEnd();
    ::SendMessageW(fEdit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(win32::Wide(shown)));
    MoveCaretToEnd();
  }

  int LineCount() const override {
    if (!fEdit) return 0;
    return static_cast<int>(::SendMessageW(fEdit, EM_GETLINECOUNT, 0, 0));
  }

  void DeleteFirstLines(int count) override {
    if (!fEdit || count <= 0) return;
    // Where line `count` begins; -1 when there is no such line: all goes.
    LRESULT end = ::SendMessageW(fEdit, EM_LINEINDEX, static_cast<WPARAM>(count), 0);
    if (end < 0) end = ::GetWindowTextLengthW(fEdit);
    ::SendMessageW(fEdit, EM_SETSEL, 0, end);
    ::SendMessageW(fEdit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    MoveCaretToEnd();
  }

  void BeginUpdate() override {
    if (fEdit && fUpdates++ == 0) ::SendMessageW(fEdit, WM_SETREDRAW, FALSE, 0);
  }
  void EndUpdate() override {
    if (!fEdit || fUpdates == 0 || --fUpdates > 0) return;
    ::SendMessageW(fEdit, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(fEdit, nullptr, TRUE);
    ::SendMessageW(fEdit, EM_SCROLLCARET, 0, 0);
  }

 private:
  void MoveCaretToEnd() {
    const int end = ::GetWindowTextLengthW(fEdit);
    ::SendMessageW(fEdit, EM_SETSEL, end, end);
    if (fUpdates == 0) ::SendMessageW(fEdit, EM_SCROLLCARET, 0, 0);
  }

  HWND fEdit = nullptr;
  int fUpdates = 0;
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
        if (fEvents.FormCloseQuery()) ::DestroyWindow(window);
        return 0;
      case WM_DESTROY:
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        fWindow = nullptr;
        fEdit = nullptr;
        fMemo.Attach(nullptr);
        if (fIsMain) ::PostQuitMessage(0);
        return 0;
      case WM_SIZE:
        if (fEdit) ::MoveWindow(fEdit, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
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
  if (HWND still = form.Window()) ::DestroyWindow(still);  // the loop ended otherwise
  MSG message;
  ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

}  // namespace platform
