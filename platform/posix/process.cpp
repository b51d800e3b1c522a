// Child processes on Linux: posix_spawn, one pipe, a pidfd.
//
// Start. The line goes to the system in the locale's character set, as
// arguments and file names do there, where a byte that was invalid in its
// code page comes back as that byte; it is split into words here
// (cmdline.h), never by a shell.
// posix_spawnp starts the child in a session of its own with every signal at
// its default disposition and an empty signal mask; stdin is /dev/null, stdout
// and stderr are the write end of one pipe, and every other descriptor is
// closed in the child before exec (all of ours are close-on-exec anyway; the
// extra close covers descriptors a library opened without it). glibc starts
// the child with CLONE_VFORK and reports a failed exec as the call's result,
// so a program that cannot be executed is known before Start returns, with
// the exec's error code (ENOENT, EACCES, ENOEXEC ...), and no half-started
// child ever writes a line. glibc no longer falls back to /bin/sh for a file
// it cannot execute, so no shell ever speaks for it.
//
// Wait. One poll on the pipe's read end and on a pidfd of the child: output
// wakes it at once, the child's end wakes it at once, nothing else does. The
// parent holds no write end, so once every writer is gone the pipe reports
// hang-up for ever; from then on only the pidfd is polled, or the wait would
// spin. A grandchild that keeps the pipe open therefore never holds the run:
// the end of the child is what ends it, and what the pipe holds at that
// moment (FIONREAD) is all the last pass reads. Without pidfds (kernels
// before 5.3) the child's end is looked for with a non-blocking waitpid at
// each return, which delays seeing it by at most one time-out.
//
// Many pipes (WaitForAny, for the one reader of leftovers): one poll on every
// pipe and the wakes; a pipe's news is then told by its own Wait.
//
// Throughput. The pipe is made 1 MiB where the system allows it. A reader
// that wakes for every write of a child printing short lines costs that child
// a wake-up per line and competes with it for the CPU; so when little output
// is waiting, Wait lets the child write on for a fraction of a millisecond
// (far less than it takes to fill the pipe) and the caller reads in batches.
//
// The tree. The child leads its own session and so its own process group,
// whose id is its pid: EndTree signals that group. A pid cannot be reused
// while a group of that id has members, nor while its process, a zombie
// included, is there; the child is reaped only when its object, or the tree
// taken from it (TakeTree), goes. So the signal reaches only the child's own
// tree (or nothing, once all of it has ended), also after the child's end,
// when a time limit still has to end what it left in its group. A drainer is
// not the parent and cannot hold the zombie: it signals the group only while
// the child's pidfd still names a process, or while no process has the
// group's id (GroupStillOurs).
//
// The close. Wait also polls the close's eventfd, so a close wakes a wait at
// once; the runner then copies its own pipe (CopyOutput, on its own thread)
// together with a pidfd of the child for the drainer.
//
// Reaping. How the child ended, an exit code or a signal, is read with
// waitid(WNOWAIT), which leaves the zombie (see The tree), and Wait hands it
// on; the zombie is reaped when the object or its tree goes. Only this
// child's pid is ever waited for, so no other child's exit status is taken
// from its owner, and no signal handler is involved. An object destroyed
// before its child ended hands the pid to a detached thread that waits for
// it, so the run does not block and no zombie stays.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/posix/cmdline.h"
#include "platform/text.h"

extern char** environ;

