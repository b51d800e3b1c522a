// The log writer.
//
// Shared state. Producers (any thread) and the writer meet under fWakeLock,
// which guards the queue and its counts. A producer appends its record to
// the last block of fQueue — room for the stamp, the text, CR LF — so the
// text is copied once, and its record is assembled where it will be written
// from; the writer takes whole blocks from the front, fills in the stamps
// and writes each day's records with one write. Written blocks are kept for
// reuse, so a flood, after its first few batches, asks the system for no
// memory at all.
//
//   fQueued, fWaits  written by producers; read by the writer and Flush
//   fQueuedBytes     raised by producers, lowered by the writer
//   fTaken           written by the writer; fQueued - fTaken texts wait
//   fHandled         written by the writer, read by Flush
//
// The writer sleeps on fWake while nothing waits (until the earliest time a
// sink asked for), a producer on fRoom while the queue is full, Flush on
// fIdle.
//
// Nothing after the file waits: each sink copies what it needs of the
// written bytes and returns, so a window that is slow, frozen or gone, or an
// output that nobody reads, never holds up the file nor, through the bounded
// queue, the child.
#include "support/uLog.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/process.h"
#include "support/uSafeObj.h"

TLogThread* gLogThread = nullptr;

namespace {

using Clock = std::chrono::steady_clock;

thread_local bool tNeverWaits = false;

// Texts a block takes at most before the next one begins: one batch of the
// writer, large writes, and room made for producers well before the queue
// is empty.
constexpr std::size_t kBatchBytes = std::size_t{256} << 10;

// A block's room: a batch and the piece that ends it, reserved at once, so
// that a block never grows by doubling; a block that one huge text made
// larger is not kept once written.
constexpr std::size_t kBlockRoom = kBatchBytes + 8 * 1024;

// Written blocks kept for reuse: as many as a full queue of the default
// bound has, with the one being filled and the one being written, so that
// the memory of a flood's peak is reused by the next one instead of being
// scattered through the heap.
constexpr std::size_t kSpareBlocks = 10;

// How long the writer lets a batch that has just begun grow before it
// writes it: a flood's pieces come one by one, and a writer that took each
// as it came would open, write and close the day's file for every piece.
// Short beside anything a reader of the file or the view would notice.
constexpr std::chrono::milliseconds kGather{3};

// The regional time separator in the ANSI code page (":" where it cannot be had).
std::string TimeSeparatorBytes() {
  try {
    return platform::FromUtf16(platform::TimeSeparator(), platform::AnsiCodePage());
  } catch (...) {
    return ":";
  }
}

bool SameDay(const platform::TDateTime& a, const platform::TDateTime& b) {
  return a.day == b.day && a.month == b.month && a.year == b.year;
}

// The stamp that begins `record`, its TAB included.
std::string_view StampOf(std::string_view record) {
  return record.substr(0, std::min(record.size(), record.find('\t') + 1));
}

}  // namespace

TLogThread::TLogThread(TLogSettings settings)
    : fSettings(std::move(settings)),
      fKeepDays(fSettings.keepDays),
      fMaxDayMB(fSettings.maxDayMB),
      fStamps(TimeSeparatorBytes()) {
  if (fSettings.directory.empty()) fSettings.directory = platform::ProgramDirectory();
  if (!fSettings.clock) fSettings.clock = platform::Now;
  if (!fSettings.open) {
    fSettings.open = [](const std::u16string& path, int& error) {
      return platform::TAppendFile::Open(path, error);
    };
  }
  if (!fSettings.remove) fSettings.remove = platform::RemoveFile;
  Start();
}

void TLogThread::NeverWaitOnThisThread() { tNeverWaits = true; }

void TLogThread::KeepDays(int days) { fKeepDays.store(days); }

void TLogThread::MaxDayMB(int megabytes) { fMaxDayMB.store(megabytes); }

std::uint64_t TLogThread::ProducerWaits() const {
  std::lock_guard<std::mutex> hold(fWakeLock);
  return fWaits;
}

