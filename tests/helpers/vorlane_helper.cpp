// vorlane_helper: the one small child program of the tests. It does exactly
// what its arguments say, so that a test knows every byte a child writes.
//
//   vorlane_helper STEP [ARGS...] [STEP [ARGS...]]...
//
// The steps run in the order given. Every write is one system call of its
// own (short writes continued), so that what a test expects is what the pipe
// sees. A step that cannot be done ends the helper with exit code 2.
//
// | step                  | does                                                              |
// |-----------------------|-------------------------------------------------------------------|
// | out TEXT              | writes TEXT to stdout                                             |
// | err TEXT              | writes TEXT to stderr                                             |
// | hex HEX               | writes the bytes spelt by HEX (two digits a byte) to stdout       |
// | fill N C              | writes N bytes, each the first character of C, to stdout          |
// | repeat N HEX          | writes N bytes to stdout: the bytes spelt by HEX over and over    |
// |                       | (the last time cut short), in one write                           |
// | alternate N           | N times: "out I\n" to stdout, then "err I\n" to stderr (I from 0)  |
// | sleep MS              | sleeps MS milliseconds                                            |
// | stdin                 | reads stdin to its end, then writes "stdin N\n" (N bytes read)    |
// | argv [WORDS...]       | writes every following argument as "[WORD]\n"; takes the rest     |
// | wait-file PATH        | waits until PATH exists (looks every 5 ms, gives up after 60 s)   |
// | grandchild PATH TEXT  | starts a grandchild that keeps stdout and stderr, waits for PATH, |
// |                       | writes TEXT to stdout (if anyone still reads), deletes PATH and   |
// |                       | ends; the helper goes on at once                                  |
// | grandchild-flood PATH N | Linux only: as grandchild, but once PATH exists it writes N     |
// |                       | bytes in 80-byte lines (as flood N lines) before it deletes PATH  |
// | grandchild-prompt PATH TEXT | Linux only: a grandchild that keeps stdout and stderr,     |
// |                       | waits for PATH, deletes it, writes TEXT, then waits for PATH once |
// |                       | more, deletes it and ends; the helper goes on at once             |
// | close-stdout          | closes stdout and stderr                                          |
// | flood N lines|blocks  | writes N bytes as fast as it can, in 80-byte lines (79 letters +  |
// |                       | "\n") or in 2400-byte blocks; the last write may be shorter       |
// | state                 | writes how it was started, one "key=value" line each: session     |
// |                       | (own|inherited), tty (yes|no), stdin (what fd 0 is), joined       |
// |                       | (yes|no: stdout and stderr are one file), fds (open descriptors), |
// |                       | blocked, ignored (signal numbers)                                 |
// | kill SIG              | ends the helper by signal number SIG                              |
// |                       | (Windows: ends it with exit code 128 + SIG)                       |
// | crash                 | writes to address 0, which the system does not let it: Linux      |
// |                       | ends it by SIGSEGV, Windows with the access violation 0xC0000005  |
// | pid                   | writes "pid=N\n", N its process id                                |
// | sleeper MS            | starts a grandchild in the helper's own tree (its process group, |
// |                       | its job) that keeps stdout and stderr, writes "sleeper=N\n", N   |
// |                       | the grandchild's process id, and sleeps MS milliseconds in it;   |
// |                       | the helper goes on at once                                        |
// | ignore SIG            | Linux: ignores signal number SIG from now on (Windows: nothing)  |
// | default SIG           | Linux: takes signal number SIG the default way again (Windows:   |
// |                       | nothing); a sleeper started before keeps ignoring it             |
// | exit CODE             | ends the helper at once with exit code CODE                       |
//
// | handles H,H,...       | Windows only: writes "open=N\n", N the number of the handle      |
// |                       | values H (decimal) that are open here                             |
// | error-mode            | Windows only: writes "error-mode=N\n", N its error mode as it     |
// |                       | started (GetErrorMode)                                            |
// | touch PATH            | creates PATH (empty), for a test to see how far the helper got    |
// | spawn N MS TEXT       | Linux only: starts N grandchildren that keep stdout and stderr;   |
// |                       | each sleeps MS milliseconds, writes "TEXT I\n" (I from 0) if      |
// |                       | anyone still reads, and ends; the helper goes on at once          |
//
// With no steps it writes nothing and ends with exit code 0.
//
// On Windows the standard streams are switched to binary, so that bytes
// reach the pipe unchanged, and "state" writes stdin (nul|console|pipe|file),
// joined (yes|no: stdout and stderr are one handle) and console
// (hidden|shown|none: the console window of the helper); "grandchild" starts
// the helper itself again with the internal step "grandchild-body PATH TEXT".
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <unistd.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* why) {
  std::fprintf(stderr, "vorlane_helper: %s\n", why);
  std::_Exit(2);
}

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      std::_Exit(3);  // the reader has gone; nothing left to do
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}
void WriteAll(int fd, const std::string& text) { WriteAll(fd, text.data(), text.size()); }

