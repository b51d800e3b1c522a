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
#include <cwchar>
#include <cwctype>
#include <string>

namespace {

struct TSearch {
  const wchar_t* title;
  std::wstring program;
  HWND found = nullptr;
};

std::wstring Normal(std::wstring path) {
  for (wchar_t& c : path) c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(c));
  return path;
}

std::wstring ProgramOf(HWND window) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return {};
  wchar_t path[MAX_PATH * 4] = {};
  DWORD size = MAX_PATH * 4;
  const BOOL ok = ::QueryFullProcessImageNameW(process, 0, path, &size);
  ::CloseHandle(process);
  return ok ? std::wstring(path, size) : std::wstring();
}

BOOL CALLBACK Visit(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<TSearch*>(data);
  wchar_t title[256] = {};
  ::GetWindowTextW(window, title, 256);
  if (std::wcscmp(title, search->title) != 0) return TRUE;
  if (Normal(ProgramOf(window)) != search->program) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const int seconds = argc > 3 ? std::wcstol(argv[3], nullptr, 10) : 60;
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  TSearch search{argv[1], Normal(argv[2])};
  for (;;) {
    ::EnumWindows(&Visit, reinterpret_cast<LPARAM>(&search));
    if (search.found) {
      ::PostMessageW(search.found, WM_CLOSE, 0, 0);
      return 0;
    }
    if (::GetTickCount64() > deadline) return 1;
    ::Sleep(20);
  }
}
