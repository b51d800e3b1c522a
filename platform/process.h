// Child processes with captured output.
//
// A child runs hidden (on Windows a console of its own that is never shown; on
// Linux a session of its own with no controlling terminal and default signal
// dispositions), with standard input on the null device and standard output
// and standard error on one pipe, in the order it writes them. It inherits no
// other handle of ours. On Windows it starts with the error mode that shows
// no crash or critical-error dialog, so a child that crashes ends at once
// instead of waiting for someone to close a dialog. Nothing here ever kills a
// child.
//
// Thread affinity: a TChildProcess is used by the thread that started it
// (CopyOutput excepted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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

// What Start gives: the started child, or why none was started.
struct TStartResult {
  std::unique_ptr<TChildProcess> child;  // null when nothing was started
  // When nothing was started: the system's error code of the step that
  // failed (errno on Linux, GetLastError() on Windows); on Linux EINVAL for
  // a line that names no program (empty, or an unbalanced quote).
  int error = 0;
};

class TChildProcess {
 public:
  // Starts `commandLine`. On Windows it is passed to the system as it is; on
  // Linux it is split into words as a POSIX shell splits them (blanks, single
  // and double quotes, backslash) with no expansion of any kind and no shell,
  // and the first word is looked up on PATH unless it contains a "/".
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

  // What Wait saw.
  struct TWaitResult {
    bool ended = false;          // the child has ended
    bool outputWaiting = false;  // bytes are waiting in the pipe
    TChildEnd end;               // once ended: how
  };

  // Waits until the child has ended, output is waiting, or `timeoutMs` have
  // passed, whichever comes first, and says which. It sleeps meanwhile: only
  // new output and the child's end wake it. Once the child has ended, returns
  // at once with ended = true and the same `end` each time. Output from a
  // process the child started that keeps the pipe open never makes the child
  // count as running.
  virtual TWaitResult Wait(int timeoutMs) = 0;

  // Reads, without waiting, up to `size` bytes of waiting output into
  // `buffer` and returns how many were read; 0 when nothing is waiting or the
  // pipe has failed. Once Wait has reported the end, Read gives only what was
  // waiting at that moment, so a process the child started cannot keep a last
  // pass going by writing on.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;

  // For a drainer that outlives this process (StartDrainer): a copy of the
  // read end of the child's output pipe (on Windows a handle's value), or -1
  // where there is none. The copy is the caller's. From then on this object
  // takes nothing more off the pipe, so every later byte goes to the copy's
  // reader: Read gives only what it had already taken (on Windows what a
  // read in flight brought). Any thread, but not during a Read.
  virtual int CopyOutput() { return -1; }

 protected:
  TChildProcess() = default;
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;
};

// Starts this program again as a drainer: windowless, without a console, in
// a session of its own (on Windows a process group of its own), not waited
// for, with `output` (from CopyOutput) as its standard input and no other
// handle of ours, to go on recording a child's output once this process has
// ended. `output` is closed here either way. Returns false when no drainer
// could start.
bool StartDrainer(int output);

// Whether this process was started by StartDrainer.
bool StartedAsDrainer();

// In a drainer: the output it was handed, as a child whose Wait reports the
// end once every writer of the pipe has gone and all of it was read.
std::unique_ptr<TChildProcess> HandedOutput();

}  // namespace platform
