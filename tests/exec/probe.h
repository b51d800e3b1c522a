// What the runner leaves behind in this process: child processes (a zombie
// among them is an unreaped run) and open descriptors. Read from /proc; on
// Windows the children still running (a snapshot of the processes) and the
// open handles. And, for a test whose time is up, an end to its children.
//
// Any process of the machine may end while it is being read: such a process
// reads as no child, and nothing throws or stays open.
#pragma once

#ifdef _WIN32
#include <windows.h>
// The snapshot's header needs the types of windows.h first.
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#endif

#include <cstdlib>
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
// Closes a directory stream when its scope ends, also on a throw.
struct TDirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using TDirStream = std::unique_ptr<DIR, TDirCloser>;

// All that descriptor `fd` gives until its end; none when a read fails (a
// file of /proc whose process has ended gives ESRCH).
inline std::optional<std::string> ReadToEnd(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return bytes;
    if (got > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

// The whole of file `path` (of /proc, say); none when it cannot be opened or
// read, as when its process has gone.
inline std::optional<std::string> ReadProcFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes = ReadToEnd(fd);
  ::close(fd);
  return bytes;
}

// One process's state letter and parent, from /proc/<pid>/stat; none for a
// process that is gone.
struct TProcessStat {
  char state;
  int parent;
};
inline std::optional<TProcessStat> StatOfProcess(const std::string& pid) {
  const std::optional<std::string> stat = ReadProcFile("/proc/" + pid + "/stat");
  if (!stat) return std::nullopt;
  // "pid (name) state ppid ...", where the name may hold anything.
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat->substr(close + 1));
  TProcessStat parsed{0, 0};
  if (!(rest >> parsed.state >> parsed.parent)) return std::nullopt;
  return parsed;
}

// Whether process `pid` still runs: it is there and no zombie.
inline bool ProcessRuns(long pid) {
  const std::optional<TProcessStat> stat = StatOfProcess(std::to_string(pid));
  return stat && stat->state != 'Z';
}

inline std::vector<TChildInfo> ChildrenOfThisProcess() {
  std::vector<TChildInfo> children;
  const int self = ::getpid();
  const TDirStream proc(::opendir("/proc"));
  if (!proc) return children;
  while (dirent* entry = ::readdir(proc.get())) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    const std::optional<TProcessStat> stat = StatOfProcess(entry->d_name);
    if (stat && stat->parent == self) children.push_back({pid, stat->state});
  }
  return children;
}

// How many descriptors this process has open.
inline int OpenDescriptors() {
  int count = 0;
  const TDirStream fds(::opendir("/proc/self/fd"));
  if (!fds) return -1;
  while (dirent* entry = ::readdir(fds.get()))
    if (entry->d_name[0] != '.') ++count;
  return count - 1;  // the directory's own descriptor
}

// Ends every child of this process.
inline void KillChildrenOfThisProcess() {
  for (const TChildInfo& child : ChildrenOfThisProcess()) ::kill(child.pid, SIGKILL);
}
#endif

}  // namespace testing_support