std::size_t TLogThread::Waiting() const {
  std::lock_guard<std::mutex> hold(fWakeLock);
  return static_cast<std::size_t>(fQueued - fTaken);
}

void TLogThread::Queue(std::string_view text) {
  if (text.empty()) return;  // no record: nothing to write, nothing to show
  Add(text, nullptr);
}

void TLogThread::Queue(std::string_view text, const platform::TDateTime& at) { Add(text, &at); }

void TLogThread::Queue(std::string_view text, const platform::TDateTime& at, bool more) {
  // The calling thread's records of one read, assembled here without the
  // lock and queued together: a flood of short lines costs one lock per
  // read, not per line.
  thread_local TBlock batch;
  thread_local TLogThread* owner = nullptr;
  if (owner != this) {
    batch = TBlock{};  // left by an error of another writer's: not this one's
    owner = this;
  }
  struct TClear {  // whatever happens, the next read begins a batch anew
    explicit TClear(TBlock& block, bool now) : fBlock(block), fNow(now) {}
    ~TClear() {
      if (!fNow) return;
      fBlock.bytes.clear();
      fBlock.ends.clear();
      fBlock.times.clear();
      fBlock.textBytes = 0;
    }
    TBlock& fBlock;
    bool fNow;
  } clear(batch, !more);
  AppendRecord(batch, fStamps.Size(), text, &at);
  if (more) return;
  Put(batch.textBytes, batch.ends.size(), [&](TBlock& block) {
    const std::size_t base = block.bytes.size();
    block.bytes.append(batch.bytes);
    const std::size_t records = block.ends.size();
    block.times.resize(records, platform::TDateTime{});
    block.times.insert(block.times.end(), batch.times.begin(), batch.times.end());
    for (const std::size_t end : batch.ends) block.ends.push_back(base + end);
    block.textBytes += batch.textBytes;
  });
}

void TLogThread::AppendRecord(TBlock& block, std::size_t room, std::string_view text,
                              const platform::TDateTime* at) {
  const std::size_t before = block.bytes.size();
  const std::size_t records = block.ends.size();
  try {
    block.bytes.append(room, ' ');
    block.bytes.append(text);
    block.bytes.append("\r\n", 2);
    // The stamps go beside the records only once one of them has its own.
    if (at != nullptr || !block.times.empty()) {
      block.times.resize(records, platform::TDateTime{});
      block.times.push_back(at != nullptr ? *at : platform::TDateTime{});
    }
    block.ends.push_back(block.bytes.size());
  } catch (...) {
    block.bytes.resize(before);  // no half record stays behind
    if (block.times.size() > records) block.times.resize(records);
    throw;
  }
  block.textBytes += text.size();
}

void TLogThread::Add(std::string_view text, const platform::TDateTime* at) {
  const std::size_t room = fStamps.Size();  // fixed at construction
  Put(text.size(), 1, [&](TBlock& block) { AppendRecord(block, room, text, at); });
}

template <class TAppend>
void TLogThread::Put(std::size_t size, std::size_t records, TAppend&& append) {
  bool wake;  // the writer has something to do that it did not have
  {
    std::unique_lock<std::mutex> hold(fWakeLock);
    auto hasRoom = [&] {
      return fNoWaits || fQueuedBytes == 0 || fQueuedBytes + size <= fSettings.queueLimit;
    };
    if (!tNeverWaits && !hasRoom()) {
      ++fWaits;
      fRoom.wait(hold, hasRoom);
    }
    // Only the first text of a batch, and the one that fills it, wake the
    // writer: it waits for the first, and lets a batch grow until it is full.
    wake = fQueue.empty() || fQueue.back()->textBytes >= kBatchBytes;
    if (wake) {
      std::unique_ptr<TBlock> block;
      if (!fSpare.empty()) {
        block = std::move(fSpare.back());
        fSpare.pop_back();
      } else {
        block = std::make_unique<TBlock>();
        block->bytes.reserve(kBlockRoom);
      }
      fQueue.push_back(std::move(block));
    }
    TBlock& block = *fQueue.back();
    const std::size_t bytesBefore = block.bytes.size();
    const std::size_t endsBefore = block.ends.size();
    const std::size_t timesBefore = block.times.size();
    const std::size_t textBefore = block.textBytes;
    try {
      append(block);
    } catch (...) {
      // No half of what was handed in stays behind.
      block.bytes.resize(bytesBefore);
      block.ends.resize(endsBefore);
      block.times.resize(timesBefore);
      block.textBytes = textBefore;
      throw;
    }
    wake = wake || block.textBytes >= kBatchBytes;
    fQueued += records;
    fQueuedBytes += size;
  }
  if (wake) fWake.notify_one();
}

