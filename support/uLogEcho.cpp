// The echo of the log to standard output and standard error.
#include "support/uLogEcho.h"

#include <system_error>
#include <utility>

#include "platform/files.h"

namespace {

// The most bytes of the lines that say records are dropped that wait for
// standard error: they are few, one for each change between dropping and
// writing.
constexpr std::size_t kNoticeBytes = 64 * 1024;

}  // namespace

TLogEcho::TLogEcho(std::size_t limit, std::function<bool(std::string_view)> write,
                   std::string_view why)
    : fLimit(limit), fWrite(write ? std::move(write) : platform::WriteStandardOutput), fWhy(why) {
  Start();
}

std::string TLogEcho::SkipLine(std::uint64_t records, std::uint64_t bytes, std::string_view why) {
  return "-- " + std::to_string(records) + " records (" + std::to_string(bytes) +
         " bytes) skipped here: " + std::string(why) + " --\r\n";
}

void TLogEcho::Add(std::string_view records, std::size_t count) {
  {
    std::lock_guard<std::mutex> hold(fLock);
    // The reader is far behind: these go to the file only.
    const std::size_t pending = fWaiting.size() + fWriting;
    if (pending > 0 && pending + records.size() > fLimit) {
      fSkippedRecords += count;
      fSkippedBytes += records.size();
      return;
    }
    if (fSkippedRecords > 0) {
      fWaiting += SkipLine(fSkippedRecords, fSkippedBytes, fWhy);
      fSkippedRecords = fSkippedBytes = 0;
    }
    fWaiting.append(records);
  }
  fWake.notify_one();
}

bool TLogEcho::Flush(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(fLock);
  if (fSkippedRecords > 0) {  // no more records come to say it before
    fWaiting += SkipLine(fSkippedRecords, fSkippedBytes, fWhy);
    fSkippedRecords = fSkippedBytes = 0;
    fWake.notify_one();
  }
  return fDone.wait_until(hold, deadline, [&] { return fWaiting.empty() && fWriting == 0; });
}

void TLogEcho::Execute() {
  // Two buffers change places: the writer fills one while this thread
  // writes the other, and neither is given back to the system.
  std::string chunk;
  for (;;) {
    try {
      {
        std::unique_lock<std::mutex> hold(fLock);
        fWake.wait(hold, [&] { return !fWaiting.empty(); });
        chunk.clear();
        chunk.swap(fWaiting);
        fWriting = chunk.size();
      }
      // An output that fails loses nothing: the records are in the file.
      fWrite(chunk);
    } catch (...) {
      // Out of resources: this chunk is not echoed; the echo goes on.
    }
    {
      std::lock_guard<std::mutex> hold(fLock);
      fWriting = 0;
    }
    fDone.notify_all();
  }
}

TLogEchoSink::TLogEchoSink(TLogEchoSettings settings) : fSettings(std::move(settings)) {
  if (!fSettings.output) fSettings.output = platform::WriteStandardOutput;
  if (!fSettings.errorOutput) fSettings.errorOutput = platform::WriteStandardError;
}

void TLogEchoSink::Written(std::string_view records, std::size_t count) {
  if (TLogEcho* echo = Output(fRecords, fSettings.limit, fSettings.output, TLogEcho::kNotReadInTime)) {
    echo->Add(records, count);
  }
}

void TLogEchoSink::Notice(std::string_view line) {
  if (TLogEcho* echo = Output(fNotices, kNoticeBytes, fSettings.errorOutput,
                              "standard error was not read in time")) {
    echo->Add(line, 1);
  }
}

bool TLogEchoSink::Flush(TClock::time_point deadline) {
  TLogEcho* records = fRecords.load();
  TLogEcho* notices = fNotices.load();
  const bool echoed = records == nullptr || records->Flush(deadline);
  return (notices == nullptr || notices->Flush(deadline)) && echoed;
}

TLogEcho* TLogEchoSink::Output(std::atomic<TLogEcho*>& output, std::size_t limit,
                               const std::function<bool(std::string_view)>& write,
                               std::string_view why) {
  // Only the writer's thread creates them.
  if (TLogEcho* started = output.load()) return started;
  try {
    TLogEcho* started = new TLogEcho(limit, write, why);  // never destroyed, as the writer
    output.store(started);
    return started;
  } catch (...) {
    return nullptr;  // no thread to be had: nothing goes out this time
  }
}
