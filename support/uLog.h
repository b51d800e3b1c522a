// The log writer.
//
// Any thread hands a text to WriteLog; one thread (TLogThread) takes the
// texts in order and appends each as a record — local date and time, TAB, the
// text, CR LF, in the ANSI code page — to the day's file "yyyy-mm-dd.txt" in
// the program's directory. The way of a record is one way: the writer waits
// for nothing but the day's file. What reached the file then goes to the
// sinks registered with the writer (ILogSink: the window's view feed, the
// echo to standard output), which take it without making the writer wait.
// The writer itself knows nothing of windows or terminals.
//
// The files: uLogDays (names, stamps, retention), uLogSink (what reads the
// written records), uLogEcho (standard output); the view's feed and its
// policy live next to the window, in app/.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "support/uLogDays.h"
#include "support/uLogSink.h"

// Where and how a log writer writes. The program uses the defaults; tests
// give a folder, a clock and a file opener of their own.
struct TLogSettings {
  std::u16string directory;                    // ends with a separator; empty = the program's
  std::function<platform::TDateTime()> clock;  // empty = platform::Now
  // Opens a day's file for appending, or gives null and the system's error
  // code of why; empty = platform::TAppendFile::Open.
  std::function<std::unique_ptr<platform::TAppendFile>(const std::u16string&, int& error)> open;
  // Deletes a day's file that is past keeping; empty = platform::RemoveFile.
  std::function<bool(const std::u16string&)> remove;
  // The days whose files are kept (see TLogThread::KeepDays); 0 = all.
  int keepDays = 0;
  // The bound of a day's file in MiB (see TLogThread::MaxDayMB); 0 = none.
  int maxDayMB = 0;
  // Bytes of text the queue holds at most before producers wait for room (a
  // single larger text is taken when the queue is empty).
  std::size_t queueLimit = std::size_t{2} << 20;
};

// The log writer thread. Records are written in the order their texts were
// queued, one record per text; the file of a record and its stamp come from
// one clock reading, or from the time the text came with (a line stamped
// when it was read). What is queued for one day is written with one open and
// one write of the day's file where it can (a batch: at most about 256 KiB of
// texts; one that has just begun is let grow for a few milliseconds, so
// that a flood is written in large batches, unless a Flush waits); the file is opened (or created) for appending anew for each batch
// and closed after it, so a file that another program moved or deleted is
// created again. A record whose file cannot be opened is dropped (and that
// is said, see below), and the writer goes on; on a disk that has no room
// for a batch, the records that fit are written whole and the others
// dropped. A day's file is trusted only as it is on disk: where it ends
// inside a line when it is opened (a record torn by a crash, a cut-off
// write, another writer, or a write of this writer's that failed part-way),
// CR LF is written before the batch's first record; where that fails, the
// batch is dropped and nothing more is written there until a later batch's
// CR LF succeeds. An idle writer sleeps until a text is queued or a sink
// asked for its time.
//
// A text's bytes are copied once on their way to the file: into the queue,
// where its record is assembled around it (the stamp filled in when it is
// written); the queue's buffers are reused from batch to batch.
//
// Only what reached the file goes on, to every sink, in the order written.
//
// Dropping records is said, once for each time it begins and once when it
// ends: at the first record dropped (its file could not be opened or
// created, a write of it failed, or the disk had no room for it) a line
// with the file's name and the system's reason (see CannotWriteLine), and at
// the next batch whose records are all written a line that says how many
// were dropped meanwhile (see WrittenAgainLine), before that batch's
// records. These lines go to the sinks (ILogSink::Notice), not to the file,
// which could not have them.
//
// The queue is bounded (TLogSettings::queueLimit): when the writer falls
// behind the disk, a producer waits in Queue until there is room, so nothing
// is dropped and memory stays bounded. The window's thread must never wait
// there: it marks itself with NeverWaitOnThisThread.
//
// The writer never ends while the program runs: whatever fails inside it
// costs at most the batch in hand, and nothing can end it from outside. It is
// a thread privately, so that no Terminate is to be had through it or through
// its base (gLogThread must never name a writer that is gone), and it never
// frees itself. FlushAndStop only holds it still for the process's end.
class TLogThread : private platform::TThread {
 public:
  // The most sinks a writer feeds.
  static constexpr int kMaxSinks = 4;

