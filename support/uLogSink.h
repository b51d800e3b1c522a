// What reads the log's written records: the view feed, the echo to standard
// output. The writer hands a sink what is wholly in the day's file, on the
// writer's own thread, and goes on at once: a sink copies what it needs and
// returns, so a reader that is slow, frozen or gone never holds up the file.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

class ILogSink {
 public:
  using TClock = std::chrono::steady_clock;

  // `count` whole records, back to back, exactly as they were written to the
  // file (stamp, TAB, text, CR LF; in the ANSI code page), in the order they
  // were written. Writer's thread; must not block.
  virtual void Written(std::string_view records, std::size_t count) = 0;

  // A line about the log itself, which the file could not have (records are
  // dropped, the file is written again); it ends with CR LF. Writer's
  // thread; must not block.
  virtual void Notice(std::string_view line) = 0;

  // Called by the writer after each batch, at the time the last Tick
  // asked for, and soon after TLogThread::WakeSinks: the sink acts on what
  // waits (without blocking) and says when it wants to be called again
  // (nullopt: not before the next batch or wake). Writer's thread.
  virtual std::optional<TClock::time_point> Tick(TClock::time_point now) {
    (void)now;
    return std::nullopt;
  }

  // Waits, at most until `deadline`, until what was handed on so far has
  // gone out; true when it has. For the program's end; any thread.
  virtual bool Flush(TClock::time_point deadline) {
    (void)deadline;
    return true;
  }

 protected:
  ~ILogSink() = default;
};
