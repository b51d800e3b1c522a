// The support unit: an ownership guard, a thread-safe list of texts, and the
// log writer with its daily log file.
//
// Ownership guard. MakeSafe ties the life of one object to a reference-
// counted handle (ISafeObject): the object is destroyed when the last handle
// to its guard goes. A routine that opens something keeps the handle in a
// local variable; assigning another handle to that variable destroys the
// previous object at that moment, and leaving the routine destroys the last.
// A guard is created, held and released on one thread.
//
// Log writer. Any thread hands a text to WriteLog; one thread (TLogThread)
// takes the texts in order, appends each as a record — local date and time,
// TAB, the text, CR LF, in the ANSI code page — to the day's file
// "yyyy-mm-dd.txt" in the program's directory, and then delivers the finished
// record to the window gLogWnd with WM_LOGLINE. Without a window (headless)
// the writer can echo the records to standard output instead.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/ui.h"

// ---------------------------------------------------------------------------
// Reference-counted interfaces

struct TGuid {
  std::uint32_t d1;
  std::uint16_t d2;
  std::uint16_t d3;
  std::uint8_t d4[8];
  friend bool operator==(const TGuid&, const TGuid&) = default;
};

// The base of reference-counted interfaces: acquire, release, query.
class IInterface {
 public:
  // Sets `out` to this object as the interface `iid` (acquired) and returns
  // true, or sets it to null and returns false when it has no such interface.
  virtual bool QueryInterface(const TGuid& iid, void** out) = 0;
  virtual std::uint32_t AddRef() = 0;
  // Releases one reference; the object destroys itself when none is left.
  virtual std::uint32_t Release() = 0;

 protected:
  virtual ~IInterface() = default;
};

// A counted reference to an interface, as a variable holds one: copying
// acquires, assigning releases what the variable held before, destruction
// releases.
template <class I>
class TIntf {
 public:
  TIntf() = default;
  // Takes over `taken`, which the caller has already acquired.
  static TIntf Adopt(I* taken) {
    TIntf result;
    result.fPtr = taken;
    return result;
  }
  TIntf(const TIntf& other) : fPtr(other.fPtr) {
    if (fPtr) fPtr->AddRef();
  }
  TIntf(TIntf&& other) noexcept : fPtr(std::exchange(other.fPtr, nullptr)) {}
  TIntf& operator=(TIntf other) noexcept {
    std::swap(fPtr, other.fPtr);
    return *this;  // `other` releases what this variable held
  }
  ~TIntf() {
    if (fPtr) fPtr->Release();
  }
  I* operator->() const { return fPtr; }
  I* get() const { return fPtr; }
  explicit operator bool() const { return fPtr != nullptr; }

 private:
  I* fPtr = nullptr;
};

// ---------------------------------------------------------------------------
// Ownership guard

// An object of any type together with the way to destroy it; null allowed.
class TOwnedObject {
 public:
  TOwnedObject() = default;
  template <class T>
  explicit TOwnedObject(T* object)
      : fObject(object), fDestroy([](void* p) { delete static_cast<T*>(p); }) {}

  void* get() const { return fObject; }
  // Destroys the object (a no-op for null) and leaves this empty.
  void Destroy();

 private:
  void* fObject = nullptr;
  void (*fDestroy)(void*) = nullptr;
};

class ISafeObject;
using TSafeHandle = TIntf<ISafeObject>;

// The guard's interface.
class ISafeObject : public IInterface {
 public:
  // {4D1E5EFE-BE7A-C0DE-11B3-C0326DA03A05}
  static constexpr TGuid IID = {
      0x4D1E5EFE, 0xBE7A, 0xC0DE, {0x11, 0xB3, 0xC0, 0x32, 0x6D, 0xA0, 0x3A, 0x05}};

  // Creates a new, independent guard for `instance`, as the free MakeSafe
  // does; the guard it is called on is not touched.
  virtual TSafeHandle MakeSafe(TOwnedObject instance) = 0;
};

