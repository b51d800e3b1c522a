// The command runner: runs a command line as a hidden child process and hands
// everything it writes to standard output and standard error to a consumer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"

// The consumer of captured output: one piece of raw bytes as the child wrote
// them, tagged with the code page they are in (the run's output code page;
// nothing is converted). The bytes are the runner's, valid only during the
// call: a consumer that keeps them copies them. Called on the caller's
// thread of RunAndCapture.
using TOutputProc = std::function<void(const platform::TAnsiView& text)>;

// The size of the largest piece handed to the consumer.
inline constexpr std::size_t kChunkSize = 2400;

// After the time limit has ended a run's tree gently (SIGTERM on Linux), the
// time its processes get before they are killed.
inline constexpr std::chrono::milliseconds kEndGrace{3000};

// How a run ended: a value the worker may record.
struct TRunEnd {
  enum class TKind {
    kEnded,       // the child ended by itself; `end` tells how
    kTimedOut,    // its time limit ended its tree; `end` tells how the child then ended
    kNotStarted,  // the command could not start; `error` is the system's code
    kHandedOver,  // the program closed meanwhile: a drainer goes on with it
    kNotRun,      // the program's close had begun: nothing was started
  };
  TKind kind = TKind::kNotRun;
  platform::TChildEnd end;
  int error = 0;
  std::chrono::milliseconds duration{0};  // from the start to the end seen
};

class TRunClose;

// How to run.
struct TRunOptions {
  // The longest a run may take, in milliseconds; 0 or less: no limit.
  std::int64_t timeoutMs = 0;
  // The code page the command writes in: its pieces are tagged with it and
  // keep its characters whole; 0 means the ANSI code page.
  unsigned codePage = 0;
  // The close that hands this run over; null: the program's (ProgramClose).
  TRunClose* close = nullptr;
  // Called once the child has started, before its output is taken: a point
  // where tests make the close come.
  std::function<void()> started;
  // What the child leaves running when it ends may still write into its
  // pipe: with `leftovers` the pipe is read on, on a thread of its own, with
  // a copy of the consumer (which must then stay callable for as long),
  // until every writer has gone; the records of it may fall between those
  // of later runs. Without, the pipe is closed when the run returns.
  bool leftovers = false;
};

// The most pipes of ended runs that are read on at once; beyond them a
// run's pipe is closed when it returns, as without `leftovers`.
inline constexpr int kMaxLeftovers = 8;

// A run handed over at the close, for a drainer.
struct THandedRun {
  platform::THandOver handOver;
  // What is left of its time limit, in milliseconds; -1 none.
  std::int64_t timeLeftMs = -1;
  // How long it has run so far.
  std::chrono::milliseconds elapsed{0};
  // Only what an ended run left running writes into this pipe: there is no
  // run to follow and no end to record.
  bool leftovers = false;
};

// The close of the runs, one per program: once it has begun no run starts,
// and the run in progress hands its child over. The runner is the only one
// that touches a run's handles; the closing thread only waits for what the
// runner hands it.
class TRunClose {
 public:
  // Begins the close (from any thread, once; later calls find nothing to
  // hand over): wakes the run in progress and the readers of what ended
  // runs left running, which hand what they took off their pipes to their
  // consumers and then give this call their references. Waits for that at
  // most until `deadline`. Empty when nothing was going, the runs ended by
  // themselves, or they did not answer in time.
  std::vector<THandedRun> Close(std::chrono::steady_clock::time_point deadline);

  bool Closing() const { return fWake.IsSet(); }
  const platform::TWakeEvent& Wake() const { return fWake; }

  // The runs, and readers of leftovers, going now. Any thread.
  int Running();

  // The runner's side (runs and readers of leftovers alike). BeginRun is
  // false, and nothing may start, once the close has begun; each true
  // BeginRun is followed by one EndRun, with the hand-over when there was one.
  bool BeginRun();
  void EndRun(std::optional<THandedRun> handed);

 private:
  platform::TWakeEvent fWake;
  std::mutex fLock;
  std::condition_variable fRunEnded;
  int fRunning = 0;
  std::vector<THandedRun> fHanded;
};

// The program's close.
TRunClose& ProgramClose();

// Starts the command line `cmd` + " " + `params` (always with that one space)
// as a hidden child and returns when the child has ended. About every 100 ms
// the output waiting by then is handed to `consumer` in pieces of at most
// kChunkSize bytes; a full piece is handed on as soon as it is complete. No
// byte is lost, 0 bytes included, and no multi-byte character is split
// between two pieces. When the child has ended, what is still waiting is
// collected in one last pass. A child that cannot start gives no call at all.
// An empty `consumer` drops the output. An error the consumer throws reaches
// the caller, after every handle of the run has been closed.
//
// At the time limit the child's whole tree is ended (kEndGrace later by
// force on Linux), and the run goes on to its end as ever. When the close
// begins during the run, the run hands its pieces on and returns kHandedOver
// at once; the child runs on. Once the close has begun nothing starts.
TRunEnd RunAndCapture(const std::u16string& cmd, const std::u16string& params,
                      const TOutputProc& consumer, const TRunOptions& options = {});

// For a drainer: records the run it was handed (platform::HandedOutput) until
// the run has ended, as RunAndCapture would, ending its tree when
// `timeLeftMs` (-1: no limit) has passed; the duration counts `elapsed`
// before the hand-over. kNotRun when nothing was handed.
TRunEnd FinishHandedRun(std::int64_t timeLeftMs, std::chrono::milliseconds elapsed,
                        unsigned codePage, const TOutputProc& consumer);

// For a drainer, after FinishHandedRun: records what the run left running
// writes into its pipe, until every writer has gone.
void DrainLeftovers(unsigned codePage, const TOutputProc& consumer);