long long Number(const char* text) {
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0) Fail("bad number");
  return value;
}

std::string FromHex(const char* hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    Fail("bad hex digit");
  };
  size_t length = std::strlen(hex);
  if (length % 2 != 0) Fail("odd number of hex digits");
  std::string bytes;
  for (size_t i = 0; i < length; i += 2)
    bytes.push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  return bytes;
}

void SleepMs(long long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Where the crash writes; read at run time, so that the compiler cannot see
// the write coming and put something else in its place.
char* volatile gNowhere = nullptr;

// A real crash, also in a build with sanitizers: their handlers of SIGSEGV
// would end the helper with an exit code of their own instead, so the
// system's default comes back first, and the write itself is not checked.
[[noreturn]] __attribute__((no_sanitize("address", "thread", "undefined"))) void Crash() {
#ifndef _WIN32
  ::signal(SIGSEGV, SIG_DFL);
#endif
  *gNowhere = 1;
  Fail("still alive after writing to address 0");
}

void WaitForFile(const char* path) {
  for (int i = 0; i < 60 * 200; ++i) {
    if (::access(path, F_OK) == 0) return;
    SleepMs(5);
  }
}

void Flood(long long total, const char* shape) {
  size_t unit;
  if (std::strcmp(shape, "lines") == 0)
    unit = 80;
  else if (std::strcmp(shape, "blocks") == 0)
    unit = 2400;
  else
    Fail("flood takes lines or blocks");
  std::string piece(unit, 'x');
  for (size_t i = 0; i + 1 < unit; ++i) piece[i] = static_cast<char>('a' + i % 26);
  piece[unit - 1] = '\n';
  while (total > 0) {
    size_t size = total < static_cast<long long>(unit) ? static_cast<size_t>(total) : unit;
    WriteAll(1, piece.data(), size);
    total -= static_cast<long long>(size);
  }
}

#ifdef _WIN32
UINT gStartErrorMode = 0;  // the error mode the helper was started with

void WriteState() {
  std::string state;
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  const char* kind = "none";
  if (input != nullptr && input != INVALID_HANDLE_VALUE) {
    switch (::GetFileType(input)) {
      case FILE_TYPE_CHAR:
        kind = ::GetConsoleMode(input, &mode) ? "console" : "nul";
        break;
      case FILE_TYPE_PIPE:
        kind = "pipe";
        break;
      case FILE_TYPE_DISK:
        kind = "file";
        break;
    }
  }
  state += std::string("stdin=") + kind + "\n";
  const bool joined = ::GetStdHandle(STD_OUTPUT_HANDLE) == ::GetStdHandle(STD_ERROR_HANDLE);
  state += std::string("joined=") + (joined ? "yes" : "no") + "\n";
  HWND console = ::GetConsoleWindow();
  state += std::string("console=") +
           (console == nullptr           ? "none"
            : ::IsWindowVisible(console) ? "shown"
                                         : "hidden") +
           "\n";
  WriteAll(1, state);
}

void CountOpenHandles(const char* list) {
  int open = 0;
  for (const char* at = list; *at;) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(at, &end, 10);
    if (end == at) Fail("bad handle list");
    DWORD flags = 0;
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value)),
                               &flags))
      ++open;
    at = *end == ',' ? end + 1 : end;
  }
  WriteAll(1, "open=" + std::to_string(open) + "\n");
}

// Starts this program again with `arguments`, with the same standard
// handles (and in the helper's job, if it has one); its process id. A start
// that Wine loses under load before the program runs (ERROR_INTERNAL_ERROR)
// is made again, as the runner does for its children.
DWORD StartSelf(const std::string& arguments, const char* what) {
  char self[MAX_PATH] = {};
  if (::GetModuleFileNameA(nullptr, self, MAX_PATH) == 0) Fail("no own path");
  DWORD error = 0;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    std::string line = std::string("\"") + self + "\" " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                         &startup, &started)) {
      ::CloseHandle(started.hThread);
      ::CloseHandle(started.hProcess);
      return started.dwProcessId;
    }
    error = ::GetLastError();
    if (error != ERROR_INTERNAL_ERROR) break;
  }
  const std::string why = std::string(what) + " did not start: error " + std::to_string(error);
  Fail(why.c_str());
}