// Implements ISafeObject. Its count starts at 0; the object destroys itself
// when the count returns to 0, and with it the guarded object.
class TSafeObject : public ISafeObject {
 public:
  explicit TSafeObject(TOwnedObject instance) : FInstance(instance) {}

  bool QueryInterface(const TGuid& iid, void** out) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;
  TSafeHandle MakeSafe(TOwnedObject instance) override;

 protected:
  // Takes the guarded object out of FInstance first, then destroys it.
  ~TSafeObject() override;

 private:
  TOwnedObject FInstance;
  std::atomic<std::uint32_t> fRefCount{0};
};

// Guards `instance` (which may be null) and returns the guard's handle; sets
// `obj` to `instance`, so that an object can be created, guarded and used as
// its own type in one step:  auto guard = MakeSafe(new TFoo(...), foo);
TSafeHandle MakeSafe(TOwnedObject instance);
template <class T>
TSafeHandle MakeSafe(T* instance, T*& obj) {
  obj = instance;
  return MakeSafe(TOwnedObject(instance));
}

// ---------------------------------------------------------------------------
// Thread-safe list of texts

// The error of an index outside 0 .. Count-1; what() is
// "List index out of bounds (<index>)".
class EListError : public std::out_of_range {
 public:
  explicit EListError(int index);
};

// An ordered list of UTF-16 texts behind one lock; used as a FIFO queue.
// Unsorted, duplicates and empty texts allowed. Every operation holds the
// lock for the one list operation only, and takes no other lock meanwhile.
// Any thread may call any operation.
class TSafeStrings {
 public:
  TSafeStrings() = default;
  TSafeStrings(const TSafeStrings&) = delete;
  TSafeStrings& operator=(const TSafeStrings&) = delete;

  // Appends `hint` at the end.
  void Push(std::u16string hint);
  // Returns the first entry and removes it; an empty text, changing nothing,
  // when the list is empty. An empty entry and an empty list look alike.
  std::u16string Pop();
  // Inserts `hint` at the front.
  void Insert(std::u16string hint);
  // Removes the entry at `index`; throws EListError, changing nothing, when
  // there is none.
  void Delete(int index);
  // The entry at `Index`; throws EListError when there is none.
  std::u16string GetItem(int Index) const;
  std::u16string Items(int Index) const { return GetItem(Index); }
  int Count() const;

 private:
  std::deque<std::u16string> FList;
  mutable std::mutex FLock;
};

// ---------------------------------------------------------------------------
// Log writer

// The window message that carries one finished log record:
// wParam = the record's length in bytes (without terminator), lParam = the
// address of a private NUL-terminated copy in the ANSI code page, valid only
// while the message is handled. Sent synchronously; the result is ignored.
inline constexpr unsigned WM_LOGLINE = 0x7E7;

// Where and how a log writer writes. The program uses the defaults; tests
// give a folder and a clock of their own.
struct TLogSettings {
  std::u16string directory;                    // ends with a separator; empty = the program's
  std::function<platform::TDateTime()> clock;  // empty = platform::Now
  // Delivery target of finished records; null = gLogWnd.
  const std::atomic<platform::TWindowHandle>* window = nullptr;
  // Bytes of UTF-16 text the queue holds at most before producers wait for
  // room (a single larger text is taken when the queue is empty).
  std::size_t queueLimit = std::size_t{4} << 20;
  // Whether written records are echoed to standard output from the start
  // (see TLogThread::EchoToStandardOutput).
  bool echo = false;
};

