// What the runner leaves behind in this process: child processes (a zombie
// among them is an unreaped run) and open descriptors. Read from /proc.
#pragma once

#include <dirent.h>
#include <unistd.h>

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

}  // namespace testing_support
