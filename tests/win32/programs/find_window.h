// What the window tools share: finding the top-level window of one program
// by its title, while other programs may show windows of the same title.
#pragma once

#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <string>

namespace window_tools {

inline std::wstring Normal(std::wstring path) {
  for (wchar_t& c : path) c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(c));
  return path;
}

// The program file of the process that owns `window`; empty when unknown.
inline std::wstring ProgramOf(HWND window) {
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

// Waits up to `seconds` for a top-level window titled `title` whose process
// runs the program file `program` (a full Windows path), and, given
// `className`, of that window class; null when none came.
inline HWND FindProgramWindow(const wchar_t* title, const wchar_t* program, int seconds,
                              const wchar_t* className = nullptr) {
  struct TSearch {
    const wchar_t* title;
    std::wstring program;
    const wchar_t* className;
    HWND found = nullptr;
  } search{title, Normal(program), className};
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  for (;;) {
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* search = reinterpret_cast<TSearch*>(data);
          wchar_t text[256] = {};
          ::GetWindowTextW(window, text, 256);
          if (std::wcscmp(text, search->title) != 0) return TRUE;
          if (search->className) {
            wchar_t name[64] = {};
            ::GetClassNameW(window, name, 64);
            if (std::wcscmp(name, search->className) != 0) return TRUE;
          }
          if (Normal(ProgramOf(window)) != search->program) return TRUE;
          search->found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found || ::GetTickCount64() > deadline) return search.found;
    ::Sleep(20);
  }
}

}  // namespace window_tools