namespace platform {

namespace {

// A descriptor owned by one scope; -1 is "none".
class TFd {
 public:
  TFd() = default;
  explicit TFd(int fd) : fFd(fd) {}
  TFd(TFd&& other) noexcept : fFd(other.Release()) {}
  TFd& operator=(TFd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ~TFd() { Reset(); }

  int Get() const { return fFd; }
  explicit operator bool() const { return fFd >= 0; }
  int Release() { return std::exchange(fFd, -1); }
  void Reset(int fd = -1) {
    // close is not retried on EINTR: on Linux the descriptor is gone either way.
    if (fFd >= 0) ::close(fFd);
    fFd = fd;
  }

 private:
  int fFd = -1;
};

// The pipe's size where the system allows it: a child that writes in bursts
// is then never held up between two reads.
constexpr int kPipeSize = 1 << 20;

// Below this much waiting output, Wait lets the writer go on for up to
// kGatherTime before it reports the output (see Gather). Only with a pipe of
// kPipeSize: a writer at a few GB/s fills less than that in kGatherTime, so
// it is never held up.
constexpr int kGatherBytes = 64 * 1024;
constexpr std::chrono::microseconds kGatherTime{250};

// In a drainer, the descriptor of the handed child's pidfd.
constexpr int kHandedProcessFd = 3;

// What a new process finds open: its standard input, output and error, each
// a descriptor of ours or, at -1, the null device, and optionally `handed` at
// kHandedProcessFd; every other descriptor is closed in it.
struct TChildFds {
  int input = -1;
  int output = -1;
  int error = -1;
  int handed = -1;
};

// What posix_spawn needs for one start, built the same way for a run's child
// and for a drainer; released on every path.
class TSpawnSetup {
 public:
  TSpawnSetup()
      : fAttrError(::posix_spawnattr_init(&fAttr)),
        fActionsError(::posix_spawn_file_actions_init(&fActions)) {}
  ~TSpawnSetup() {
    if (fAttrError == 0) ::posix_spawnattr_destroy(&fAttr);
    if (fActionsError == 0) ::posix_spawn_file_actions_destroy(&fActions);
  }
  TSpawnSetup(const TSpawnSetup&) = delete;
  TSpawnSetup& operator=(const TSpawnSetup&) = delete;

  enum TKind { kChild, kDrainer };

  // The start of either kind: a session of its own (a child without
  // POSIX_SPAWN_SETSID at least a process group of its own), every signal at
  // its default disposition, none blocked, the descriptors `fds` and nothing
  // else open. 0, or the error code of the first part that cannot be had.
  int Prepare(TKind kind, const TChildFds& fds) {
    if (fAttrError != 0) return fAttrError;
    if (fActionsError != 0) return fActionsError;
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#ifdef POSIX_SPAWN_SETSID
    flags |= POSIX_SPAWN_SETSID;
#else
    // Without a session of its own the child still leaves our process group,
    // so a signal sent to Vorlane's group does not reach it, and it leads a
    // group of its own for EndTree.
    if (kind == kChild) flags |= POSIX_SPAWN_SETPGROUP;
#endif
    (void)kind;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Each call gives 0 or its error code.
    if (int error = ::posix_spawnattr_setflags(&fAttr, flags)) return error;
    if (int error = ::posix_spawnattr_setsigdefault(&fAttr, &all)) return error;
    if (int error = ::posix_spawnattr_setsigmask(&fAttr, &none)) return error;
    if (int error = Open(0, fds.input, O_RDONLY)) return error;
    if (int error = Open(1, fds.output, O_WRONLY)) return error;
    if (int error = Open(2, fds.error, O_WRONLY)) return error;
    if (fds.handed >= 0) {
      if (int error = ::posix_spawn_file_actions_adddup2(&fActions, fds.handed, kHandedProcessFd))
        return error;
    }
    return CloseTheRest(fds.handed >= 0 ? kHandedProcessFd + 1 : 3);
  }

  // Starts `program` (looked up on PATH when `searchPath`) with `argv` and
  // this process's environment. 0, or the error code of the start, a failed
  // exec's included.
  int Spawn(pid_t& pid, const char* program, bool searchPath, char* const argv[]) {
    return searchPath ? ::posix_spawnp(&pid, program, &fActions, &fAttr, argv, environ)
                      : ::posix_spawn(&pid, program, &fActions, &fAttr, argv, environ);
  }

