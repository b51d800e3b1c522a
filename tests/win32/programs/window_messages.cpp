// window_messages: what another program on the desktop may send the window
// of one program (found as close_window finds it, waiting up to 60 seconds).
//
//   window_messages foreign TITLE PROGRAM MARK
//     Waits until the window's view (its EDIT child) shows MARK, then sends
//     and posts it 0x7E7 and 0x7E8 with parameters that name no memory in
//     its process (a length with the address 0x1234, and all bits set), and
//     sees that it reads nothing there: each send returns, the window stays,
//     and its view holds the same text afterwards. The posts are known to be
//     handled once a character posted after them to the view shows there.
//   window_messages end-session TITLE PROGRAM
//     Ends the user's session for the window as Windows does at a log-off:
//     WM_QUERYENDSESSION, whose answer must be TRUE, then WM_ENDSESSION with
//     wParam TRUE; the window's process may end while it handles that.
//
// Ends with 0, or with 1 saying why on standard error.
#include <windows.h>

#include <cstdio>
#include <string>

#include "find_window.h"

namespace {

constexpr UINT kTimeoutMs = 20000;

int Fail(const char* why) {
  std::fprintf(stderr, "window_messages: %s\n", why);
  return 1;
}

bool Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR* result) {
  return ::SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, kTimeoutMs,
                               result) != 0;
}

// The view's text, asked of the control itself (it lives in another process).
bool ViewText(HWND edit, std::wstring& text) {
  DWORD_PTR length = 0;
  if (!Send(edit, WM_GETTEXTLENGTH, 0, 0, &length)) return false;
  text.assign(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!Send(edit, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()), &copied))
    return false;
  text.resize(copied);
  return true;
}

// Waits up to 60 seconds until the view's text satisfies `done`.
template <typename TDone>
bool WaitForView(HWND edit, std::wstring& text, TDone done) {
  const ULONGLONG deadline = ::GetTickCount64() + 60000;
  for (;;) {
    if (ViewText(edit, text) && done(text)) return true;
    if (::GetTickCount64() > deadline) return false;
    ::Sleep(20);
  }
}

int Foreign(HWND window, const std::wstring& mark) {
  HWND edit = ::FindWindowExW(window, nullptr, L"Edit", nullptr);
  if (!edit) return Fail("the window has no view");
  std::wstring before;
  if (!WaitForView(edit, before, [&](const std::wstring& text) {
        return text.find(mark) != std::wstring::npos;
      }))
    return Fail("the view never showed the mark");

  const struct {
    WPARAM wParam;
    LPARAM lParam;
  } bogus[] = {{100, 0x1234}, {~WPARAM{0}, ~LPARAM{0}}};
  for (UINT message : {0x7E7u, 0x7E8u}) {
    for (const auto& parameters : bogus) {
      DWORD_PTR result = 0;
      if (!Send(window, message, parameters.wParam, parameters.lParam, &result))
        return Fail("a send with a parameter that names no memory got no answer");
      if (!::PostMessageW(window, message, parameters.wParam, parameters.lParam))
        return Fail("a post was refused");
    }
  }
  std::wstring after;
  if (!ViewText(edit, after) || after != before) return Fail("a send changed the view");
  // Posted messages are handled in order: once this character shows, the
  // posts before it have been handled.
  if (!::PostMessageW(edit, WM_CHAR, L'Z', 1)) return Fail("the character was refused");
  if (!WaitForView(edit, after, [&](const std::wstring& text) { return text != before; }))
    return Fail("the posted character never showed");
  if (after != before + L"Z") return Fail("a post changed the view");
  if (!::IsWindow(window)) return Fail("the window went");
  return 0;
}

int EndSession(HWND window) {
  DWORD_PTR agreed = 0;
  if (!Send(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, &agreed))
    return Fail("WM_QUERYENDSESSION got no answer");
  if (agreed != TRUE) return Fail("the window refused the end of the session");
  DWORD_PTR ignored = 0;
  Send(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, &ignored);  // may end with the process
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  const std::wstring mode = argv[1];
  if (mode == L"foreign" && argc < 5) return 2;
  HWND window = window_tools::FindProgramWindow(argv[2], argv[3], 60);
  if (!window) return Fail("no such window");
  if (mode == L"foreign") return Foreign(window, argv[4]);
  if (mode == L"end-session") return EndSession(window);
  return 2;
}