bool TLogThread::AddSink(ILogSink& sink) {
  std::lock_guard<std::mutex> hold(fWakeLock);
  const int count = fSinkCount.load();
  if (count >= kMaxSinks) return false;
  fSinks[count].store(&sink);
  fSinkCount.store(count + 1, std::memory_order_release);
  return true;
}

void TLogThread::WakeSinks() {
  {
    std::lock_guard<std::mutex> hold(fWakeLock);
    fSinksWoken = true;
  }
  fWake.notify_one();
}

void TLogThread::StopWaitingForRoom() {
  {
    std::lock_guard<std::mutex> hold(fWakeLock);
    fNoWaits = true;
  }
  fRoom.notify_all();
}

bool TLogThread::Flush(int timeoutMs) {
  return FlushUntil(Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0), false);
}

bool TLogThread::FlushAndStop(int timeoutMs) {
  return FlushUntil(Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0), true);
}

bool TLogThread::FlushUntil(Clock::time_point deadline, bool stop) {
  {
    std::unique_lock<std::mutex> hold(fWakeLock);
    const std::uint64_t target = fQueued;
    ++fFlushes;
    fWake.notify_one();  // a batch that is let grow is written now
    const bool done = fIdle.wait_until(
        hold, deadline, [&] { return fHandled >= target && !(stop && fBusy); });
    --fFlushes;
    if (stop) fStopped = true;  // from here on the writer takes nothing
    if (!done) return false;
  }
  bool out = true;
  for (int i = 0; i < SinkCount(); ++i) {
    try {
      out = fSinks[i].load()->Flush(deadline) && out;
    } catch (...) {
      out = false;
    }
  }
  return out;
}

void TLogThread::Execute() {
  // A sink or a message target's handler that runs on this thread and logs
  // must not wait for room that only this thread can make.
  NeverWaitOnThisThread();
  // Nothing ends the writer: gLogThread must never name a writer that is gone.
  for (;;) {
    try {
      std::unique_ptr<TBlock> block = NextBlock();
      if (!block) continue;
      const std::size_t records = block->ends.size();
      try {
        WriteBlock(*block);
      } catch (...) {
        // Out of resources: what was not written of this batch is dropped.
      }
      // Once for the batch, whatever it handed on or said.
      TickSinks(true);
      Done(std::move(block), records);
    } catch (...) {
      // Out of resources: what was in hand is lost; the writer goes on.
    }
  }
}