 private:
  // Standard descriptor `target` is `fd`, or the null device at -1.
  int Open(int target, int fd, int nullMode) {
    if (fd < 0) return ::posix_spawn_file_actions_addopen(&fActions, target, "/dev/null", nullMode, 0);
    return ::posix_spawn_file_actions_adddup2(&fActions, fd, target);
  }

  // Closes every descriptor from `from` on in the new process, where the
  // system can (all of ours are close-on-exec anyway).
  int CloseTheRest(int from) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    return ::posix_spawn_file_actions_addclosefrom_np(&fActions, from);
#else
    (void)from;
    return 0;
#endif
  }

  posix_spawnattr_t fAttr;
  posix_spawn_file_actions_t fActions;
  const int fAttrError;     // of posix_spawnattr_init; fAttr is usable when 0
  const int fActionsError;  // of posix_spawn_file_actions_init, likewise
};

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  // The fd is close-on-exec by definition; a zombie can still be opened, so
  // a child that has already ended is no race.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// How a child ended, from its wait status.
TChildEnd EndOf(int status) {
  if (WIFEXITED(status))
    return {TChildEnd::TKind::kExitCode, static_cast<std::uint32_t>(WEXITSTATUS(status))};
  if (WIFSIGNALED(status))
    return {TChildEnd::TKind::kSignal, static_cast<std::uint32_t>(WTERMSIG(status))};
  return {};
}

// Waits for one ended child; `block` = false looks only. Gives how it ended
// once it is reaped (kUnknown when there was nothing left to reap: someone
// else took it); empty while it runs or when the wait failed.
std::optional<TChildEnd> ReapPid(pid_t pid, bool block) {
  for (;;) {
    int status = 0;
    pid_t got = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (got == pid) return EndOf(status);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == ECHILD) return TChildEnd{};
    return std::nullopt;
  }
}

// How an ended child ended, leaving it unreaped (a zombie whose pid, and so
// its group's id, stays taken); `block` = false looks only. kUnknown when
// this process is not its parent; empty while it runs or when the wait failed.
std::optional<TChildEnd> PeekEnd(pid_t pid, bool block) {
  for (;;) {
    siginfo_t info{};
    const int result =
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    if (result == 0 && info.si_pid == pid) {
      if (info.si_code == CLD_EXITED)
        return TChildEnd{TChildEnd::TKind::kExitCode, static_cast<std::uint32_t>(info.si_status)};
      if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
        return TChildEnd{TChildEnd::TKind::kSignal, static_cast<std::uint32_t>(info.si_status)};
      return TChildEnd{};
    }
    if (result < 0 && errno == EINTR) continue;
    if (result < 0 && errno == ECHILD) return TChildEnd{};
    return std::nullopt;
  }
}

// Reaps `pid` once it ends: at once when it has, otherwise on a detached
// thread, so that nobody waits for it and no zombie stays.
void ReapWhenEnded(pid_t pid) {
  if (ReapPid(pid, false)) return;
  try {
    std::thread([pid] { ReapPid(pid, true); }).detach();
  } catch (...) {
    // No thread to spare: the zombie stays until Vorlane ends.
  }
}

// Whether a signal to the process group `group`, led by the child that
// `pidFd` names (-1: none), can reach only that child's tree. While the
// child, or its zombie, is there, its pid is the group's id and no one
// else's. Once it is gone for good the group's id is free for a new process
// only when the group has no member left; a process of that pid then means
// the id is someone else's now, and no process of that pid means a signal
// reaches our group's members or nothing (a pid taken between this look and
// the signal would have to come round the whole pid space in that moment).
bool GroupStillOurs(pid_t group, int pidFd) {
#ifdef SYS_pidfd_send_signal
  if (pidFd >= 0 && ::syscall(SYS_pidfd_send_signal, pidFd, 0, nullptr, 0) == 0) return true;
#else
  (void)pidFd;
#endif
  return ::kill(group, 0) != 0 && errno == ESRCH;
}

// The tree of an ended child: its process group, whose id the unreaped child
// keeps (as its parent), or that a pidfd of it names (in a drainer).
class TPosixTree final : public TChildTree {
 public:
  TPosixTree(pid_t pid, TFd pidFd, bool parent)
      : fPid(pid), fPidFd(std::move(pidFd)), fParent(parent) {}
  ~TPosixTree() override {
    if (fParent) ReapWhenEnded(fPid);
  }