// The grandchild is this program again, with the same standard handles.
void StartGrandchild(const char* path, const char* text) {
  StartSelf(std::string("grandchild-body \"") + path + "\" \"" + text + "\"", "the grandchild");
}
// The sleeper is this program again, with the same standard handles, in the
// helper's job.
void StartSleeper(const char* ms) {
  const DWORD pid = StartSelf(std::string("sleep ") + ms, "the sleeper");
  WriteAll(1, "sleeper=" + std::to_string(pid) + "\n");
}
#else
std::string SignalList(bool (*has)(int)) {
  std::string list;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!has(sig)) continue;
    if (!list.empty()) list += ',';
    list += std::to_string(sig);
  }
  return list;
}

void WriteState() {
  std::string state;
  state += std::string("session=") + (::getsid(0) == ::getpid() ? "own" : "inherited") + "\n";
  int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  state += std::string("tty=") + (tty >= 0 ? "yes" : "no") + "\n";
  if (tty >= 0) ::close(tty);

  char target[256] = {};
  ssize_t length = ::readlink("/proc/self/fd/0", target, sizeof target - 1);
  state += std::string("stdin=") + (length > 0 ? std::string(target, length) : "none") + "\n";

  struct stat out {
  }, err{};
  bool joined = ::fstat(1, &out) == 0 && ::fstat(2, &err) == 0 && out.st_dev == err.st_dev &&
                out.st_ino == err.st_ino;
  state += std::string("joined=") + (joined ? "yes" : "no") + "\n";

  std::string fds;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    std::vector<int> found;
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      int fd = std::atoi(entry->d_name);
      if (fd != ::dirfd(dir)) found.push_back(fd);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    for (int fd : found) fds += (fds.empty() ? "" : ",") + std::to_string(fd);
  }
  state += "fds=" + fds + "\n";

  state += "blocked=" + SignalList([](int sig) {
             sigset_t mask;
             sigemptyset(&mask);
             ::sigprocmask(SIG_BLOCK, nullptr, &mask);
             return sigismember(&mask, sig) == 1;
           }) +
           "\n";
  state += "ignored=" + SignalList([](int sig) {
             struct sigaction action {};
             return ::sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
           }) +
           "\n";
  WriteAll(1, state);
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  gStartErrorMode = ::GetErrorMode();
  for (int fd = 0; fd <= 2; ++fd) _setmode(fd, _O_BINARY);
