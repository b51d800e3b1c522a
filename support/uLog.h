// The log writer and what it feeds.
//
// Any thread hands a text to WriteLog; one thread (TLogThread) takes the
// texts in order and appends each as a record — local date and time, TAB, the
// text, CR LF, in the ANSI code page — to the day's file "yyyy-mm-dd.txt" in
// the program's directory. The way of a record is one way: the writer waits
// for nothing but the day's file. What reached the file then goes on, without
// the writer waiting for anyone, to
//   - the view: a feed (TLogFeed) that keeps only what the view will show,
//     and a posted WM_LOGFEED that tells the window, at most about once per
//     frame, that records are waiting there;
//   - standard output, when echoing (a program without a window): a thread of
//     its own (TLogEcho) writes what the writer handed it; when nobody reads
//     and it falls far behind, it skips records and says so.
// When records start to be dropped because the day's file cannot be opened,
// created or written, one line says so, with the system's reason, and one
// more once the file is written again: in the view (a line of its own, not
// in the file, which could not have it) and, when echoing, on standard
// error.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/ui.h"
#include "support/uSafeObj.h"

// Posted to the log's window when records wait in the writer's view feed and
// the window has not been told since it last took them. No parameters: the
// window takes the records from the feed (TLogThread::View).
inline constexpr unsigned WM_LOGFEED = 0x7E8;

// The lines the view keeps: the last 500 lines of the log.
inline constexpr int kLogViewLines = 500;

// The most bytes one update of the view takes.
inline constexpr std::size_t kLogViewUpdateBytes = 64 * 1024;

// The records written for the view and not yet taken by it. Only the last
// `lines` lines are kept (a line ends at CR LF, CR or LF), since the view
// shows no more: what waits for the view never exceeds what it would show.
// And only whole lines within the last `bytes` bytes (the newest line kept
// whole however long): one update of the view then costs little also in a
// flood of long lines, where a view could not be read anyway.
// The writer adds; the window's thread takes. Any thread.
class TLogFeed {
 public:
  TLogFeed(int lines, std::size_t bytes) : fLines(lines), fMaxBytes(bytes) {}

  // Adds whole records, as they were written.
  void Add(std::string_view records);

  // Takes what waits (the oldest lines beyond the bound already let go), and
  // lets the next Tell succeed again.
  std::string Take();

  // True once after records were added and the reader was not told of them
  // since it last took: the caller then tells it.
  bool Tell();

 private:
  std::string_view Kept(std::string_view records) const;

  const int fLines;
  const std::size_t fMaxBytes;
  std::mutex fLock;
  std::string fBytes;
  bool fTold = false;
};

// The suffix of `bytes` that holds its last `lines` lines (a line ends at
// CR LF, CR or LF; an unended rest counts as a line).
std::string_view LastLines(std::string_view bytes, int lines);

// Echoes written records to standard output on a thread of its own, so that a
// reader that does not read never holds up the writer (and, as a second
// instance, the lines that say records are dropped to standard error). What waits for the
// reader is bounded: records that would make more than `limit` bytes wait
// (more only for one batch that comes when nothing waits) are skipped, and
// once there is room again one line says how many were skipped before the
// records go on.
class TLogEcho : public platform::TThread {
 public:
  // What the skip line of standard output's echo says of the skipped records.
  static constexpr std::string_view kNotReadInTime =
      "standard output was not read in time; the day's file has them";

  // `write` writes all of its bytes to the output, blocking while the reader
  // does not read (empty: platform::WriteStandardOutput); `why` is what the
  // skip line says of the records skipped there.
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

 protected:
  void Execute() override;

 private:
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
  // The window told of records for the view; null = gLogWnd.
  const std::atomic<platform::TWindowHandle>* window = nullptr;
  // Bytes of text the queue holds at most before producers wait for room (a
  // single larger text is taken when the queue is empty).
  std::size_t queueLimit = std::size_t{4} << 20;
  // Bytes that wait for standard output at most before records are skipped there.
  std::size_t echoLimit = std::size_t{4} << 20;
  // The shortest time between two WM_LOGFEED posts: about one frame.
  std::chrono::milliseconds frame{16};
  // Whether written records are echoed to standard output from the start
  // (see TLogThread::EchoToStandardOutput).
  bool echo = false;
  // Writes the echo of the records; empty = platform::WriteStandardOutput.
  std::function<bool(std::string_view)> output;
  // Writes the lines that say records are dropped, when echoing; empty =
  // platform::WriteStandardError. On a thread of its own, as the echo.
  std::function<bool(std::string_view)> errorOutput;
};