  void End(bool force) override {
    // The parent holds the zombie, which keeps the group's id ours.
    if (fParent || GroupStillOurs(fPid, fPidFd.Get())) ::kill(-fPid, force ? SIGKILL : SIGTERM);
  }

  THandOver Copy() override {
    THandOver handOver;
    if (fPidFd) handOver.process = ::fcntl(fPidFd.Get(), F_DUPFD_CLOEXEC, 3);
    handOver.tree = fPid;
    return handOver;
  }

 private:
  const pid_t fPid;
  TFd fPidFd;
  const bool fParent;  // this process started the child: it reaps it
};

class TPosixChildProcess final : public TChildProcess {
 public:
  // `parent`: this process started it (otherwise a drainer follows it).
  TPosixChildProcess(pid_t pid, TFd pipe, TFd pidFd, bool parent)
      : fPid(pid),
        fPipe(std::move(pipe)),
        fPidFd(std::move(pidFd)),
        fLargePipe(::fcntl(fPipe.Get(), F_GETPIPE_SZ) >= kPipeSize),
        fParent(parent) {}

  ~TPosixChildProcess() override {
    fPipe.Reset();
    fPidFd.Reset();
    if (fParent && !fTreeTaken) ReapWhenEnded(fPid);
  }

  TWaitResult Wait(int timeoutMs, const TWakeEvent* wake) override {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
      if (fTailLeft) return {true, *fTailLeft > 0, fEnd};
      if (!fPidFd) {
        if (std::optional<TChildEnd> end = PeekEnd(fPid, false)) return Ended(end);
      }
      if (wake != nullptr && wake->IsSet()) return {false, false, {}};

      pollfd fds[3];
      nfds_t count = 0;
      int pipeIndex = -1, pidIndex = -1;
      if (wake != nullptr && wake->Native() >= 0)
        fds[count++] = {static_cast<int>(wake->Native()), POLLIN, 0};
      if (fPipe) {
        pipeIndex = static_cast<int>(count);
        fds[count++] = {fPipe.Get(), POLLIN, 0};
      }
      if (fPidFd) {
        pidIndex = static_cast<int>(count);
        fds[count++] = {fPidFd.Get(), POLLIN, 0};
      }
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      const int result = ::poll(fds, count, left > 0 ? static_cast<int>(left) : 0);
      if (result < 0) {
        if (errno == EINTR) continue;
        // A failed wait counts as the child's end: the caller makes its last
        // pass and lets go; the child is still reaped once it ends.
        return Ended(std::nullopt);
      }
      if (pidIndex >= 0) {
        const short events = fds[pidIndex].revents;
        if (events & POLLIN) return Ended(PeekEnd(fPid, true));  // returns at once
        if (events & (POLLERR | POLLNVAL)) fPidFd.Reset();       // fall back to waitpid
      }
      if (pipeIndex >= 0) {
        const short events = fds[pipeIndex].revents;
        if (events & POLLIN) return Gather(deadline);
        if (events & (POLLHUP | POLLERR | POLLNVAL)) fPipe.Reset();  // no writer, no data
      }
      if (result == 0 || Clock::now() >= deadline) return {false, false, {}};
      // Only a hang-up or the wake was new: the loop's tests tell which.
    }
  }

  std::unique_ptr<TChildProcess> TakeLeftovers() override;

  void EndTree(bool force) override {
    // The child is the leader of its group and is reaped only when this
    // object (or its tree) goes, so the group's id is still the child's.
    if (!fTreeTaken) ::kill(-fPid, force ? SIGKILL : SIGTERM);
  }