std::unique_ptr<TLogThread::TBlock> TLogThread::NextBlock() {
  std::unique_ptr<TBlock> block;
  bool all = false;
  {
    std::unique_lock<std::mutex> hold(fWakeLock);
    auto work = [&] { return (!fQueue.empty() && !fStopped) || fSinksWoken; };
    std::optional<Clock::time_point> due;
    for (int i = 0; i < SinkCount(); ++i) {
      if (fSinkDue[i] && (!due || *fSinkDue[i] < *due)) due = fSinkDue[i];
    }
    if (due) {
      fWake.wait_until(hold, *due, work);
    } else {
      fWake.wait(hold, work);
    }
    all = std::exchange(fSinksWoken, false);
    // A batch that has just begun: its producer may be in the middle of a
    // flood. A Flush does not wait for it to grow.
    if (!fQueue.empty() && !fStopped && fQueue.size() == 1 && fFlushes == 0 &&
        fQueue.front()->textBytes < kBatchBytes) {
      fWake.wait_until(hold, Clock::now() + kGather, [&] {
        return fQueue.size() > 1 || fQueue.front()->textBytes >= kBatchBytes || fStopped ||
               fFlushes > 0;
      });
    }
    if (!fQueue.empty() && !fStopped) {
      block = std::move(fQueue.front());
      fQueue.pop_front();
      fTaken += block->ends.size();
      fBusy = true;
    }
  }
  TickSinks(all);
  return block;
}

void TLogThread::Done(std::unique_ptr<TBlock> block, std::size_t records) {
  const std::size_t taken = block->textBytes;
  const bool keep = block->bytes.capacity() <= kBlockRoom;
  block->bytes.clear();
  block->ends.clear();
  block->times.clear();
  block->textBytes = 0;
  {
    std::lock_guard<std::mutex> hold(fWakeLock);
    fQueuedBytes -= std::min(fQueuedBytes, taken);
    fHandled += records;
    fBusy = false;
    if (keep && fSpare.size() < kSpareBlocks) fSpare.push_back(std::move(block));
  }
  fRoom.notify_all();
  fIdle.notify_all();
}

void TLogThread::WriteBlock(TBlock& block) {
  const std::size_t room = fStamps.Size();
  char* const bytes = block.bytes.data();
  platform::TDateTime first{};  // the clock reading of the day's first record
  std::size_t dayBegin = 0;     // where the day's records begin in the block
  fDayEnds.clear();             // where they end, from dayBegin
  auto finishDay = [&](std::size_t end) {
    if (!fDayEnds.empty()) WriteDay(first, std::string_view(bytes + dayBegin, end - dayBegin), fDayEnds);
    fDayEnds.clear();
    dayBegin = end;
  };

  std::size_t begin = 0;
  for (std::size_t i = 0; i < block.ends.size(); ++i) {
    const std::size_t end = block.ends[i];
    // One reading gives both the file's date and the stamp: the record's
    // own where it was read with one, else the clock's now.
    const bool own = i < block.times.size() && block.times[i].year != 0;
    const platform::TDateTime now = own ? block.times[i] : fSettings.clock();
    if (fDayEnds.empty() || !SameDay(now, first)) {
      finishDay(begin);
      first = now;
    }
    const std::string_view stamp = fStamps.Of(now);
    if (stamp.size() == room) {
      std::memcpy(bytes + begin, stamp.data(), room);
      fDayEnds.push_back(end - dayBegin);
    } else {
      // A year of other than four digits: its stamp does not fit the room
      // the record has, and this one record is assembled on its own.
      finishDay(begin);
      std::string record(stamp);
      record.append(bytes + begin + room, end - begin - room);
      WriteDay(now, record, {record.size()});
      dayBegin = end;
    }
    begin = end;
  }
  finishDay(begin);
}

