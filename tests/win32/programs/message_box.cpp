// message_box: reads the message box of one program and closes it, as a
// user would.
//
//   message_box PROGRAM [SECONDS]
//
// Waits up to SECONDS (default 60) for a message box (a dialog of the
// system's class #32770) titled Vorlane whose process runs the program file
// PROGRAM (a full Windows path; that program's main window has the same
// title), writes the texts of its static controls to standard output, one
// a line, in UTF-8, presses its OK button and ends with 0; ends with 1 when
// no such box appeared.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "find_window.h"

namespace {

// A control of another process tells its text only when asked for it.
BOOL CALLBACK PrintStatic(HWND control, LPARAM) {
  wchar_t name[16] = {};
  ::GetClassNameW(control, name, 16);
  if (::lstrcmpiW(name, L"Static") != 0) return TRUE;
  wchar_t text[1024] = {};
  DWORD_PTR length = 0;
  if (!::SendMessageTimeoutW(control, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text),
                             SMTO_ABORTIFHUNG, 5000, &length) ||
      length == 0) {
    return TRUE;
  }
  char utf8[4096];
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8,
                                         sizeof utf8, nullptr, nullptr);
  std::fwrite(utf8, 1, static_cast<std::size_t>(size), stdout);
  std::fputc('\n', stdout);
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const int seconds = argc > 2 ? std::wcstol(argv[2], nullptr, 10) : 60;
  HWND box = window_tools::FindProgramWindow(L"Vorlane", argv[1], seconds, L"#32770");
  if (!box) return 1;
  ::EnumChildWindows(box, PrintStatic, 0);
  std::fflush(stdout);
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(box, IDOK)));
  return 0;
}
