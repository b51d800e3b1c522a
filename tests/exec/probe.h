// What the runner leaves behind in this process: child processes (a zombie
// among them is an unreaped run) and open descriptors. Read from /proc; on
// Windows the children still running (a snapshot of the processes) and the
// open handles. And, for a test whose time is up, an end to its children.
#pragma once

#ifdef _WIN32
#include <windows.h>
// The snapshot's header needs the types of windows.h first.
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

// One child process of this process: its pid and its state letter ("Z" for a
// zombie).
struct TChildInfo {
  int pid;
  char state;
};

#ifdef _WIN32
inline std::vector<TChildInfo> ChildrenOfThisProcess() {
  std::vector<TChildInfo> children;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == ::GetCurrentProcessId())
      children.push_back({static_cast<int>(entry.th32ProcessID), 'R'});
  }
  ::CloseHandle(snapshot);
  return children;
}

// How many handles this process has open.
inline int OpenDescriptors() {
  DWORD count = 0;
  if (!::GetProcessHandleCount(::GetCurrentProcess(), &count)) return -1;
  return static_cast<int>(count);
}

// Ends every child of this process.
inline void KillChildrenOfThisProcess() {
  for (const TChildInfo& child : ChildrenOfThisProcess()) {
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(child.pid));
    if (process == nullptr) continue;
    ::TerminateProcess(process, 1);
    ::CloseHandle(process);
  }
}
#else
inline std::vector<TChildInfo> ChildrenOfThisProcess() {
  std::vector<TChildInfo> children;
  const int self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (dirent* entry = ::readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream file("/proc/" + std::string(entry->d_name) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // "pid (name) state ppid ...", where the name may hold anything.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    int parent = 0;
    if (rest >> state >> parent && parent == self) children.push_back({pid, state});
  }
  ::closedir(proc);
  return children;
}

// How many descriptors this process has open.
inline int OpenDescriptors() {
  int count = 0;
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return -1;
  while (dirent* entry = ::readdir(fds))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(fds);
  return count - 1;  // the directory's own descriptor
}

// Ends every child of this process.
inline void KillChildrenOfThisProcess() {
  for (const TChildInfo& child : ChildrenOfThisProcess()) ::kill(child.pid, SIGKILL);
}
#endif

}  // namespace testing_support