void TLogThread::WriteDay(const platform::TDateTime& day, std::string_view bytes,
                          const std::vector<std::size_t>& ends) {
  const std::u16string path = DayFilePath(fSettings.directory, day);
  const long long dayNumber = DayNumber(day.year, day.month, day.day);
  // A full day has ended: its count waits for the next day's file.
  if (fFullDay.day >= 0 && fFullDay.day != dayNumber) {
    fEndedDay = std::move(fFullDay);
    fFullDay = TDayBound{};
  }
  // The rest of a full day is dropped without a look at its file.
  if (fFullDay.day == dayNumber) {
    fFullDay.records += ends.size();
    fFullDay.bytes += bytes.size();
    return;
  }
  platform::TAppendFile* file = nullptr;
  int error = 0;
  TSafeHandle guard = MakeSafe(fSettings.open(path, error).release(), file);
  if (file == nullptr) {  // dropped: nothing was written, nothing goes on
    Dropped(path, error, ends.size(), bytes.size());
    return;
  }

  // A new day's file: the days past keeping go, before the records are
  // written, so that on a full disk their room is there for them.
  const int keepDays = fKeepDays.load();
  if (file->Created() && keepDays > 0) {
    try {
      DeleteDaysBefore(fSettings.directory, DayNumber(day.year, day.month, day.day) - (keepDays - 1),
                       fSettings.remove);
    } catch (...) {
      // Out of resources: the files not deleted now wait for the next new day.
    }
  }

  // The file ends inside a record (torn by a crash, a cut-off write, another
  // writer, or this writer's own write that failed part-way): that line is
  // ended first, so that no record of this batch continues it. Until that
  // succeeds nothing more is written there; the next batch, which opens the
  // file anew, finds it still so and tries again.
  if (file->EndsInsideLine()) {
    if (!file->Reserve(2) || !file->WriteAll("\r\n")) {
      Dropped(path, file->LastError(), ends.size(), bytes.size());
      return;
    }
  }

  // The bound, and the count of a full day that has ended, change what is
  // written: the batch is then the one BoundDay assembled.
  const std::vector<std::size_t>* batchEnds = &ends;
  if (BoundDay(path, dayNumber, file->Size(), bytes, ends)) {
    bytes = fBounded;
    batchEnds = &fBoundedEnds;
  }
  if (!batchEnds->empty()) WriteRecords(path, *file, bytes, *batchEnds);
}

bool TLogThread::BoundDay(const std::u16string& path, long long dayNumber, std::uint64_t size,
                          std::string_view bytes, const std::vector<std::size_t>& ends) {
  const int megabytes = fMaxDayMB.load();
  const bool count = fEndedDay.day >= 0;
  if ((megabytes <= 0 && !count) || ends.empty()) return false;
  // The records that fit with room for the notice after them, which so has
  // room whenever the bound is crossed within the batch (every stamp of a
  // batch has the same length). Without a bound: all of them.
  std::size_t fit = ends.size();
  std::string full;
  const std::uint64_t bound = static_cast<std::uint64_t>(megabytes) << 20;
  std::uint64_t used = size;
  if (count) {
    used += StampOf(bytes).size() +
            DayDroppedLine(fEndedDay.path, fEndedDay.megabytes, fEndedDay.records, fEndedDay.bytes)
                .size();
  }
  if (megabytes > 0) {
    full = DayFullLine(path, megabytes);
    const std::uint64_t reserved = used + StampOf(bytes).size() + full.size();
    fit = reserved > bound
              ? 0
              : static_cast<std::size_t>(
                    std::upper_bound(ends.begin(), ends.end(), bound - reserved) - ends.begin());
  }
  if (fit == ends.size() && !count) return false;  // written as it stands

  fBounded.clear();
  fBoundedEnds.clear();
  // The count of the full day that has ended: the first record of this
  // one, stamped as the batch's first record.
  if (count) {
    fBounded += StampOf(bytes);
    fBounded +=
        DayDroppedLine(fEndedDay.path, fEndedDay.megabytes, fEndedDay.records, fEndedDay.bytes);
    fBoundedEnds.push_back(fBounded.size());
    fEndedDay = TDayBound{};
  }
  const std::size_t kept = fit == 0 ? 0 : ends[fit - 1];
  const std::size_t offset = fBounded.size();
  fBounded.append(bytes.substr(0, kept));
  for (std::size_t i = 0; i < fit; ++i) fBoundedEnds.push_back(offset + ends[i]);
  if (fit == ends.size()) return true;

  // Crossed: this record and the rest of the day go, said once, in the file
  // where the notice has room (within this batch it always has).
  fFullDay = TDayBound{dayNumber, path, megabytes, ends.size() - fit, bytes.size() - kept};
  const std::string_view stamp = StampOf(bytes.substr(kept));
  if (used + kept + stamp.size() + full.size() <= bound) {
    fBounded += stamp;
    fBounded += full;
    fBoundedEnds.push_back(fBounded.size());
  } else {
    // The file was filled by another writer: the notice has no room there.
    try {
      Notice(full);
    } catch (...) {
      // Out of resources: this time it goes unsaid.
    }
  }
  return true;
}