// The log writer thread. Records are written in the order their texts were
// queued, one record per text; the file of a record and its stamp come from
// one clock reading. What is queued for one day is written with one open and
// one write of the day's file where it can; the file is opened (or created)
// for appending anew for each such batch and closed after it, so a file that
// another program moved or deleted is created again. A record whose file
// cannot be opened is dropped silently, and the writer goes on; on a disk
// that has no room for a batch, the records that fit are written whole and
// the others dropped. Finished records are delivered to the window after
// their batch has been written, one by one, in order; when echoing, each
// day's batch is then also written to standard output, byte for byte as in
// the file, in one write (an error there is ignored; a record that was
// dropped is not echoed). An idle writer sleeps until a text is queued.
//
// The queue is bounded (TLogSettings::queueLimit): when the writer falls
// behind, a producer waits in Queue until there is room, so nothing is
// dropped and memory stays bounded. A thread that the writer may wait on
// (the window's thread, which handles the deliveries) must never wait there:
// it marks itself with NeverWaitOnThisThread.
class TLogThread : public platform::TThread {
 public:
  explicit TLogThread(TLogSettings settings = {});

  // Queues one UTF-16 text. Returns at once while the queue has room;
  // otherwise waits until the writer has made room, unless the calling
  // thread never waits. Any thread.
  void Queue(std::u16string text);

  // Writes every text queued before the call, waiting at most `timeoutMs`;
  // returns true when all of them have been handled (written or dropped).
  // For the program's end, after deliveries to the window have stopped.
  bool Flush(int timeoutMs);

  // Marks the calling thread, for every log writer, as one that never waits
  // for room in Queue: its texts are always taken at once, beyond the bound
  // if need be. InitLog marks the thread that calls it (the UI thread); each
  // writer marks its own thread, where a delivery handler may run.
  static void NeverWaitOnThisThread();

  // How often a producer has had to wait for room so far.
  std::uint64_t ProducerWaits() const;

  // Turns the echo of written records to standard output on or off, for the
  // batches written from then on; for a program without a window, whose
  // records have no view. While the reader of standard output does not read,
  // the writer waits for it (producers then wait for room as on a slow disk).
  // Any thread.
  void EchoToStandardOutput(bool on);

  TSafeStrings fQueue;

 protected:
  void Execute() override;

 private:
  struct TRecord;
  void WriteBatch(std::vector<std::u16string>& texts, const std::string& separator,
                  std::size_t& given);
  bool WriteDay(const std::u16string& path, const std::string& bytes,
                const std::vector<TRecord>& records);
  void Deliver(const std::string& bytes, const std::vector<TRecord>& records);
  void MadeRoom(std::size_t bytes);

  TLogSettings fSettings;
  std::atomic<bool> fEcho;        // set by any thread, read by the writer
  mutable std::mutex fWakeLock;   // guards the counters below; taken before fQueue's lock
  std::condition_variable fWake;  // the writer waits here for work
  std::condition_variable fRoom;  // producers wait here for room
  std::condition_variable fIdle;  // Flush waits here for the writer
  std::uint64_t fQueued = 0;      // texts queued so far
  std::uint64_t fTaken = 0;       // texts the writer has taken from fQueue so far
  std::uint64_t fHandled = 0;     // texts written or dropped so far
  std::size_t fQueuedBytes = 0;   // bytes of texts queued and not yet written
  std::uint64_t fWaits = 0;       // times a producer has waited for room
};

// The one log writer: created by InitLog before anything else of the program,
// never replaced, never destroyed.
extern TLogThread* gLogThread;

// The window that receives finished records; 0 means none. Set by the main
// window when it is created, read by the writer.
extern std::atomic<platform::TWindowHandle> gLogWnd;

// The start-up step of the support unit: creates gLogThread if there is none,
// and marks the calling thread (the one that becomes the UI thread) as never
// waiting for room in the log's queue.
void InitLog();

// Queues `text` (an ANSI text with its code page) for the log. Bytes in the
// ANSI code page reach the file unchanged, 0 bytes and invalid bytes
// included. Any thread, once InitLog has run.
void WriteLog(const platform::TAnsiText& text);

// Formats `args` into `format` (each "%s" takes the next argument; "%%" is a
// "%"; the arguments are inserted as they are, never read as a format),
// converts the result to the ANSI code page and logs it with WriteLog(text).
void WriteLog(const platform::TAnsiText& format, const std::vector<std::u16string>& args);