  std::unique_ptr<TChildTree> TakeTree() override {
    if (fTreeTaken || !fTailLeft) return nullptr;
    TFd pidFd(fPidFd ? ::fcntl(fPidFd.Get(), F_DUPFD_CLOEXEC, 3) : -1);
    // Its parent keeps the zombie, and so the group's id, until the tree goes;
    // a drainer keeps only the pidfd.
    fTreeTaken = true;
    return std::make_unique<TPosixTree>(fPid, std::move(pidFd), fParent);
  }

  THandOver CopyOutput() override {
    THandOver handOver;
    if (!fPipe) return handOver;
    fHandedOver = true;  // reads go straight to the pipe: nothing is held here
    handOver.output = ::fcntl(fPipe.Get(), F_DUPFD_CLOEXEC, 3);
    if (fPidFd) handOver.process = ::fcntl(fPidFd.Get(), F_DUPFD_CLOEXEC, 3);
    handOver.tree = fPid;
    return handOver;
  }

  std::size_t Read(char* buffer, std::size_t size) override {
    if (fHandedOver) return 0;
    if (fTailLeft && *fTailLeft < size) size = *fTailLeft;
    while (fPipe && size > 0) {
      const ssize_t got = ::read(fPipe.Get(), buffer, size);
      if (got > 0) {
        if (fTailLeft) *fTailLeft -= static_cast<std::size_t>(got);
        return static_cast<std::size_t>(got);
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
      fPipe.Reset();  // end of data, or a pipe that has failed
    }
    return 0;
  }

 private:
  // Output is waiting. When it is little, the writer gets a moment to add to
  // it before the caller reads: a child that writes many small pieces then
  // wakes the caller once per batch instead of once per write. Meanwhile only
  // the child's end is watched, so its writes do not wake this thread.
  TWaitResult Gather(std::chrono::steady_clock::time_point deadline) {
    int waiting = 0;
    if (!fLargePipe || ::ioctl(fPipe.Get(), FIONREAD, &waiting) != 0 || waiting >= kGatherBytes)
      return {false, true, {}};
    auto pause = std::min<std::chrono::steady_clock::duration>(
        kGatherTime, deadline - std::chrono::steady_clock::now());
    if (pause <= pause.zero()) return {false, true, {}};
    const timespec span = {
        0, static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(pause).count())};
    pollfd fd = {fPidFd.Get(), POLLIN, 0};
    if (::ppoll(&fd, fPidFd ? 1 : 0, &span, nullptr) > 0 && (fd.revents & POLLIN))
      return Ended(PeekEnd(fPid, true));
    return {false, true, {}};
  }

  // Notes the end: `seen` is how the child ended, as the system told it
  // (the child stays unreaped until this object or its tree goes), or
  // empty when the end is only assumed (a failed wait). What is waiting at this moment is the last
  // output the run takes: a process the child started may go on writing into the pipe, and the last
  // pass must not wait for it.
  TWaitResult Ended(std::optional<TChildEnd> seen) {
    fEnd = seen.value_or(TChildEnd{});
    int waiting = 0;
    fTailLeft = fPipe && ::ioctl(fPipe.Get(), FIONREAD, &waiting) == 0 && waiting > 0
                    ? static_cast<std::size_t>(waiting)
                    : 0;
    return {true, *fTailLeft > 0, fEnd};
  }

  const pid_t fPid;
  TFd fPipe;              // read end, non-blocking; reset once no writer is left
  TFd fPidFd;             // none on kernels without pidfds
  const bool fLargePipe;  // the pipe could be given kPipeSize
  const bool fParent;     // started here: this process reaps it
  bool fTreeTaken = false;               // TakeTree gave the tree, and the reaping, away
  bool fHandedOver = false;              // CopyOutput gave the pipe to a drainer
  TChildEnd fEnd;                        // once the end was seen: how
  std::optional<std::size_t> fTailLeft;  // set once the end was seen: what Read may still give
};

