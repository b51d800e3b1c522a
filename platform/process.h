// Child processes with captured output.
//
// A child runs hidden (on Windows a console of its own that is never shown; on
// Linux a session of its own with no controlling terminal and default signal
// dispositions), with standard input on the null device and standard output
// and standard error on one pipe, in the order it writes them. It inherits no
// other handle of ours. Nothing here ever kills a child.
//
// Thread affinity: a TChildProcess is used by the thread that started it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace platform {

class TChildProcess {
 public:
  // Starts `commandLine`. On Windows it is passed to the system as it is; on
  // Linux it is split into words as a POSIX shell splits them (blanks, single
  // and double quotes, backslash) with no expansion of any kind and no shell,
  // and the first word is looked up on PATH unless it contains a "/".
  // Returns null, having started nothing, when the child cannot start: an
  // empty line or an unbalanced quote, a program that does not exist or
  // cannot be executed, no resources. A program that cannot be executed is
  // known here, before the call returns; it never yields a half-started
  // child.
  static std::unique_ptr<TChildProcess> Start(const std::u16string& commandLine);

  // Closes every handle of the child and its pipe. A child that has not been
  // seen to end is not waited for and not killed; it is still reaped once it
  // ends, so no zombie stays behind.
  virtual ~TChildProcess() = default;

  // What Wait saw.
  struct TWaitResult {
    bool ended = false;          // the child has ended
    bool outputWaiting = false;  // bytes are waiting in the pipe
  };

  // Waits until the child has ended, output is waiting, or `timeoutMs` have
  // passed, whichever comes first, and says which. Once the child has ended,
  // returns at once with ended = true. Output from a process the child
  // started that keeps the pipe open never makes the child count as running.
  virtual TWaitResult Wait(int timeoutMs) = 0;

  // Reads, without waiting, up to `size` bytes of waiting output into
  // `buffer` and returns how many were read; 0 when nothing is waiting or the
  // pipe has failed. Once Wait has reported the end, Read gives only what was
  // waiting at that moment, so a process the child started cannot keep a last
  // pass going by writing on.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;

  // For a drainer that outlives this process (StartDrainer): a copy of the
  // read end of the child's output pipe, or -1 where there is none or the
  // system has no drainer. The copy is the caller's; this object goes on
  // reading from its own until its user stops. Any thread.
  virtual int CopyOutput() { return -1; }

 protected:
  TChildProcess() = default;
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;
};

// Starts this program again as a drainer: windowless, without a console, in
// a session of its own, not waited for, with `output` (from CopyOutput) as
// its only input, to go on recording a child's output once this process has
// ended. `output` is closed here either way. Returns false when no drainer
// could start (always on Windows, which has none).
bool StartDrainer(int output);

// Whether this process was started by StartDrainer.
bool StartedAsDrainer();

// In a drainer: the output it was handed, as a child whose Wait reports the
// end once every writer of the pipe has gone and all of it was read.
std::unique_ptr<TChildProcess> HandedOutput();

}  // namespace platform