void TLogThread::WriteRecords(const std::u16string& path, platform::TAppendFile& file,
                              std::string_view bytes, const std::vector<std::size_t>& ends) {
  // What is said and handed on: the records wholly in the file, after the
  // line that says the file is written again (when all of them are) or
  // before the one that says records are dropped (when some are not).
  auto handOn = [&](std::string_view whole, std::size_t count) {
    if (count == ends.size()) WrittenAgain(path);
    HandOn(whole, count);
    if (count < ends.size()) {
      Dropped(path, file.LastError(), ends.size() - count, bytes.size() - whole.size());
    }
  };

  if (file.Reserve(bytes.size())) {
    std::size_t written = 0;
    file.WriteAll(bytes, written);
    const std::size_t count =
        static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), written) - ends.begin());
    handOn(bytes.substr(0, count == 0 ? 0 : ends[count - 1]), count);
    return;
  }

  // No room for all of them: each record that fits goes in whole, so the
  // file never ends inside a record.
  std::string shown;
  std::size_t count = 0;
  std::size_t begin = 0;
  for (const std::size_t end : ends) {
    const std::string_view one = bytes.substr(begin, end - begin);
    begin = end;
    if (!file.Reserve(one.size())) continue;
    std::size_t written = 0;
    if (file.WriteAll(one, written)) {
      shown += one;
      ++count;
    } else if (written > 0) {
      break;  // torn: the next batch ends its line first
    }
  }
  handOn(shown, count);
}

std::string TLogThread::CannotWriteLine(const std::u16string& path, int error) {
  std::u16string reason = error != 0 ? platform::ErrorText(error) : u"";
  // The system's sentence ends inside this line.
  while (!reason.empty() && (reason.back() == u'.' || reason.back() == u' ')) reason.pop_back();
  if (reason.empty()) reason = u"the system did not say why";
  const unsigned ansi = platform::AnsiCodePage();
  return "-- vorlane: cannot write " + platform::FromUtf16(path, ansi) + ": " +
         platform::FromUtf16(reason, ansi) + "; records are dropped until it can be written --\r\n";
}

std::string TLogThread::WrittenAgainLine(const std::u16string& path, std::uint64_t records,
                                         std::uint64_t bytes) {
  return "-- vorlane: " + platform::FromUtf16(path, platform::AnsiCodePage()) +
         " is written again; " + std::to_string(records) + " records (" + std::to_string(bytes) +
         " bytes) were dropped --\r\n";
}

std::string TLogThread::DayFullLine(const std::u16string& path, int megabytes) {
  return "-- vorlane: " + platform::FromUtf16(path, platform::AnsiCodePage()) +
         " has reached its bound of " + std::to_string(megabytes) +
         " MB; records are dropped until the day ends --\r\n";
}

std::string TLogThread::DayDroppedLine(const std::u16string& path, int megabytes,
                                       std::uint64_t records, std::uint64_t bytes) {
  return "-- vorlane: " + platform::FromUtf16(path, platform::AnsiCodePage()) +
         " had reached its bound of " + std::to_string(megabytes) + " MB; " +
         std::to_string(records) + " records (" + std::to_string(bytes) +
         " bytes) were dropped --\r\n";
}

void TLogThread::Dropped(const std::u16string& path, int error, std::size_t records,
                         std::size_t bytes) {
  fDroppedRecords += records;
  fDroppedBytes += bytes;
  if (fDropping) return;  // said already
  fDropping = true;
  try {
    Notice(CannotWriteLine(path, error));
  } catch (...) {
    // Out of resources: this time it goes unsaid.
  }
}

