// The log writer.
//
// Shared state. Producers (any thread) and the writer meet in two places:
// fQueue, whose own lock guards the texts, and fWakeLock, which guards the
// counters. A producer takes fWakeLock and, inside it, fQueue's lock for the
// one Push, so texts enter the queue in the order their counts are taken; the
// writer takes each lock on its own. fQueue's lock is always the inner one,
// so the two cannot wait on each other.
//
//   fQueued, fWaits  written by producers; read by the writer and Flush
//   fQueuedBytes     raised by producers, lowered by the writer
//   fTaken           written by the writer; while it differs from fQueued
//                    there is work, and that many Pops will each find a text
//   fHandled         written by the writer, read by Flush
//
// The writer sleeps on fWake while fTaken == fQueued (until a frame has
// passed, when the window is still to be told of records), a producer on
// fRoom while the queue is full, Flush on fIdle.
//
// Nothing after the file waits: the view feed and the echo each take the
// written bytes under a lock of their own, held only to copy them, and the
// window is told with a posted message. So a window that is slow, frozen or
// gone, or an output that nobody reads, never holds up the file nor, through
// the bounded queue, the child.
#include "support/uLog.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/process.h"

TLogThread* gLogThread = nullptr;
std::atomic<platform::TWindowHandle> gLogWnd{0};

namespace {

// "yyyy-mm-dd"
std::string DateText(const platform::TDateTime& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", time.year, time.month, time.day);
  return text;
}

// "yyyy-mm-dd hh:MM:ss" + TAB, with the regional time separator.
std::string StampText(const platform::TDateTime& time, const std::string& separator) {
  char clock[3][16];
  std::snprintf(clock[0], sizeof clock[0], "%02d", time.hour);
  std::snprintf(clock[1], sizeof clock[1], "%02d", time.minute);
  std::snprintf(clock[2], sizeof clock[2], "%02d", time.second);
  return DateText(time) + " " + clock[0] + separator + clock[1] + separator + clock[2] + "\t";
}

// Days since 1970-01-01 of a date of the Gregorian calendar (the usual era
// arithmetic: years of 400 days' cycles, the year counted from March).
long long DayNumber(int year, int month, int day) {
  const long long y = year - (month <= 2 ? 1 : 0);
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yearOfEra = y - era * 400;
  const long long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The day number of a day file's name: exactly "yyyy-mm-dd.txt" with a date
// that exists. False for every other name.
bool DayOfFileName(std::u16string_view name, long long& dayNumber) {
  if (name.size() != 14 || name.substr(10) != u".txt" || name[4] != u'-' || name[7] != u'-') {
    return false;
  }
  auto number = [&](std::size_t from, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (name[i] < u'0' || name[i] > u'9') return false;
      value = value * 10 + (name[i] - u'0');
    }
    return true;
  };
  int year, month, day;
  if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day)) return false;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  dayNumber = DayNumber(year, month, day);
  return true;
}

thread_local bool tNeverWaits = false;

// The most text the writer takes into one batch: large writes, and room made
// for producers well before the queue is empty.
constexpr std::size_t kBatchBytes = std::size_t{1} << 20;

// The most bytes of the lines that say records are dropped that wait for
// standard error.
constexpr std::size_t kNoticeBytes = 64 * 1024;

}  // namespace

// ---------------------------------------------------------------------------
// What the view keeps

std::string_view LastLines(std::string_view bytes, int lines) {
  if (lines <= 0) return bytes.substr(bytes.size());
  std::size_t i = bytes.size();
  // The break at the very end belongs to the last line.
  if (i > 0 && bytes[i - 1] == '\n') --i;
  if (i > 0 && bytes[i - 1] == '\r') --i;
  int breaks = 0;
  while (i > 0) {
    const char c = bytes[i - 1];
    if (c != '\n' && c != '\r') {
      --i;
      continue;
    }
    // A break ends just before i: the lines after it are the last ones.
    if (++breaks == lines) return bytes.substr(i);
    i -= (c == '\n' && i >= 2 && bytes[i - 2] == '\r') ? 2 : 1;  // CR LF is one break
  }
  return bytes;
}

