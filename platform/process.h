// Child processes with captured output.
//
// A child runs hidden (on Windows a console of its own that is never shown; on
// Linux a session of its own with no controlling terminal and default signal
// dispositions), with standard input on the null device and standard output
// and standard error on one pipe, in the order it writes them. It inherits no
// other handle of ours. On Windows it starts with the error mode that shows
// no crash or critical-error dialog, so a child that crashes ends at once
// instead of waiting for someone to close a dialog. A child leads a tree of
// its own, which EndTree ends at once: on Windows a job object per child
// (closing the job's handle never ends it), on Linux the child's process
// group (its session's). Nothing else here ever ends a child.
//
// Thread affinity: a TChildProcess, and a TChildTree, is used by one thread at
// a time: the one that started it, or the one it was moved to with all of it
// (a reader of leftovers); no two threads touch its handles. A TWakeEvent is
// set from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// How a child ended, as the system tells it. An exit code and a signal are
// kept apart.
struct TChildEnd {
  enum class TKind {
    kExitCode,  // `value` is the exit code: 0..255 on Linux; on Windows the
                // 32-bit exit code, which for a crash is the code of the
                // exception that ended it (0xC0000005 for an access violation)
    kSignal,    // Linux only: `value` is the number of the signal that ended it
    kUnknown,   // it has ended, but how could not be learnt (a failed wait,
                // or someone else took its exit status); `value` is 0
  };
  TKind kind = TKind::kUnknown;
  std::uint32_t value = 0;

  friend bool operator==(const TChildEnd&, const TChildEnd&) = default;
};

class TChildProcess;

// An event that wakes a TChildProcess::Wait from another thread: set once,
// it stays set, and every later Wait on it returns at once, until Reset.
class TWakeEvent {
 public:
  TWakeEvent();
  ~TWakeEvent();
  TWakeEvent(const TWakeEvent&) = delete;
  TWakeEvent& operator=(const TWakeEvent&) = delete;

  // Any thread; never blocks.
  void Set();
  bool IsSet() const;
  // Unsets it, for a waiter that is woken for news again and again: it
  // resets before it looks at the news, so a Set after the look wakes it.
  // Any thread; never blocks.
  void Reset();

  // The system object waited on (an eventfd on Linux, an event's handle on
  // Windows); -1 where none could be had, and then only IsSet tells.
  std::intptr_t Native() const { return fNative; }

 private:
  std::intptr_t fNative = -1;
  std::atomic<bool> fSet{false};
};

// What a drainer (StartDrainer) is handed of a running child, so that it can
// go on recording the child's output after this process has ended, and end
// the child's tree at its time limit. Each part is the holder's, -1 none.
struct THandOver {
  std::intptr_t output = -1;   // a copy of the read end of the output pipe
  std::intptr_t process = -1;  // a reference to the child: Linux a pidfd, Windows a handle
  std::intptr_t tree = -1;     // its tree: Linux the process group id, Windows the job's handle
};

// Closes what `handOver` holds (the process group id is no descriptor).
void Release(THandOver& handOver);

// What Start gives: the started child, or why none was started.
struct TStartResult {
  std::unique_ptr<TChildProcess> child;  // null when nothing was started
  // When nothing was started: the system's error code of the step that
  // failed (errno on Linux, GetLastError() on Windows); on Linux EINVAL for
  // a line that names no program (empty, or an unbalanced quote).
  int error = 0;
};

// A child's tree (Linux: its process group; Windows: its job) kept after the
// child's end, for a time limit that is still to end what is left of it.
// While it is held the tree's name cannot pass to someone else's: on Linux
// the ended child is reaped only when this goes, so its pid, the group's id,
// stays taken. Ending it never reaches anything but the child's tree.
class TChildTree {
 public:
  // Lets go of the tree without ending it (and reaps the child on Linux).
  virtual ~TChildTree() = default;

  // Ends what is left of the tree, as TChildProcess::EndTree does.
  virtual void End(bool force) = 0;

  // For a drainer (StartDrainer): copies of what names the tree (`process`
  // and `tree`; `output` stays -1), the caller's.
  virtual THandOver Copy() = 0;

 protected:
  TChildTree() = default;
  TChildTree(const TChildTree&) = delete;
  TChildTree& operator=(const TChildTree&) = delete;
};

class TChildProcess {
 public:
  // Starts `commandLine`. On Windows it is passed to the system as it is; on
  // Linux it is split into words as a POSIX shell splits them (blanks, single
  // and double quotes, backslash) with no expansion of any kind and no shell,
  // in the ANSI code page (the locale's character set: a character it cannot
  // spell means the line cannot start, EILSEQ), and the first word is looked
  // up on PATH unless it contains a "/". A program named by a relative path
  // that names a file in this program's folder is that file, whatever the
  // working folder (Linux: a path with a "/" that does not begin with one,
  // such as ./job.sh; Windows: the line's first word, such as job.bat or
  // tools\x.exe); the child's working folder stays the caller's.
  // Gives no child, having started nothing, when the child cannot start: an
  // empty line or an unbalanced quote, a program that does not exist or
  // cannot be executed, no resources. A program that cannot be executed is
  // known here, before the call returns; it never yields a half-started
  // child.
  static TStartResult Start(const std::u16string& commandLine);

