// The command runner: runs a command line as a hidden child process and hands
// everything it writes to standard output and standard error to a consumer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/text.h"

// The consumer of captured output: one piece of raw bytes as the child wrote
// them, tagged with the code page they are in (the run's output code page;
// nothing is converted). The bytes are the runner's, valid only during the
// call: a consumer that keeps them copies them. Called on the caller's
// thread of RunAndCapture, and for what a run left running on the reader of
// leftovers' thread (see TRunOptions::leftovers).
//
// A piece of a line-by-line capture (TRunOptions::lines) also carries when its
// first byte was read, as a local time valid for the call, so that its
// record is stamped with it; otherwise readAt is null and the writer stamps
// the record when it writes it. A consumer that takes a TAnsiView takes the
// pieces of both.
// Such pieces also say whether more pieces of the same read follow at once
// (`more`), so that a consumer may gather them and hand them on together
// with the last.
struct TOutputPiece : platform::TAnsiView {
  TOutputPiece(std::string_view text, unsigned page, const platform::TDateTime* at = nullptr,
               bool followed = false)
      : TAnsiView(text, page), readAt(at), more(followed) {}
  const platform::TDateTime* readAt;
  bool more;
};
using TOutputProc = std::function<void(const TOutputPiece& text)>;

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
class TLeftovers;

// Where a run's time limit stands, on the clock of time awake (a sleep of
// the machine does not use up the limit), which is the system's (Linux
// CLOCK_MONOTONIC, Windows the unbiased interrupt time), so its readings
// mean the same in a drainer.
struct TLimitState {
  // When the limit acts next: the gentle end, or kEndGrace after it the end
  // by force; none once it no longer acts (no limit, or it has done both).
  std::optional<platform::TAwakeClock::time_point> next;
  bool reached = false;  // the tree has been ended gently already
};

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
  // pipe: with `leftovers` the pipe is read on by the close's one reader of
  // leftovers, with a copy of the consumer (which must then stay callable
  // for as long), until every writer has gone; the records of it may fall
  // between those of later runs. Without, the pipe is closed when the run
  // returns.
  bool leftovers = false;
  // Every line a piece of its own, stamped when its first byte was read
  // (capture::TChunker's line mode), for the run and what it left running.
  bool lines = false;
  // Called on the runner's thread, once per close, when a run's leftover
  // pipe had to be closed: the close already reads as many as it may.
  std::function<void()> leftoverClosed;
};

// The most pipes of ended runs that the program's close reads on at once (a
// matter of descriptors): beyond them a run's pipe is closed when it
// returns, as without `leftovers`.
inline constexpr std::size_t kMaxLeftoverPipes = 512;

// A run handed over at the close, for a drainer.
struct THandedRun {
  platform::THandOver handOver;
  // When the run started, for its whole duration.
  platform::TAwakeClock::time_point started{};
  // Where its time limit stands.
  TLimitState limit;
  // Only what an ended run left running writes into this pipe: there is no
  // run to follow and no end to record.
  bool leftovers = false;
  // No byte of the run's output was read before the hand-over: the
  // drainer's output begins it (a byte-order mark there is dropped).
  bool atRunStart = false;
};

// The close of the runs, one per program: once it has begun no run starts,
// and the run in progress hands its child over. The runner is the only one
// that touches a run's handles; the closing thread only waits for what the
// runner hands it. What ended runs left behind (their pipes, and trees whose
// time limit still has to end them by force) is read and kept by one reader
// of leftovers, a thread of the close's own that runs while it has any.
class TRunClose {
 public:
  // At most `maxLeftoverPipes` pipes of ended runs are read on at once.
  explicit TRunClose(std::size_t maxLeftoverPipes = kMaxLeftoverPipes);
  // Ends its reader of leftovers, letting go of what it still read (nothing
  // is ended). For a close that is not the program's (tests).
  ~TRunClose();
  TRunClose(const TRunClose&) = delete;
  TRunClose& operator=(const TRunClose&) = delete;

  // Begins the close (from any thread, once; later calls find nothing to
  // hand over): wakes the run in progress and the readers of what ended
  // runs left running, which hand what they took off their pipes to their
  // consumers and then give this call their references. Waits for that at
  // most until `deadline`. Empty when nothing was going, the runs ended by
  // themselves, or they did not answer in time.
  std::vector<THandedRun> Close(platform::TAwakeClock::time_point deadline);