// A pipe without its process (leftovers, or what a drainer was handed): its
// end is the end of the pipe's data.
class THandedOutput final : public TChildProcess {
 public:
  explicit THandedOutput(TFd pipe) : fPipe(std::move(pipe)) {}

  // What WaitForAny polls.
  int PipeFd() const { return fEnded ? -1 : fPipe.Get(); }

  TWaitResult Wait(int timeoutMs, const TWakeEvent*) override {
    for (;;) {
      if (fEnded) return {true, false, {}};
      pollfd fd = {fPipe.Get(), POLLIN, 0};
      const int result = ::poll(&fd, 1, timeoutMs > 0 ? timeoutMs : 0);
      if (result < 0 && errno == EINTR) continue;
      if (result < 0 || (fd.revents & (POLLERR | POLLNVAL))) return Ended();
      if (fd.revents & POLLIN) return {false, true, {}};
      if (fd.revents & POLLHUP) return Ended();  // no writer left, nothing waiting
      return {false, false, {}};
    }
  }

  THandOver CopyOutput() override {
    THandOver handOver;
    if (fEnded) return handOver;
    fEnded = true;  // every later byte goes to the copy's reader
    handOver.output = ::fcntl(fPipe.Get(), F_DUPFD_CLOEXEC, 3);
    return handOver;
  }

  std::size_t Read(char* buffer, std::size_t size) override {
    while (!fEnded && size > 0) {
      const ssize_t got = ::read(fPipe.Get(), buffer, size);
      if (got > 0) return static_cast<std::size_t>(got);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
      fEnded = true;  // end of data, or a pipe that has failed
    }
    return 0;
  }

 private:
  TWaitResult Ended() {
    fEnded = true;
    return {true, false, {}};  // no process to tell how it ended
  }

  TFd fPipe;
  bool fEnded = false;
};

std::unique_ptr<TChildProcess> TPosixChildProcess::TakeLeftovers() {
  if (!fPipe || fHandedOver) return nullptr;
  // No writer left and nothing waiting: the pipe is over.
  pollfd fd = {fPipe.Get(), POLLIN, 0};
  while (::poll(&fd, 1, 0) < 0 && errno == EINTR) {
  }
  if ((fd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fd.revents & POLLIN)) return nullptr;
  fHandedOver = true;
  return std::make_unique<THandedOutput>(std::move(fPipe));
}

// The switch that starts this program as a drainer; no user ever types it.
constexpr char kDrainSwitch[] = "--drain-handed-output";

// The drainer's words after the program's name: the switch, the order, the
// handed child's process group ("0": none).
std::vector<std::string> DrainerWords() {
  std::vector<std::string> words;
  std::FILE* in = std::fopen("/proc/self/cmdline", "rb");
  if (in == nullptr) return words;
  std::string line;
  char buffer[512];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, in)) line.append(buffer, got);
  std::fclose(in);
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t end = line.find('\0', at);
    words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (!words.empty()) words.erase(words.begin());
  if (words.size() != 3 || words[0] != kDrainSwitch) words.clear();
  return words;
}

}  // namespace

