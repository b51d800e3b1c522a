// close_window: asks a top-level window to close, as a user would.
//
//   close_window TITLE [SECONDS]
//
// Waits up to SECONDS (default 60) for a window titled TITLE, posts it
// WM_CLOSE and ends with 0; ends with 1 when no such window appeared.
#include <windows.h>

#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const int seconds = argc > 2 ? std::wcstol(argv[2], nullptr, 10) : 60;
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  for (;;) {
    if (HWND window = ::FindWindowW(nullptr, argv[1])) {
      ::PostMessageW(window, WM_CLOSE, 0, 0);
      return 0;
    }
    if (::GetTickCount64() > deadline) return 1;
    ::Sleep(20);
  }
}