std::string_view TLogFeed::Kept(std::string_view records) const {
  records = LastLines(records, fLines);
  if (records.size() <= fMaxBytes) return records;
  // The lines that begin within the last fMaxBytes bytes; at least the last.
  const std::size_t from = records.find_first_of("\r\n", records.size() - fMaxBytes - 1);
  std::string_view within = records.substr(from == std::string_view::npos ? 0 : from + 1);
  if (!within.empty() && within.front() == '\n') within.remove_prefix(1);  // the LF of a CR LF
  return within.empty() ? LastLines(records, 1) : within;
}

void TLogFeed::Add(std::string_view records) {
  records = Kept(records);
  std::lock_guard<std::mutex> hold(fLock);
  fBytes.append(records);
  const std::size_t kept = Kept(fBytes).size();
  if (kept < fBytes.size()) fBytes.erase(0, fBytes.size() - kept);
}

std::string TLogFeed::Take() {
  std::lock_guard<std::mutex> hold(fLock);
  fTold = false;
  return std::exchange(fBytes, std::string());
}

bool TLogFeed::Tell() {
  std::lock_guard<std::mutex> hold(fLock);
  if (fTold || fBytes.empty()) return false;
  fTold = true;
  return true;
}

// ---------------------------------------------------------------------------
// The echo to standard output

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

// ---------------------------------------------------------------------------
// The writer

TLogThread::TLogThread(TLogSettings settings)
    : fSettings(std::move(settings)), fEcho(fSettings.echo), fKeepDays(fSettings.keepDays) {
  if (fSettings.directory.empty()) fSettings.directory = platform::ProgramDirectory();
  if (!fSettings.clock) fSettings.clock = platform::Now;
  if (!fSettings.open) {
    fSettings.open = [](const std::u16string& path, int& error) {
      return platform::TAppendFile::Open(path, error);
    };
  }
  if (!fSettings.errorOutput) fSettings.errorOutput = platform::WriteStandardError;
  if (!fSettings.remove) fSettings.remove = platform::RemoveFile;
  if (fSettings.window == nullptr) fSettings.window = &gLogWnd;
  fLastTold = std::chrono::steady_clock::now() - fSettings.frame;  // the first post goes at once
  Start();
}

void TLogThread::NeverWaitOnThisThread() { tNeverWaits = true; }

void TLogThread::EchoToStandardOutput(bool on) { fEcho.store(on); }

void TLogThread::KeepDays(int days) { fKeepDays.store(days); }

std::uint64_t TLogThread::ProducerWaits() const {
  std::lock_guard<std::mutex> hold(fWakeLock);
  return fWaits;
}

void TLogThread::Queue(std::string text) {
  const std::size_t size = text.size();
  {
    std::unique_lock<std::mutex> hold(fWakeLock);
    auto room = [&] {
      return fNoWaits || fQueuedBytes == 0 || fQueuedBytes + size <= fSettings.queueLimit;
    };
    if (!tNeverWaits && !room()) {
      ++fWaits;
      fRoom.wait(hold, room);
    }
    fQueue.Push(std::move(text));
    ++fQueued;
    fQueuedBytes += size;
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
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  {
    std::unique_lock<std::mutex> hold(fWakeLock);
    const std::uint64_t target = fQueued;
    if (!fIdle.wait_until(hold, deadline, [&] { return fHandled >= target; })) return false;
  }
  return FlushOutputs(deadline);
}

bool TLogThread::FlushAndStop(int timeoutMs) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  {
    std::unique_lock<std::mutex> hold(fWakeLock);
    const std::uint64_t target = fQueued;
    const bool done =
        fIdle.wait_until(hold, deadline, [&] { return fHandled >= target && !fBusy; });
    fStopped = true;  // from here on the writer takes nothing
    if (!done) return false;
  }
  return FlushOutputs(deadline);
}

bool TLogThread::FlushOutputs(std::chrono::steady_clock::time_point deadline) {
  TLogEcho* echo = fEchoThread.load();
  TLogEcho* notices = fNoticeThread.load();
  const bool echoed = echo == nullptr || echo->Flush(deadline);
  return (notices == nullptr || notices->Flush(deadline)) && echoed;
}

// One finished record inside a day's bytes.
struct TLogThread::TRecord {
  std::size_t begin;
  std::size_t end;
};

void TLogThread::Execute() {
  // A message target's handler that runs on this thread and logs must not
  // wait for room that only this thread can make.
  NeverWaitOnThisThread();
  std::string separator = ":";
  try {
    separator = platform::FromUtf16(platform::TimeSeparator(), platform::AnsiCodePage());
  } catch (...) {
  }
  // Nothing ends the writer: gLogThread must never name a writer that is gone.
  for (;;) {
    try {
      TakeAndWrite(separator);
    } catch (...) {
      // Out of resources: what was in hand is lost; the writer goes on.
    }
  }
}

