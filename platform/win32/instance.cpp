// One scheduler per program folder on Windows: a named mutex derived from
// the folder's path, held until the process ends (no child inherits it);
// a second start raises the window of the program file that holds it, when
// that window answers, and learns its process id from the window.
#include "platform/instance.h"

#include <cstdint>
#include <cwchar>
#include <string>

#include "platform/process.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/win32/win32.h"

namespace platform {
namespace {

// The folder's full long path, in capitals (names on the disk are alike
// whatever their case).
std::wstring FolderKey() {
  std::wstring path = win32::ProgramFile();
  const std::size_t slash = path.find_last_of(L"\\/");
  path.resize(slash == std::wstring::npos ? 0 : slash);
  std::wstring full(32768, L'\0');
  DWORD length = ::GetLongPathNameW(path.c_str(), full.data(), static_cast<DWORD>(full.size()));
  if (length > 0 && length < full.size()) path.assign(full.data(), length);
  if (!path.empty()) ::CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
  return path;
}

// A mutex name holds no backslash and has a bounded length: the path,
// hashed (FNV-1a, 64 bits).
std::wstring MutexName() {
  std::uint64_t hash = 14695981039346656037ull;
  for (wchar_t c : FolderKey()) {
    hash = (hash ^ (static_cast<std::uint64_t>(c) & 0xFF)) * 1099511628211ull;
    hash = (hash ^ (static_cast<std::uint64_t>(c) >> 8)) * 1099511628211ull;
  }
  wchar_t name[64];
  std::swprintf(name, 64, L"Local\\Vorlane.%016llx", static_cast<unsigned long long>(hash));
  return name;
}

// The path of the program file process `id` runs; empty when not known.
std::wstring ProcessFile(DWORD id) {
  win32::THandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!process) return {};
  std::wstring path(32768, L'\0');
  DWORD length = static_cast<DWORD>(path.size());
  if (!::QueryFullProcessImageNameW(process.get(), 0, path.data(), &length)) return {};
  path.resize(length);
  return path;
}

struct TSearch {
  std::wstring program;  // this program's file
  HWND found = nullptr;
};

BOOL CALLBACK OneWindow(HWND window, LPARAM data) {
  auto& search = *reinterpret_cast<TSearch*>(data);
  wchar_t className[16] = {};
  if (::GetClassNameW(window, className, 16) == 0 || std::wcscmp(className, L"TfrmMain") != 0) {
    return TRUE;
  }
  DWORD id = 0;
  ::GetWindowThreadProcessId(window, &id);
  if (id == ::GetCurrentProcessId()) return TRUE;
  const std::wstring file = ProcessFile(id);
  if (file.empty() || ::CompareStringOrdinal(file.c_str(), static_cast<int>(file.size()),
                                             search.program.c_str(),
                                             static_cast<int>(search.program.size()),
                                             TRUE) != CSTR_EQUAL) {
    return TRUE;
  }
  search.found = window;
  return FALSE;
}

}  // namespace

std::u16string ClaimName() {
  const std::wstring name = MutexName();
  return win32::FromWide(name.c_str(), name.size());
}

bool ClaimProgramFolder() {
  // Not inheritable (no security attributes), never closed: it goes with
  // the process.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, MutexName().c_str());
  const DWORD error = ::GetLastError();
  if (mutex != nullptr) {
    if (error != ERROR_ALREADY_EXISTS) return true;
    ::CloseHandle(mutex);
    return false;
  }
  // A mutex of that name that this process may not open (made by another
  // user, or by the same user elevated) exists, so another holds the folder.
  if (error == ERROR_ACCESS_DENIED) return false;
  // Nothing to claim with (the name is taken by an object of another kind,
  // no resources): never run unclaimed.
  throw EStartFailure("cannot claim the program's folder: " +
                      FromUtf16(ErrorText(static_cast<int>(error)), kCodePageUtf8));
}

TRunningInstance PresentRunningInstance() {
  TRunningInstance running;
  TSearch search;
  search.program = win32::ProgramFile();
  if (search.program.empty()) return running;
  ::EnumWindows(OneWindow, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return running;
  DWORD id = 0;
  ::GetWindowThreadProcessId(search.found, &id);
  running.processId = id;
  // A window whose thread does not take a message within a second hangs:
  // raising it would show nothing that answers.
  DWORD_PTR answer = 0;
  if (::SendMessageTimeoutW(search.found, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 1000,
                            &answer) == 0) {
    return running;
  }
  // This process was just started by the user, so it may hand the
  // foreground on.
  if (::IsIconic(search.found)) ::ShowWindow(search.found, SW_RESTORE);
  ::SetForegroundWindow(search.found);
  running.presented = true;
  return running;
}

void AnswerPresentRequests(TForm&) {}  // the second start raises the window itself

}  // namespace platform