  // Closes every handle of the child and its pipe. A child that has not been
  // seen to end is not waited for and not killed; it is still reaped once it
  // ends, so no zombie stays behind.
  virtual ~TChildProcess() = default;

  // What Wait saw. (`wake` having been set is not reported: the caller knows
  // its own event.)
  struct TWaitResult {
    bool ended = false;          // the child has ended
    bool outputWaiting = false;  // bytes are waiting in the pipe
    TChildEnd end;               // once ended: how
  };

  // Waits until the child has ended, output is waiting, `wake` (if any) is
  // set, or `timeoutMs` have passed, whichever comes first, and says which.
  // It sleeps meanwhile: only new output, the child's end and `wake` wake it.
  // Once the child has ended, returns at once with ended = true and the same
  // `end` each time. Output from a process the child started that keeps the
  // pipe open never makes the child count as running.
  virtual TWaitResult Wait(int timeoutMs, const TWakeEvent* wake = nullptr) = 0;

  // Reads, without waiting, up to `size` bytes of waiting output into
  // `buffer` and returns how many were read; 0 when nothing is waiting or the
  // pipe has failed. Once Wait has reported the end, Read gives only what was
  // waiting at that moment, so a process the child started cannot keep a last
  // pass going by writing on.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;

  // After Wait has reported the end and the last pass has read what Read
  // gives: the rest of the pipe, which what the child started may still
  // write into, as handed output (its Wait ends once every writer has gone
  // and all of it was read), or null when no writer is left. From then on
  // this object reads nothing more.
  virtual std::unique_ptr<TChildProcess> TakeLeftovers() { return nullptr; }

  // Ends the child's whole tree: every process of its job (Windows), or
  // every process of its process group (Linux: SIGTERM, or SIGKILL with
  // `force`; a process that left the group, a daemon, is not reached). On
  // Windows both end the job at once. The end is then seen by Wait as ever.
  virtual void EndTree(bool force) { (void)force; }

  // After Wait has reported the end: the child's tree, for a time limit that
  // ends what the child left in it later (EndTree from then on reaches
  // nothing). Null where nothing of the tree can outlive a gentle end
  // (Windows, whose EndTree ends the whole job at once) or there is no tree.
  virtual std::unique_ptr<TChildTree> TakeTree() { return nullptr; }

  // For a drainer that outlives this process (StartDrainer): copies of the
  // read end of the child's output pipe and of what names the child and its
  // tree; output is -1 where there is no pipe to hand over. The copies are
  // the caller's. From then on this object takes nothing more off the pipe,
  // so every later byte goes to the copy's reader: Read gives only what it
  // had already taken (on Windows what a read in flight brought).
  virtual THandOver CopyOutput() { return {}; }

 protected:
  TChildProcess() = default;
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;
};

// For one reader of many pipes (leftovers, HandedOutput without the
// process): waits until at least one of `children` has news for its Wait
// (output waiting, or its end), one of `wakes` is set, or `timeoutMs` have
// passed, and sets ready[i] (resized to children's size) for each child with
// news; its own Wait(0) then says which. It sleeps meanwhile. On Windows a
// wait covers at most MAXIMUM_WAIT_OBJECTS handles: beyond that the groups
// of them are waited on in turns of a few milliseconds each. Uses the
// children on the calling thread only.
void WaitForAny(const std::vector<TChildProcess*>& children, int timeoutMs,
                const std::vector<const TWakeEvent*>& wakes, std::vector<bool>& ready);

// Starts this program again as a drainer: windowless, without a console, in
// a session of its own (on Windows a process group of its own), not waited
// for, with the output of `handOver` (from CopyOutput) as its standard input
// and the child's references, and no other handle of ours, to go on
// recording a child's output once this process has ended; where `handOver`
// holds no pipe but a tree, an empty pipe stands for it (a drainer that only
// ends the tree at its time). `order` (a word of
// printable ASCII without blanks) goes to the drainer as it is
// (DrainerOrder). What `handOver` holds is released here either way.
// Returns false when no drainer could start.
bool StartDrainer(THandOver& handOver, const std::string& order);

// In a drainer started by StartDrainer: the order it was given; empty when
// this process is no drainer.
std::optional<std::string> DrainerOrder();

// In a drainer: the output it was handed, as a child. With `followProcess`
// and the child handed along, the child itself: Wait reports its end as a
// run's (how it ended is kUnknown on Linux, where the drainer is not its
// parent), and EndTree ends its tree. Otherwise Wait reports the end once
// every writer of the pipe has gone and all of it was read. Each call takes
// a copy of its own of the pipe. Null when nothing was handed.
std::unique_ptr<TChildProcess> HandedOutput(bool followProcess);

// In a drainer: the tree of the child that was handed along, once that
// child has ended, or null (none was handed, or on Windows, see TakeTree).
std::unique_ptr<TChildTree> HandedTree();

// The system's words for an error code of Start (errno on Linux, in the
// locale's words; GetLastError() on Windows, FormatMessageW), one line.
std::u16string ErrorText(int error);

// The name of a signal ("SIGSEGV"), or "signal N" where it has none. Linux.
std::string SignalName(std::uint32_t signal);

}  // namespace platform