void TLogThread::TakeAndWrite(const std::string& separator) {
  std::uint64_t ready;
  {
    std::unique_lock<std::mutex> hold(fWakeLock);
    auto work = [&] { return fTaken != fQueued && !fStopped; };
    if (!fTellDue) {
      fWake.wait(hold, work);
    } else if (!fWake.wait_until(hold, fLastTold + fSettings.frame, work)) {
      hold.unlock();
      TellView();  // a frame has passed since the window was last told
      return;
    }
    ready = fQueued - fTaken;
    fBusy = true;
  }

  std::vector<std::string> texts;
  std::uint64_t popped = 0;
  std::size_t taken = 0;  // bytes of the texts taken
  try {
    while (ready > 0 && (texts.empty() || taken < kBatchBytes)) {
      std::string text = fQueue.Pop();
      ++popped;
      --ready;
      taken += text.size();
      texts.push_back(std::move(text));
    }
  } catch (...) {
    // No memory for the batch: the text in hand is lost, the rest is written.
  }
  {
    std::lock_guard<std::mutex> hold(fWakeLock);
    fTaken += popped;
  }
  try {
    WriteBatch(texts, separator);
  } catch (...) {
    // Out of resources: what was not written of this batch is dropped.
  }
  // Whatever happened above, every text taken is done with now.
  {
    std::lock_guard<std::mutex> hold(fWakeLock);
    fQueuedBytes -= std::min(fQueuedBytes, taken);
    fHandled += popped;
    fBusy = false;
  }
  fRoom.notify_all();
  fIdle.notify_all();
}

void TLogThread::WriteBatch(std::vector<std::string>& texts, const std::string& separator) {
  std::string day;              // the records of one day, back to back
  std::string date;             // their date
  platform::TDateTime first{};  // the clock reading of the day's first record
  std::vector<TRecord> records;

  auto finishDay = [&] {
    if (!records.empty()) WriteDay(first, day, records);
    day.clear();
    records.clear();
  };

  for (auto& text : texts) {
    if (text.empty()) continue;  // nothing to write, nothing to show
    // One reading gives both the file's date and the stamp.
    const platform::TDateTime now = fSettings.clock();
    std::string recordDate = DateText(now);
    if (recordDate != date) {
      finishDay();
      date = std::move(recordDate);
      first = now;
    }
    const std::size_t begin = day.size();
    day += StampText(now, separator);
    day += text;
    day += "\r\n";
    records.push_back({begin, day.size()});
    std::string().swap(text);  // its memory is not needed any more
  }
  finishDay();
}