TWakeEvent::TWakeEvent() : fNative(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TWakeEvent::~TWakeEvent() {
  if (fNative >= 0) ::close(static_cast<int>(fNative));
}

void TWakeEvent::Set() {
  fSet.store(true);
  if (fNative < 0) return;
  const std::uint64_t one = 1;
  // Never read: the event stays readable, so every later poll returns at once.
  [[maybe_unused]] const ssize_t written = ::write(static_cast<int>(fNative), &one, sizeof one);
}

bool TWakeEvent::IsSet() const { return fSet.load(); }

void TWakeEvent::Reset() {
  fSet.store(false);
  if (fNative < 0) return;
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t taken = ::read(static_cast<int>(fNative), &count, sizeof count);
}

void Release(THandOver& handOver) {
  if (handOver.output >= 0) ::close(static_cast<int>(handOver.output));
  if (handOver.process >= 0) ::close(static_cast<int>(handOver.process));
  handOver = {};
}

bool StartDrainer(THandOver& handOver, const std::string& order) {
  const THandOver handed = std::exchange(handOver, THandOver{});
  TFd output(static_cast<int>(handed.output)), process(static_cast<int>(handed.process));
  if (!output && process) {
    // A tree without a pipe: the drainer reads an empty one and ends the tree.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    output.Reset(ends[0]);
    ::close(ends[1]);
  }
  if (!output) return false;
  // Its own session: a hang-up of the terminal the program ran in, or a
  // signal to its process group, does not reach it. Standard input is the
  // handed pipe, the handed child's pidfd (if any) is kHandedProcessFd.
  TSpawnSetup setup;
  TChildFds fds;
  fds.input = output.Get();
  fds.handed = process ? process.Get() : -1;
  pid_t pid = 0;
  char program[] = "/proc/self/exe";
  std::string name = "vorlane", drain = kDrainSwitch, orderWord = order;
  std::string group = std::to_string(process && handed.tree > 0 ? handed.tree : 0);
  char* argv[] = {name.data(), drain.data(), orderWord.data(), group.data(), nullptr};
  const bool ready = setup.Prepare(TSpawnSetup::kDrainer, fds) == 0 &&
                     setup.Spawn(pid, program, false, argv) == 0;
  return ready;  // not waited for: it outlives this process, which ends now
}

std::optional<std::string> DrainerOrder() {
  const std::vector<std::string> words = DrainerWords();
  if (words.empty()) return std::nullopt;
  return words[1];
}

std::unique_ptr<TChildProcess> HandedOutput(bool followProcess) {
  const std::vector<std::string> words = DrainerWords();
  const long group = words.empty() ? 0 : std::strtol(words[2].c_str(), nullptr, 10);
  TFd input(::fcntl(0, F_DUPFD_CLOEXEC, 3));
  if (!input) return nullptr;
  const int flags = ::fcntl(input.Get(), F_GETFL);
  if (flags >= 0) ::fcntl(input.Get(), F_SETFL, flags | O_NONBLOCK);
  if (followProcess && group > 0) {
    TFd pidFd(::fcntl(kHandedProcessFd, F_DUPFD_CLOEXEC, 3));
    // The drainer is not the child's parent: waitpid finds nothing to reap,
    // so the end the pidfd shows is kUnknown, and nothing is ever reaped.
    if (pidFd)
      return std::make_unique<TPosixChildProcess>(static_cast<pid_t>(group), std::move(input),
                                                  std::move(pidFd), false);
  }
  return std::make_unique<THandedOutput>(std::move(input));
}

std::unique_ptr<TChildTree> HandedTree() {
  const std::vector<std::string> words = DrainerWords();
  const long group = words.empty() ? 0 : std::strtol(words[2].c_str(), nullptr, 10);
  if (group <= 0) return nullptr;
  TFd pidFd(::fcntl(kHandedProcessFd, F_DUPFD_CLOEXEC, 3));
  if (!pidFd) return nullptr;
  return std::make_unique<TPosixTree>(static_cast<pid_t>(group), std::move(pidFd), false);
}

void WaitForAny(const std::vector<TChildProcess*>& children, int timeoutMs,
                const std::vector<const TWakeEvent*>& wakes, std::vector<bool>& ready) {
  ready.assign(children.size(), false);
  std::vector<pollfd> fds;
  std::vector<std::size_t> owner;  // the child of each pipe in fds
  fds.reserve(wakes.size() + children.size());
  // A wake without a descriptor is looked at every kUnwakeableLook.
  constexpr int kUnwakeableLook = 100;
  for (const TWakeEvent* wake : wakes) {
    if (wake == nullptr) continue;
    if (wake->IsSet()) return;
    if (wake->Native() >= 0) {
      fds.push_back({static_cast<int>(wake->Native()), POLLIN, 0});
    } else {
      timeoutMs = std::min(timeoutMs, kUnwakeableLook);
    }
  }
  const std::size_t firstPipe = fds.size();
  bool now = false;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const auto* pipe = dynamic_cast<const THandedOutput*>(children[i]);
    if (pipe == nullptr || pipe->PipeFd() < 0) {
      ready[i] = now = true;  // no pipe of its own to wait on: its Wait answers at once
      continue;
    }
    fds.push_back({pipe->PipeFd(), POLLIN, 0});
    owner.push_back(i);
  }
  int result = 0;
  do {
    result = ::poll(fds.data(), fds.size(), now ? 0 : std::max(timeoutMs, 0));
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    // A failed wait: every Wait(0) tells for itself.
    ready.assign(children.size(), true);
    return;
  }
  for (std::size_t at = firstPipe; at < fds.size(); ++at)
    if (fds[at].revents != 0) ready[owner[at - firstPipe]] = true;
}

