// The first act of every Windows test program: an empty file, named by the
// environment's VORLANE_STARTED_MARKER, that says the program ran. The Wine
// runner (tests/win32/wine.sh) starts a test program once more only when its
// start left no such file: Wine lost it before the program ran, and no test
// had a chance to fail.
#ifdef _WIN32
#include <windows.h>

namespace {

// Before every other initialiser of the program (priority 101 is the first
// that programs may use). The name is spelt in ANSI, so that the runner finds
// it in the program's bytes and knows the program makes the mark.
__attribute__((constructor(101))) void MarkStarted() {
  char path[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableA("VORLANE_STARTED_MARKER", path, sizeof path);
  if (length == 0 || length >= sizeof path) return;
  HANDLE file =
      ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
}

}  // namespace
#endif