  explicit TLogThread(TLogSettings settings = {});

  // Queues one text in the ANSI code page (an empty one is no record).
  // Returns at once while the queue has room; otherwise waits until the
  // writer has made room, unless the calling thread never waits. Any thread.
  void Queue(std::string_view text);
  // As Queue, for a text stamped with `at` (the time it was read), which
  // also gives its day's file; such a text is a record even when empty (an
  // empty line).
  void Queue(std::string_view text, const platform::TDateTime& at);
  // As that, gathered per calling thread while `more` (more records of the
  // same read follow at once) and queued together, under one lock, with
  // the record whose `more` is false. A thread gathers for one writer at a
  // time.
  void Queue(std::string_view text, const platform::TDateTime& at, bool more);

  // Feeds `sink`, from the next batch on, with every record written and
  // every line about the log. For start-up; the sink must outlive the
  // writer (it is never removed). False, without effect, beyond kMaxSinks.
  // Any thread.
  bool AddSink(ILogSink& sink);

  // Makes the writer call every sink's Tick soon, without waiting for it.
  // Any thread.
  void WakeSinks();

  // Writes every text queued before the call and lets the sinks get it out
  // (ILogSink::Flush), waiting at most `timeoutMs`; true when all of it has
  // been handled (written or dropped, and gone out). For the program's end.
  bool Flush(int timeoutMs);

  // As Flush, then writes nothing more, so that the program's end, which
  // follows, never cuts a record short: a batch begun meanwhile is waited
  // for too (within the same bound), and later texts stay queued.
  bool FlushAndStop(int timeoutMs);

  // From now on no producer waits for room: one that waits goes on at once,
  // and later texts are taken beyond the bound. For the program's end, whose
  // runner hands its last pieces on within the close's bound, whatever the
  // disk does meanwhile. Any thread.
  void StopWaitingForRoom();

  // Marks the calling thread, for every log writer, as one that never waits
  // for room in Queue: its texts are always taken at once, beyond the bound
  // if need be. InitLog marks the thread that calls it (the UI thread); each
  // writer marks its own thread, where a sink or a message target's handler
  // may log.
  static void NeverWaitOnThisThread();

  // How often a producer has had to wait for room so far.
  std::uint64_t ProducerWaits() const;

  // The texts queued and not yet taken by the writer.
  std::size_t Waiting() const;

  // Keeps the day files of the last `days` days, the day of the record
  // included: when a record creates its day's file (it did not exist), every
  // day file of the folder dated `days` or more days before that record's
  // date is deleted. A day file is a regular file whose whole name is a
  // valid date "yyyy-mm-dd" + ".txt"; nothing else is touched (no other
  // name, no folder, no link nor what it names), files dated after the
  // record's date are kept, and a file that cannot be deleted stays. 0 or
  // less keeps every file (the default). Any thread; applies from the next
  // file created on.
  void KeepDays(int days);

  // The folder of the day's files (ending with a separator) and the clock
  // that dates them: for what goes beside them (the table of runs). Any
  // thread.
  const std::u16string& Directory() const { return fSettings.directory; }
  platform::TDateTime Now() const { return fSettings.clock(); }

  // Bounds each day's file to `megabytes` MiB (1 MiB = 1048576 bytes); 0 or
  // less: no bound (the default). The bound is judged from the file's size
  // on disk when a batch is written, so other writers of the same file (a
  // drainer) count too. A record that would take the file past the bound is
  // dropped, and with it the rest of that day's records; in its place one
  // record (DayFullLine), which always has room when the bound is crossed
  // within one of this writer's batches (else it goes to the sinks only,
  // ILogSink::Notice), so the file never exceeds the bound. The first record
  // of the next day's file says how many records, of how many bytes, were
  // dropped (DayDroppedLine). Any thread; applies from the next batch on.
  void MaxDayMB(int megabytes);