#endif
  int i = 1;
  auto arg = [&]() -> const char* {
    if (i >= argc) Fail("missing argument");
    return argv[i++];
  };
  while (i < argc) {
    std::string step = argv[i++];
    if (step == "out") {
      WriteAll(1, arg());
    } else if (step == "err") {
      WriteAll(2, arg());
    } else if (step == "hex") {
      WriteAll(1, FromHex(arg()));
    } else if (step == "fill") {
      long long count = Number(arg());
      const char* c = arg();
      WriteAll(1, std::string(static_cast<size_t>(count), c[0]));
    } else if (step == "repeat") {
      const auto count = static_cast<size_t>(Number(arg()));
      const std::string unit = FromHex(arg());
      if (unit.empty()) Fail("repeat: no bytes");
      std::string bytes;
      while (bytes.size() < count) bytes += unit;
      bytes.resize(count);
      WriteAll(1, bytes);
    } else if (step == "alternate") {
      long long count = Number(arg());
      for (long long n = 0; n < count; ++n) {
        WriteAll(1, "out " + std::to_string(n) + "\n");
        WriteAll(2, "err " + std::to_string(n) + "\n");
      }
    } else if (step == "sleep") {
      SleepMs(Number(arg()));
    } else if (step == "stdin") {
      long long total = 0;
      char buffer[4096];
      for (;;) {
        ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        total += got;
      }
      WriteAll(1, "stdin " + std::to_string(total) + "\n");
    } else if (step == "argv") {
      std::string words;
      while (i < argc) words += std::string("[") + argv[i++] + "]\n";
      WriteAll(1, words);
    } else if (step == "wait-file") {
      WaitForFile(arg());
    } else if (step == "grandchild") {
      const char* path = arg();
      const char* text = arg();
#ifdef _WIN32
      StartGrandchild(path, text);
    } else if (step == "grandchild-body") {
      const char* path = arg();
      const char* text = arg();
      WaitForFile(path);
      if (::write(1, text, static_cast<unsigned>(std::strlen(text))) < 0) {
        // nobody reads any more: only the deletion below matters
      }
      // The file may be seen while its writer still holds it open, which
      // keeps Windows from deleting it: tried again for a while.
      for (int i = 0; i < 2000 && std::remove(path) != 0; ++i) SleepMs(5);
      std::_Exit(0);
#else
      pid_t pid = ::fork();
      if (pid < 0) Fail("fork failed");
      if (pid == 0) {
        ::signal(SIGPIPE, SIG_IGN);  // a reader that has gone must not keep PATH alive
        WaitForFile(path);
        if (::write(1, text, std::strlen(text)) < 0) {
          // nobody reads any more: only the deletion below matters
        }
        ::unlink(path);
        std::_Exit(0);
      }
#endif
    } else if (step == "grandchild-flood") {
      const char* path = arg();
      const long long total = Number(arg());
#ifdef _WIN32
      (void)path;
      (void)total;
      Fail("grandchild-flood is not there on Windows");
#else
      pid_t pid = ::fork();
      if (pid < 0) Fail("fork failed");
      if (pid == 0) {
        WaitForFile(path);
        Flood(total, "lines");
        ::unlink(path);
        std::_Exit(0);
      }
#endif
    } else if (step == "grandchild-prompt") {
      const char* path = arg();
      const char* text = arg();
#ifdef _WIN32
      (void)path;
      (void)text;
      Fail("grandchild-prompt is not there on Windows");
#else
      pid_t pid = ::fork();
      if (pid < 0) Fail("fork failed");
      if (pid == 0) {
        WaitForFile(path);
        ::unlink(path);
        WriteAll(1, text);
        WaitForFile(path);
        ::unlink(path);
        std::_Exit(0);
      }
#endif
    } else if (step == "close-stdout") {
      ::close(1);
      ::close(2);
    } else if (step == "flood") {
      long long total = Number(arg());
      Flood(total, arg());
    } else if (step == "state") {
      WriteState();
    } else if (step == "kill") {
      int sig = static_cast<int>(Number(arg()));
#ifdef _WIN32
      std::_Exit(128 + sig);
#else
      ::signal(sig, SIG_DFL);
      ::raise(sig);
      Fail("still alive after the signal");
#endif
#ifdef _WIN32
    } else if (step == "handles") {
      CountOpenHandles(arg());
    } else if (step == "error-mode") {
      WriteAll(1, "error-mode=" + std::to_string(gStartErrorMode) + "\n");
#endif
    } else if (step == "touch") {
      std::FILE* file = std::fopen(arg(), "ab");
      if (file == nullptr) Fail("cannot create the file");
      std::fclose(file);
    } else if (step == "spawn") {
#ifdef _WIN32
      Fail("spawn is not there on Windows");
#else
      const long long count = Number(arg());
      const long long ms = Number(arg());
      const std::string text = arg();
      for (long long n = 0; n < count; ++n) {
        pid_t pid = ::fork();
        if (pid < 0) Fail("fork failed");
        if (pid == 0) {
          ::signal(SIGPIPE, SIG_IGN);  // a reader that has gone only ends this write
          SleepMs(ms);
          const std::string line = text + " " + std::to_string(n) + "\n";
          if (::write(1, line.data(), line.size()) < 0) {
            // nobody reads any more
          }
          std::_Exit(0);
        }
      }
#endif
    } else if (step == "crash") {
      Crash();
    } else if (step == "pid") {
#ifdef _WIN32
      WriteAll(1, "pid=" + std::to_string(::GetCurrentProcessId()) + "\n");
#else
      WriteAll(1, "pid=" + std::to_string(::getpid()) + "\n");
#endif
    } else if (step == "sleeper") {
      const char* ms = arg();
#ifdef _WIN32
      StartSleeper(ms);
#else
      const long long sleep = Number(ms);
      pid_t pid = ::fork();
      if (pid < 0) Fail("fork failed");
      if (pid == 0) {
        SleepMs(sleep);
        std::_Exit(0);
      }
      WriteAll(1, "sleeper=" + std::to_string(pid) + "\n");
#endif
    } else if (step == "ignore") {
      const int sig = static_cast<int>(Number(arg()));
#ifndef _WIN32
      ::signal(sig, SIG_IGN);
#else
      (void)sig;
#endif
    } else if (step == "default") {
      const int sig = static_cast<int>(Number(arg()));
#ifndef _WIN32
      ::signal(sig, SIG_DFL);
#else
      (void)sig;
#endif
    } else if (step == "exit") {
      std::_Exit(static_cast<int>(Number(arg())));
    } else {
      Fail("unknown step");
    }
  }
  return 0;
}
