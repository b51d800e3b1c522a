// What ended runs left behind, read by one thread: each entry is a pipe that
// what a run left running still writes into, a tree whose time limit still
// has to end it by force, or both. One wait covers every pipe
// (platform::WaitForAny), so a leftover costs a descriptor, never a thread.
// Its limit is a matter of descriptors (kMaxLeftoverPipes, kept by its
// owner). Used by one thread at a time: the close's reader of leftovers, or
// a drainer's main thread.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "exec/uExec.h"
#include "platform/clock.h"
#include "platform/process.h"

class TLeftovers {
 public:
  TLeftovers();
  ~TLeftovers();
  TLeftovers(const TLeftovers&) = delete;
  TLeftovers& operator=(const TLeftovers&) = delete;

  // Takes on the pipe (null: none) of an ended run, read in `codePage` into
  // pieces (by lines where `lines`) for `consumer` (copied), and its tree
  // (null: none), which `limit` ends at its time. Nothing is taken where
  // there is nothing to do.
  void Add(std::unique_ptr<platform::TChildProcess> pipe, unsigned codePage, bool lines,
           const TOutputProc& consumer, std::unique_ptr<platform::TChildTree> tree,
           const TLimitState& limit);
  // Moves every entry of `other` here.
  void Take(TLeftovers& other);

  bool Empty() const { return fEntries.empty(); }
  int Count() const { return static_cast<int>(fEntries.size()); }
  std::size_t Pipes() const;

  // One turn: sleeps until output arrives on a pipe, a pipe ends, a piece is
  // due at its look, a limit acts, or one of `wakes` is set; then reads what
  // came (a flooding pipe a bounded share at a time, so every other pipe is
  // served as well), hands on the pieces, ends trees whose time has come,
  // and lets go of every entry that is over. An error a consumer throws
  // reaches the caller, with that entry let go.
  void Turn(const std::vector<const platform::TWakeEvent*>& wakes);

  // At the close: hands on what each entry had taken, and gives every entry
  // as a hand-over (its pipe's copy and its tree, with where its limit
  // stands), having read nothing more; empties this.
  std::vector<THandedRun> HandOver();

 private:
  struct TEntry;
  std::vector<std::unique_ptr<TEntry>> fEntries;
  platform::TAwakeClock::time_point fNextLook{};
};
