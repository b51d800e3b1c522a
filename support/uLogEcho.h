// The echo of the log to standard output, for a program without a window:
// each record wholly in the day's file goes, byte for byte, to standard
// output, and the lines that say records are dropped go to standard error.
// Each output has a thread of its own, so that a reader that does not read
// never holds up the writer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/thread.h"
#include "support/uLogSink.h"

// Writes what it is handed to one output on a thread of its own. What waits
// for the reader is bounded: records that would make more than `limit` bytes
// wait (more only for one batch that comes when nothing waits) are skipped,
// and once there is room again one line says how many were skipped before
// the records go on.
class TLogEcho : private platform::TThread {
 public:
  // What the skip line of standard output's echo says of the skipped records.
  static constexpr std::string_view kNotReadInTime =
      "standard output was not read in time; the day's file has them";

  // `write` writes all of its bytes to the output, blocking while the reader
  // does not read (empty: platform::WriteStandardOutput); `why` is what the
  // skip line says of the records skipped there. Starts its thread; throws
  // std::system_error when there is none to be had.
  explicit TLogEcho(std::size_t limit, std::function<bool(std::string_view)> write = {},
                    std::string_view why = kNotReadInTime);

  // Hands on `count` whole records, as written to the file. Never waits.
  void Add(std::string_view records, std::size_t count);

  // Waits until everything handed on so far is written, at most until
  // `deadline`; true when it is.
  bool Flush(std::chrono::steady_clock::time_point deadline);

  // The line that stands for `records` skipped records of `bytes` bytes.
  static std::string SkipLine(std::uint64_t records, std::uint64_t bytes,
                              std::string_view why = kNotReadInTime);

 private:
  void Execute() override;

  const std::size_t fLimit;
  std::function<bool(std::string_view)> fWrite;
  const std::string fWhy;
  std::mutex fLock;
  std::condition_variable fWake;  // the echo thread waits here for records
  std::condition_variable fDone;  // Flush waits here
  std::string fWaiting;           // handed on, not yet taken by the echo thread
  std::size_t fWriting = 0;       // bytes the echo thread is writing now
  std::uint64_t fSkippedRecords = 0;
  std::uint64_t fSkippedBytes = 0;
};

// Where the echo goes; tests give outputs of their own.
struct TLogEchoSettings {
  // Bytes that wait for standard output at most before records are skipped there.
  std::size_t limit = std::size_t{4} << 20;
  // Writes the records; empty = platform::WriteStandardOutput.
  std::function<bool(std::string_view)> output;
  // Writes the lines that say records are dropped; empty =
  // platform::WriteStandardError.
  std::function<bool(std::string_view)> errorOutput;
};

// The sink that echoes: registered with the writer when the program has no
// window. Each output's thread starts with its first bytes (the one for
// standard error, then, only when records are dropped); where no thread can
// be had, those bytes are not echoed, and the next ones try again. Never
// destroyed once registered, as the writer.
class TLogEchoSink final : public ILogSink {
 public:
  explicit TLogEchoSink(TLogEchoSettings settings = {});

  void Written(std::string_view records, std::size_t count) override;
  void Notice(std::string_view line) override;
  bool Flush(TClock::time_point deadline) override;

 private:
  TLogEcho* Output(std::atomic<TLogEcho*>& output, std::size_t limit,
                   const std::function<bool(std::string_view)>& write, std::string_view why);

  TLogEchoSettings fSettings;
  // Created on the writer's thread, read by Flush on any thread; never destroyed.
  std::atomic<TLogEcho*> fRecords{nullptr};
  std::atomic<TLogEcho*> fNotices{nullptr};
};
