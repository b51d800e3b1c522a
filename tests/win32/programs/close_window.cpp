// close_window: asks the window of one program to close, as a user would.
//
//   close_window TITLE PROGRAM [SECONDS]
//
// Waits up to SECONDS (default 60) for a top-level window titled TITLE whose
// process runs the program file PROGRAM (a full Windows path; other programs
// may show windows of the same title meanwhile), posts it WM_CLOSE and ends
// with 0; ends with 1 when no such window appeared.
#include <windows.h>

#include <cstdlib>

#include "find_window.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const int seconds = argc > 3 ? std::wcstol(argv[3], nullptr, 10) : 60;
  HWND window = window_tools::FindProgramWindow(argv[1], argv[2], seconds);
  if (!window) return 1;
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  return 0;
}