  // The line that says records are dropped from now on: the day's file
  // `path` cannot be written, for the system's reason `error` (0: not
  // known), in the ANSI code page, ending with CR LF:
  //   -- vorlane: cannot write <path>: <reason>; records are dropped until it can be written --
  static std::string CannotWriteLine(const std::u16string& path, int error);
  // The line that says `path` is written again after `records` records of
  // `bytes` bytes were dropped:
  //   -- vorlane: <path> is written again; <records> records (<bytes> bytes) were dropped --
  static std::string WrittenAgainLine(const std::u16string& path, std::uint64_t records,
                                      std::uint64_t bytes);
  // The text of the record that says the day's file `path` has reached its
  // bound of `megabytes` MiB, ending with CR LF:
  //   -- vorlane: <path> has reached its bound of <megabytes> MB; records are dropped until the day ends --
  static std::string DayFullLine(const std::u16string& path, int megabytes);
  // The text of the next day's first record, after `records` records of
  // `bytes` bytes (as they would have stood in the file) were dropped:
  //   -- vorlane: <path> had reached its bound of <megabytes> MB; <records> records (<bytes> bytes) were dropped --
  static std::string DayDroppedLine(const std::u16string& path, int megabytes,
                                    std::uint64_t records, std::uint64_t bytes);

 private:
  // Queued records, back to back, each with room for its stamp.
  struct TBlock {
    std::string bytes;
    std::vector<std::size_t> ends;  // where each record ends in bytes
    // The records' own stamps where any has one (a year of 0: stamped when
    // written); empty while none has.
    std::vector<platform::TDateTime> times;
    std::size_t textBytes = 0;      // the texts' own bytes, as the bound counts them
  };

  void Execute() override;
  void Add(std::string_view text, const platform::TDateTime* at);
  // Appends one record (room for its stamp, the text, CR LF) to `block`,
  // all of it or, on an error, nothing.
  static void AppendRecord(TBlock& block, std::size_t room, std::string_view text,
                           const platform::TDateTime* at);
  // Queues `records` records of `size` bytes of text, which `append` adds to
  // the queue's last block under the lock, once there is room.
  template <class TAppend>
  void Put(std::size_t size, std::size_t records, TAppend&& append);
  std::unique_ptr<TBlock> NextBlock();
  void Done(std::unique_ptr<TBlock> block, std::size_t records);
  void WriteBlock(TBlock& block);
  void WriteDay(const platform::TDateTime& day, std::string_view bytes,
                const std::vector<std::size_t>& ends);
  bool BoundDay(const std::u16string& path, long long dayNumber, std::uint64_t size,
                std::string_view bytes, const std::vector<std::size_t>& ends);
  void WriteRecords(const std::u16string& path, platform::TAppendFile& file, std::string_view bytes,
                    const std::vector<std::size_t>& ends);
  bool FlushUntil(std::chrono::steady_clock::time_point deadline, bool stop);
  void HandOn(std::string_view written, std::size_t count);
  void Dropped(const std::u16string& path, int error, std::size_t records, std::size_t bytes);
  void WrittenAgain(const std::u16string& path);
  void Notice(const std::string& line);
  void TickSinks(bool all);
  int SinkCount() const { return fSinkCount.load(std::memory_order_acquire); }

  TLogSettings fSettings;
  std::atomic<int> fKeepDays;  // set by any thread, read by the writer
  std::atomic<int> fMaxDayMB;  // likewise