void TLogThread::WrittenAgain(const std::u16string& path) {
  if (!fDropping) return;
  fDropping = false;
  try {
    Notice(WrittenAgainLine(path, fDroppedRecords, fDroppedBytes));
  } catch (...) {
    // Out of resources: this time it goes unsaid.
  }
  fDroppedRecords = fDroppedBytes = 0;
}

void TLogThread::Notice(const std::string& line) {
  for (int i = 0; i < SinkCount(); ++i) {
    try {
      fSinks[i].load()->Notice(line);
    } catch (...) {
      // A sink's failure is the sink's: the others, and the file, go on.
    }
  }
}

void TLogThread::HandOn(std::string_view written, std::size_t count) {
  if (written.empty()) return;
  for (int i = 0; i < SinkCount(); ++i) {
    try {
      fSinks[i].load()->Written(written, count);
    } catch (...) {
      // A sink's failure is the sink's: the others, and the file, go on.
    }
  }
}

void TLogThread::TickSinks(bool all) {
  const Clock::time_point now = Clock::now();
  for (int i = 0; i < SinkCount(); ++i) {
    if (!all && !(fSinkDue[i] && *fSinkDue[i] <= now)) continue;
    try {
      fSinkDue[i] = fSinks[i].load()->Tick(now);
    } catch (...) {
      fSinkDue[i].reset();
    }
  }
}

void InitLog(bool callerWaitsForRoom) {
  // The UI thread must never wait for the writer.
  if (!callerWaitsForRoom) TLogThread::NeverWaitOnThisThread();
  if (gLogThread == nullptr) gLogThread = new TLogThread();
}

std::size_t ConvertedPieceLength(std::string_view text, unsigned codePage) {
  if (text.size() <= kConvertedPieceSize) return text.size();
  const std::size_t whole =
      platform::CompleteCharsLength(text.substr(0, kConvertedPieceSize), codePage);
  // At most 3 bytes are held back, so a cut always gives something.
  return whole > 0 ? whole : kConvertedPieceSize;
}

void WriteLog(const platform::TAnsiView& text, const platform::TDateTime* readAt, bool more) {
  TLogThread* writer = gLogThread;
  if (writer == nullptr) return;  // before start-up there is no log to write to
  const auto queue = [&](std::string_view bytes, bool last) {
    if (readAt != nullptr) {
      writer->Queue(bytes, *readAt, more || !last);
    } else {
      writer->Queue(bytes);
    }
  };
  const unsigned ansi = platform::AnsiCodePage();
  if (text.codePage == ansi || text.bytes.empty()) {
    queue(text.bytes, true);
    return;
  }
  // A conversion may make a piece longer (two bytes of GBK are three of
  // UTF-8): its text is cut again, between characters of the code page it
  // is written in, and each part is queued from the converted text in place.
  const std::string converted =
      platform::FromUtf16(platform::ToUtf16(text.bytes, text.codePage), ansi);
  if (converted.empty()) queue(converted, true);  // a line still ends its read's records
  for (std::string_view rest = converted; !rest.empty();) {
    const std::size_t length = ConvertedPieceLength(rest, ansi);
    queue(rest.substr(0, length), length == rest.size());
    rest.remove_prefix(length);
  }
}

void WriteLog(const platform::TAnsiView& format, const std::vector<std::u16string>& args) {
  const std::u16string pattern = platform::ToUtf16(format.bytes, format.codePage);
  std::u16string formatted;
  formatted.reserve(pattern.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == u'%' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == u's') {
        if (next < args.size()) formatted += args[next];
        ++next;
        ++i;
        continue;
      }
      if (pattern[i + 1] == u'%') {
        formatted += u'%';
        ++i;
        continue;
      }
    }
    formatted += pattern[i];
  }
  const unsigned ansi = platform::AnsiCodePage();
  WriteLog(platform::TAnsiView{platform::FromUtf16(formatted, ansi), ansi});
}