// The log writer thread. Records are written in the order their texts were
// queued, one record per text; the file of a record and its stamp come from
// one clock reading. What is queued for one day is written with one open and
// one write of the day's file where it can; the file is opened (or created)
// for appending anew for each such batch and closed after it, so a file that
// another program moved or deleted is created again. A record whose file
// cannot be opened is dropped (and that is said, see below), and the writer
// goes on; on a disk that has no room for a batch, the records that fit are
// written whole and the others dropped. A day's file is trusted only as it is on disk: where it
// ends inside a line when it is opened (a record torn by a crash, a cut-off
// write, another writer, or a write of this writer's that failed part-way),
// CR LF is written before the batch's first record; where that fails, the
// batch is dropped and nothing more is written there until a later batch's
// CR LF succeeds. An idle writer sleeps until a text is queued.
//
// Only what reached the file goes on: to the view feed (while a window is
// set) and, when echoing, to standard output, both without waiting.
//
// Dropping records is said, once for each time it begins and once when it
// ends: at the first record dropped (its file could not be opened or
// created, a write of it failed, or the disk had no room for it) a line
// with the file's name and the system's reason (see CannotWriteLine), and at
// the next batch whose records are all written a line that says how many
// were dropped meanwhile (see WrittenAgainLine), before that batch's
// records. These lines go where the records go, except the file: to the view
// feed while a window is set, and, when echoing, to standard error (not
// standard output, whose bytes are the file's), without waiting.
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
  explicit TLogThread(TLogSettings settings = {});

  // Queues one text in the ANSI code page. Returns at once while the queue
  // has room; otherwise waits until the writer has made room, unless the
  // calling thread never waits. Any thread.
  void Queue(std::string text);

  // Writes every text queued before the call, and echoes it when echoing,
  // waiting at most `timeoutMs`; returns true when all of it has been handled
  // (written or dropped, and echoed). For the program's end.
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
  // writer marks its own thread, where a message target's handler may run.
  static void NeverWaitOnThisThread();

  // How often a producer has had to wait for room so far.
  std::uint64_t ProducerWaits() const;

  // Turns the echo of written records to standard output on or off, for the
  // batches written from then on; for a program without a window, whose
  // records have no view. Any thread.
  void EchoToStandardOutput(bool on);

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

  // The records written for the window's view; its WM_LOGFEED handler takes them.
  TLogFeed& View() { return fView; }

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

  TSafeStrings fQueue;

 protected:
  void Execute() override;

 private:
  struct TRecord;
  void TakeAndWrite(const std::string& separator);
  void WriteBatch(std::vector<std::string>& texts, const std::string& separator);
  void WriteDay(const platform::TDateTime& day, const std::string& bytes,
                const std::vector<TRecord>& records);
  void DeleteDaysBefore(long long firstKept);
  void HandOn(std::string_view written, std::size_t count);
  void Dropped(const std::u16string& path, int error, std::size_t records, std::size_t bytes);
  void WrittenAgain(const std::u16string& path);
  void Notice(const std::string& line);
  void TellView();
  void MadeRoom(std::size_t bytes);
  TLogEcho* Echo();
  TLogEcho* NoticeOutput();
  TLogEcho* StartOutput(std::atomic<TLogEcho*>& output, std::size_t limit,
                        const std::function<bool(std::string_view)>& write, std::string_view why);
  bool FlushOutputs(std::chrono::steady_clock::time_point deadline);

  TLogSettings fSettings;
  TLogFeed fView{kLogViewLines, kLogViewUpdateBytes};
  std::atomic<bool> fEcho;                      // set by any thread, read by the writer
  std::atomic<int> fKeepDays;                   // set by any thread, read by the writer
  std::atomic<TLogEcho*> fEchoThread{nullptr};  // created by the writer, never destroyed
  std::atomic<TLogEcho*> fNoticeThread{nullptr};  // created by the writer, never destroyed
  std::mutex fEchoStart;          // one creation each of fEchoThread and fNoticeThread
  mutable std::mutex fWakeLock;   // guards the counters below; taken before fQueue's lock
  std::condition_variable fWake;  // the writer waits here for work
  std::condition_variable fRoom;  // producers wait here for room
  std::condition_variable fIdle;  // Flush waits here for the writer
  std::uint64_t fQueued = 0;      // texts queued so far
  std::uint64_t fTaken = 0;       // texts the writer has taken from fQueue so far
  std::uint64_t fHandled = 0;     // texts written or dropped so far
  std::size_t fQueuedBytes = 0;   // bytes of texts queued and not yet written
  std::uint64_t fWaits = 0;       // times a producer has waited for room
  bool fBusy = false;             // the writer has texts in hand (set and read under fWakeLock)
  bool fStopped = false;          // FlushAndStop: the writer takes nothing more
  bool fNoWaits = false;          // StopWaitingForRoom: producers never wait

  // The writer's own.
  std::chrono::steady_clock::time_point fLastTold{};
  bool fTellDue = false;  // records wait in the feed, and the window is to be told
  bool fDropping = false;             // records are dropped since the last line that said so
  std::uint64_t fDroppedRecords = 0;  // and these many of these bytes since then
  std::uint64_t fDroppedBytes = 0;
};

// The one log writer: created by InitLog before anything else of the program,
// never replaced, never destroyed.
extern TLogThread* gLogThread;

// The window that is told of records for its view; 0 means none. Set by the
// main window when it is created, cleared at the program's end.
extern std::atomic<platform::TWindowHandle> gLogWnd;

// The start-up step of the log: creates gLogThread if there is none, and
// marks the calling thread (the one that becomes the UI thread) as never
// waiting for room in the log's queue, unless `callerWaitsForRoom` (a
// drainer, whose capture runs on that thread and must be held by the disk's
// pace, so that its memory stays bounded).
void InitLog(bool callerWaitsForRoom = false);

// Queues `text` (a byte text with its code page) for the log. Bytes in the
// ANSI code page are queued as they are, so they reach the file unchanged, 0
// bytes and invalid bytes included; a text in another code page is converted
// to the ANSI code page. Any thread, once InitLog has run.
void WriteLog(const platform::TAnsiText& text);

// Formats `args` into `format` (each "%s" takes the next argument; "%%" is a
// "%"; the arguments are inserted as they are, never read as a format),
// converts the result to the ANSI code page and logs it with WriteLog(text).
void WriteLog(const platform::TAnsiText& format, const std::vector<std::u16string>& args);