  // Shared: guarded by fWakeLock.
  mutable std::mutex fWakeLock;
  std::condition_variable fWake;  // the writer waits here for work
  std::condition_variable fRoom;  // producers wait here for room
  std::condition_variable fIdle;  // Flush waits here for the writer
  std::deque<std::unique_ptr<TBlock>> fQueue;  // filled at the back, written from the front
  std::vector<std::unique_ptr<TBlock>> fSpare;  // written blocks, for reuse
  std::uint64_t fQueued = 0;      // texts queued so far
  std::uint64_t fTaken = 0;       // texts the writer has taken from fQueue so far
  std::uint64_t fHandled = 0;     // texts written or dropped so far
  std::size_t fQueuedBytes = 0;   // bytes of texts queued and not yet written
  std::uint64_t fWaits = 0;       // times a producer has waited for room
  bool fBusy = false;             // the writer has a block in hand
  bool fStopped = false;          // FlushAndStop: the writer takes nothing more
  bool fNoWaits = false;          // StopWaitingForRoom: producers never wait
  bool fSinksWoken = false;       // WakeSinks: every sink's Tick is due
  int fFlushes = 0;               // Flush calls waiting now

  // Added under fWakeLock, read by the writer and Flush without it.
  std::array<std::atomic<ILogSink*>, kMaxSinks> fSinks{};
  std::atomic<int> fSinkCount{0};

  // The writer's own.
  TStampFormat fStamps;
  std::array<std::optional<ILogSink::TClock::time_point>, kMaxSinks> fSinkDue{};
  std::vector<std::size_t> fDayEnds;  // the records of the day in hand
  bool fDropping = false;             // records are dropped since the last line that said so
  std::uint64_t fDroppedRecords = 0;  // and these many of these bytes since then
  std::uint64_t fDroppedBytes = 0;
  // A day whose file reached its bound, and what of it was dropped since.
  struct TDayBound {
    long long day = -1;  // its day number; -1: none
    std::u16string path;
    int megabytes = 0;
    std::uint64_t records = 0;
    std::uint64_t bytes = 0;
  };
  TDayBound fFullDay;    // the day in hand: the rest of its records go
  TDayBound fEndedDay;   // a full day that has ended: said in the next day's first record
  std::string fBounded;  // a batch as BoundDay gives it, with its ends
  std::vector<std::size_t> fBoundedEnds;
};

// The one log writer: created by InitLog before anything else of the program,
// never replaced, never destroyed.
extern TLogThread* gLogThread;

// The start-up step of the log: creates gLogThread if there is none, and
// marks the calling thread (the one that becomes the UI thread) as never
// waiting for room in the log's queue, unless `callerWaitsForRoom` (a
// drainer, whose capture runs on that thread and must be held by the disk's
// pace, so that its memory stays bounded).
void InitLog(bool callerWaitsForRoom = false);

// The most bytes of a record made from a text that WriteLog converted: the
// size of the runner's pieces (kChunkSize), which a conversion may grow.
inline constexpr std::size_t kConvertedPieceSize = 2400;

// How many bytes of `text` (converted, in `codePage`) its next record takes:
// all of it up to kConvertedPieceSize bytes; beyond, the most that fit
// without cutting a character of `codePage` in two (as CompleteCharsLength
// judges, so bytes that begin no character are never held back), and never
// none. Any thread.
std::size_t ConvertedPieceLength(std::string_view text, unsigned codePage);

// Queues `text` (a byte text with its code page) for the log. Bytes in the
// ANSI code page are queued as they are, one record, so they reach the file
// unchanged, 0 bytes and invalid bytes included; a text in another code page
// is converted to the ANSI code page and queued as one record or, where the
// conversion made it longer than kConvertedPieceSize bytes, as several, cut
// by ConvertedPieceLength. With `readAt`, each record is stamped with it and
// an empty text is a record too (an empty line). Any thread, once InitLog
// has run.
// With `more` (and `readAt`), more records of the same read follow at once
// from this thread: they are queued together with the next one without.
void WriteLog(const platform::TAnsiView& text, const platform::TDateTime* readAt = nullptr,
              bool more = false);

// Formats `args` into `format` (each "%s" takes the next argument; "%%" is a
// "%"; the arguments are inserted as they are, never read as a format),
// converts the result to the ANSI code page and logs it with WriteLog(text).
void WriteLog(const platform::TAnsiView& format, const std::vector<std::u16string>& args);