void TLogThread::WriteDay(const platform::TDateTime& day, const std::string& bytes,
                          const std::vector<TRecord>& records) {
  const std::u16string path =
      fSettings.directory + platform::ToUtf16(DateText(day), platform::kCodePageUtf8) + u".txt";
  platform::TAppendFile* file = nullptr;
  int error = 0;
  TSafeHandle guard = MakeSafe(fSettings.open(path, error).release(), file);
  if (file == nullptr) {  // dropped: nothing was written, nothing goes on
    Dropped(path, error, records.size(), bytes.size());
    return;
  }

  // A new day's file: the days past keeping go, before the records are
  // written, so that on a full disk their room is there for them.
  const int keepDays = fKeepDays.load();
  if (file->Created() && keepDays > 0) {
    DeleteDaysBefore(DayNumber(day.year, day.month, day.day) - (keepDays - 1));
  }

  // The file ends inside a record (torn by a crash, a cut-off write, another
  // writer, or this writer's own write that failed part-way): that line is
  // ended first, so that no record of this batch continues it. Until that
  // succeeds nothing more is written there; the next batch, which opens the
  // file anew, finds it still so and tries again.
  if (file->EndsInsideLine()) {
    if (!file->Reserve(2) || !file->WriteAll("\r\n")) {
      Dropped(path, file->LastError(), records.size(), bytes.size());
      return;
    }
  }

  // What is said and handed on: the records wholly in the file, after the
  // line that says the file is written again (when all of them are) or
  // before the one that says records are dropped (when some are not).
  auto handOn = [&](std::string_view whole, std::size_t count) {
    if (count == records.size()) WrittenAgain(path);
    HandOn(whole, count);
    if (count < records.size()) {
      Dropped(path, file->LastError(), records.size() - count, bytes.size() - whole.size());
    }
  };

  if (file->Reserve(bytes.size())) {
    std::size_t written = 0;
    file->WriteAll(bytes, written);
    std::size_t whole = 0, count = 0;
    for (const auto& record : records) {
      if (record.end > written) break;
      whole = record.end;
      ++count;
    }
    handOn(std::string_view(bytes).substr(0, whole), count);
    return;
  }

  // No room for all of them: each record that fits goes in whole, so the
  // file never ends inside a record.
  std::string shown;
  std::size_t count = 0;
  for (const auto& record : records) {
    const std::string_view one(bytes.data() + record.begin, record.end - record.begin);
    if (!file->Reserve(one.size())) continue;
    std::size_t written = 0;
    if (file->WriteAll(one, written)) {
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
  if (fSettings.window->load() != 0) {
    fView.Add(line);
    TellView();
  }
  if (fEcho.load()) {
    if (TLogEcho* notices = NoticeOutput()) notices->Add(line, 1);
  }
}

void TLogThread::DeleteDaysBefore(long long firstKept) {
  try {
    for (const std::u16string& name : platform::ListFiles(fSettings.directory)) {
      long long dayNumber = 0;
      // A file that cannot be deleted stays; the others go all the same.
      if (DayOfFileName(name, dayNumber) && dayNumber < firstKept) {
        fSettings.remove(fSettings.directory + name);
      }
    }
  } catch (...) {
    // Out of resources: the files not deleted now wait for the next new day.
  }
}

void TLogThread::HandOn(std::string_view written, std::size_t count) {
  if (written.empty()) return;
  if (fSettings.window->load() != 0) {
    fView.Add(written);
    TellView();
  }
  if (fEcho.load()) {
    if (TLogEcho* echo = Echo()) echo->Add(written, count);
  }
}

void TLogThread::TellView() {
  const auto now = std::chrono::steady_clock::now();
  if (now - fLastTold < fSettings.frame) {
    fTellDue = true;  // the writer tells it when the frame is over
    return;
  }
  fTellDue = false;
  if (!fView.Tell()) return;  // told already, and not taken since
  fLastTold = now;
  const platform::TWindowHandle window = fSettings.window->load();
  if (window == 0 || !platform::PostWindowMessage(window, WM_LOGFEED, 0, 0)) {
    fView.Take();  // no window to show them any more
  }
}

TLogEcho* TLogThread::Echo() {
  return StartOutput(fEchoThread, fSettings.echoLimit, fSettings.output, TLogEcho::kNotReadInTime);
}

TLogEcho* TLogThread::NoticeOutput() {
  // Its lines are few: one for each change between dropping and writing.
  return StartOutput(fNoticeThread, kNoticeBytes, fSettings.errorOutput,
                     "standard error was not read in time");
}

TLogEcho* TLogThread::StartOutput(std::atomic<TLogEcho*>& output, std::size_t limit,
                                  const std::function<bool(std::string_view)>& write,
                                  std::string_view why) {
  if (TLogEcho* started = output.load()) return started;
  std::lock_guard<std::mutex> hold(fEchoStart);
  TLogEcho* started = output.load();
  if (started == nullptr) {
    try {
      started = new TLogEcho(limit, write, why);  // never destroyed, as the writer
    } catch (...) {
      return nullptr;  // no thread to be had: nothing goes out this time
    }
    output.store(started);
  }
  return started;
}

void InitLog(bool callerWaitsForRoom) {
  // The UI thread must never wait for the writer.
  if (!callerWaitsForRoom) TLogThread::NeverWaitOnThisThread();
  if (gLogThread == nullptr) gLogThread = new TLogThread();
}

void WriteLog(const platform::TAnsiText& text) {
  TLogThread* writer = gLogThread;
  if (writer == nullptr) return;  // before start-up there is no log to write to
  const unsigned ansi = platform::AnsiCodePage();
  if (text.codePage == ansi) {
    writer->Queue(text.bytes);
  } else {
    writer->Queue(platform::FromUtf16(platform::ToUtf16(text.bytes, text.codePage), ansi));
  }
}

void WriteLog(const platform::TAnsiText& format, const std::vector<std::u16string>& args) {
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
  WriteLog(platform::TAnsiText{platform::FromUtf16(formatted, ansi), ansi});
}