  bool Closing() const { return fWake.IsSet(); }
  const platform::TWakeEvent& Wake() const { return fWake; }

  // The runs going now, and the pipes and trees of ended runs still read
  // or waited for. Any thread.
  int Running();

  // The runner's side. BeginRun is false, and nothing may start, once the
  // close has begun; each true BeginRun is followed by one EndRun, with the
  // hand-over when there was one.
  bool BeginRun();
  void EndRun(std::optional<THandedRun> handed);

  // The runner's side, between BeginRun and EndRun, once its child has ended:
  // gives the reader of leftovers the pipe (null: none) that what the child
  // left running may still write into, read in `codePage` (by lines where
  // `lines`) for `consumer`,
  // and the tree (null: none) that `limit` still has to end. Once the close
  // has begun they are handed over at once. A pipe beyond the close's bound
  // is closed, and `closed` (if any) called, once per close.
  void Leave(std::unique_ptr<platform::TChildProcess> pipe, unsigned codePage, bool lines,
             const TOutputProc& consumer, std::unique_ptr<platform::TChildTree> tree,
             const TLimitState& limit, const std::function<void()>& closed);

 private:
  // The reader of leftovers' thread: serves fLeftovers until it has nothing
  // left, or hands all of it over once the close has begun.
  void ReadLeftovers();
  // The reader's end, under fLock.
  void EndReader();

  const std::size_t fMaxLeftoverPipes;
  platform::TWakeEvent fWake;
  platform::TWakeEvent fNews;  // set when the reader has more in fLeftovers
  std::mutex fLock;
  std::condition_variable fRunEnded;
  int fRunning = 0;  // runs, and the reader while it runs
  std::vector<THandedRun> fHanded;
  // Under fLock: what the runner left. The reader's thread moves it into
  // fServed, which it alone touches.
  std::unique_ptr<TLeftovers> fLeftovers;
  std::unique_ptr<TLeftovers> fServed;
  int fLeftoverCount = 0;       // in both, under fLock
  std::size_t fPipeCount = 0;   // pipes in both, under fLock
  bool fReaderRunning = false;  // under fLock
  bool fSaidClosed = false;     // under fLock
};

// The program's close.
TRunClose& ProgramClose();

// Starts the command line `cmd` + " " + `params` (always with that one space)
// as a hidden child and returns when the child has ended. About every 100 ms
// the output waiting by then is handed to `consumer` in pieces of at most
// kChunkSize bytes; a full piece is handed on as soon as it is complete. No
// byte is lost, 0 bytes included, and no multi-byte character is split
// between two pieces; only a byte-order mark that the run's output begins
// with is dropped (platform::ByteOrderMark: UTF-16's). When the child has
// ended, what is still waiting is collected in one last pass. A child that
// cannot start gives no call at all.
// An empty `consumer` drops the output. An error the consumer throws reaches
// the caller, after every handle of the run has been closed.
//
// At the time limit the child's whole tree is ended (kEndGrace later by
// force on Linux), and the run goes on to its end as ever: when the child
// ends within the grace, the reader of leftovers ends what is left of the
// tree by force at its time (the run's end and duration are the child's).
// When the close begins during the run, the run hands its pieces on and
// returns kHandedOver at once; the child runs on. Once the close has begun
// nothing starts.
TRunEnd RunAndCapture(const std::u16string& cmd, const std::u16string& params,
                      const TOutputProc& consumer, const TRunOptions& options = {});

// For a drainer: records the run it was handed (platform::HandedOutput) until
// the run has ended, as RunAndCapture would, keeping its time limit where
// `limit` stood (and leaving it where it stands at the end), by lines where
// `lines`; the duration is from `started`, the run's start. With
// `atRunStart` (THandedRun) the drainer's output begins the run's, and a
// byte-order mark it begins with is dropped. kNotRun when nothing was handed.
TRunEnd FinishHandedRun(platform::TAwakeClock::time_point started, TLimitState& limit,
                        unsigned codePage, bool lines, const TOutputProc& consumer,
                        bool atRunStart = false);

// For a drainer, after FinishHandedRun: records what the run left running
// writes into its pipe, until every writer has gone, and ends what is left of
// the run's tree when `limit` still says so (platform::HandedTree), as the
// reader of leftovers does.
void DrainLeftovers(const TLimitState& limit, unsigned codePage, bool lines,
                    const TOutputProc& consumer);