std::u16string ErrorText(int error) {
  char buffer[256] = {};
  // The GNU strerror_r: the text may be a static one instead of buffer.
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  return ToUtf16(text != nullptr ? text : "", AnsiCodePage());
}

std::string SignalName(std::uint32_t signal) {
  const char* name = signal < static_cast<std::uint32_t>(NSIG)
                         ? ::sigabbrev_np(static_cast<int>(signal))
                         : nullptr;
  return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

TStartResult TChildProcess::Start(const std::u16string& commandLine) {
  const auto failed = [](int error) { return TStartResult{nullptr, error}; };
  // Arguments and file names are bytes in the locale's character set.
  const unsigned codePage = AnsiCodePage();
  const std::string line = FromUtf16(commandLine, codePage);
  if (ToUtf16(line, codePage) != commandLine) return failed(EILSEQ);
  std::optional<std::vector<std::string>> words = posix::SplitCommandLine(line);
  if (!words || words->empty()) return failed(EINVAL);
  std::string& program = words->front();
  if (program.find('/') != std::string::npos && program.front() != '/') {
    // The folder's bytes as they were read: UTF-8, escaped bytes restored.
    const std::string inFolder = FromUtf16(ProgramDirectory(), kCodePageUtf8) + program;
    if (::access(inFolder.c_str(), F_OK) == 0) program = inFolder;
  }
  std::vector<char*> argv;
  argv.reserve(words->size() + 1);
  for (std::string& word : *words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return failed(errno);
  TFd readEnd(ends[0]), writeEnd(ends[1]);
  // Below 3 the write end would be overwritten by the child's own stdin or
  // stdout set-up (a parent started without standard descriptors).
  if (writeEnd.Get() < 3) {
    writeEnd.Reset(::fcntl(writeEnd.Get(), F_DUPFD_CLOEXEC, 3));
    if (!writeEnd) return failed(errno);
  }
  const int flags = ::fcntl(readEnd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(readEnd.Get(), F_SETFL, flags | O_NONBLOCK) != 0) return failed(errno);
  (void)::fcntl(readEnd.Get(), F_SETPIPE_SZ, kPipeSize);  // a smaller pipe still works

  // The start described at the top of the file: stdin /dev/null, stdout and
  // stderr the write end, nothing else open.
  TSpawnSetup setup;
  TChildFds fds;
  fds.output = writeEnd.Get();
  fds.error = writeEnd.Get();
  if (const int error = setup.Prepare(TSpawnSetup::kChild, fds)) return failed(error);
  pid_t pid = 0;
  // The error of a failed exec (ENOENT, EACCES, ENOEXEC ...) is the result.
  if (const int error = setup.Spawn(pid, argv[0], true, argv.data())) return failed(error);
  writeEnd.Reset();  // the child's copies are the only writers now
  TFd pidFd(OpenPidFd(pid));
  return {std::make_unique<TPosixChildProcess>(pid, std::move(readEnd), std::move(pidFd), true), 0};
}

}  // namespace platform
