// The support unit.
//
// The log writer's shared state. Producers (any thread) and the writer meet
// in two places: fQueue, whose own lock guards the texts, and fWakeLock,
// which guards the counters. A producer takes fWakeLock and, inside it,
// fQueue's lock for the one Push, so texts enter the queue in the order their
// counts are taken; the writer takes each lock on its own. fQueue's lock is
// always the inner one, so the two cannot wait on each other.
//
//   fQueued, fWaits  written by producers; read by the writer and Flush
//   fQueuedBytes     raised by producers, lowered by the writer
//   fTaken           written by the writer; while it differs from fQueued
//                    there is work, and that many Pops will each find a text
//   fHandled         written by the writer, read by Flush
//
// The writer sleeps on fWake while fTaken == fQueued, a producer on fRoom
// while the queue is full, Flush on fIdle.
//
// Why room is made when a batch is in the file, before its deliveries and its
// echo: a producer waiting for room then waits for the disk only, never for
// the window or the reader of standard output; and while the window's thread
// handles a delivery, the batch in hand is all the writer holds besides the
// bounded queue.
#include "support/uSafeObj.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/files.h"

// ---------------------------------------------------------------------------
// Ownership guard

namespace {

// The identity of the base interface, which every interface also answers to.
constexpr TGuid kIInterfaceIID = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

}  // namespace

void TOwnedObject::Destroy() {
  void* object = std::exchange(fObject, nullptr);
  auto destroy = std::exchange(fDestroy, nullptr);
  if (object != nullptr && destroy != nullptr) destroy(object);
}

bool TSafeObject::QueryInterface(const TGuid& iid, void** out) {
  if (iid == ISafeObject::IID || iid == kIInterfaceIID) {
    AddRef();
    *out = static_cast<ISafeObject*>(this);
    return true;
  }
  *out = nullptr;
  return false;
}

std::uint32_t TSafeObject::AddRef() { return fRefCount.fetch_add(1) + 1; }

std::uint32_t TSafeObject::Release() {
  std::uint32_t left = fRefCount.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

TSafeHandle TSafeObject::MakeSafe(TOwnedObject instance) { return ::MakeSafe(instance); }

TSafeObject::~TSafeObject() {
  // The field is cleared before the object goes, so that nothing reached
  // from the object's destruction sees a guard that still holds it.
  TOwnedObject instance = std::exchange(FInstance, TOwnedObject());
  instance.Destroy();
}

TSafeHandle MakeSafe(TOwnedObject instance) {
  auto* guard = new TSafeObject(instance);
  guard->AddRef();
  return TSafeHandle::Adopt(guard);
}

// ---------------------------------------------------------------------------
// Thread-safe list of texts

EListError::EListError(int index)
    : std::out_of_range("List index out of bounds (" + std::to_string(index) + ")") {}

void TSafeStrings::Push(std::u16string hint) {
  std::lock_guard<std::mutex> hold(FLock);
  FList.push_back(std::move(hint));
}

std::u16string TSafeStrings::Pop() {
  std::u16string result;
  std::lock_guard<std::mutex> hold(FLock);
  if (!FList.empty()) {
    result = std::move(FList.front());
    FList.pop_front();
  }
  return result;
}

void TSafeStrings::Insert(std::u16string hint) {
  std::lock_guard<std::mutex> hold(FLock);
  FList.push_front(std::move(hint));
}

void TSafeStrings::Delete(int index) {
  std::lock_guard<std::mutex> hold(FLock);
  if (index < 0 || static_cast<std::size_t>(index) >= FList.size()) throw EListError(index);
  FList.erase(FList.begin() + index);
}

std::u16string TSafeStrings::GetItem(int Index) const {
  std::lock_guard<std::mutex> hold(FLock);
  if (Index < 0 || static_cast<std::size_t>(Index) >= FList.size()) throw EListError(Index);
  return FList[static_cast<std::size_t>(Index)];
}

int TSafeStrings::Count() const {
  std::lock_guard<std::mutex> hold(FLock);
  return static_cast<int>(FList.size());
}

// ---------------------------------------------------------------------------
// Log writer

TLogThread* gLogThread = nullptr;
std::atomic<platform::TWindowHandle> gLogWnd{0};

namespace {

std::string TwoDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// "yyyy-mm-dd"
std::string DateText(const platform::TDateTime& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", time.year, time.month, time.day);
  return text;
}

// "yyyy-mm-dd hh:MM:ss" + TAB, with the regional time separator.
std::string StampText(const platform::TDateTime& time, const std::string& separator) {
  return DateText(time) + " " + TwoDigits(time.hour) + separator + TwoDigits(time.minute) +
         separator + TwoDigits(time.second) + "\t";
}

}  // namespace

TLogThread::TLogThread(TLogSettings settings)
    : fSettings(std::move(settings)), fEcho(fSettings.echo) {
  if (fSettings.directory.empty()) fSettings.directory = platform::ProgramDirectory();
  if (!fSettings.clock) fSettings.clock = platform::Now;
  if (fSettings.window == nullptr) fSettings.window = &gLogWnd;
  FreeOnTerminate = true;
  Start();
}

namespace {

thread_local bool tNeverWaits = false;

// The most text the writer takes into one batch: large writes, and room made
// for producers well before the queue is empty.
constexpr std::size_t kBatchBytes = std::size_t{1} << 20;

std::size_t SizeOf(const std::u16string& text) { return text.size() * sizeof(char16_t); }

}  // namespace

void TLogThread::NeverWaitOnThisThread() { tNeverWaits = true; }

void TLogThread::EchoToStandardOutput(bool on) { fEcho.store(on); }

std::uint64_t TLogThread::ProducerWaits() const {
  std::lock_guard<std::mutex> hold(fWakeLock);
  return fWaits;
}

void TLogThread::Queue(std::u16string text) {
  const std::size_t size = SizeOf(text);
  {
    std::unique_lock<std::mutex> hold(fWakeLock);
    auto room = [&] { return fQueuedBytes == 0 || fQueuedBytes + size <= fSettings.queueLimit; };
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

bool TLogThread::Flush(int timeoutMs) {
  std::unique_lock<std::mutex> hold(fWakeLock);
  const std::uint64_t target = fQueued;
  return fIdle.wait_for(hold, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                        [&] { return fHandled >= target; });
}

// One finished record inside a day's bytes.
struct TLogThread::TRecord {
  std::size_t begin;
  std::size_t end;
  std::size_t textBytes;  // the size of its queued text, given back as room once written
};

void TLogThread::Execute() {
  // A delivery handler that runs on this thread and logs must not wait for
  // room that only this thread can make.
  NeverWaitOnThisThread();
  const std::string separator =
      platform::FromUtf16(platform::TimeSeparator(), platform::AnsiCodePage());
  std::vector<std::u16string> texts;
  while (!Terminated()) {
    std::uint64_t ready;
    {
      std::unique_lock<std::mutex> hold(fWakeLock);
      fWake.wait(hold, [&] { return fTaken != fQueued; });
      ready = fQueued - fTaken;
    }
    texts.clear();
    std::size_t taken = 0;  // bytes of the texts taken
    while (ready > 0 && (texts.empty() || taken < kBatchBytes)) {
      texts.push_back(fQueue.Pop());
      taken += SizeOf(texts.back());
      --ready;
    }
    {
      std::lock_guard<std::mutex> hold(fWakeLock);
      fTaken += texts.size();
    }
    std::size_t given = 0;  // bytes given back as room so far
    try {
      WriteBatch(texts, separator, given);
    } catch (...) {
      // Out of resources: what was not written of this batch is dropped, the
      // writer goes on with the next.
    }
    // Whatever happened above, every text taken is done with now.
    {
      std::lock_guard<std::mutex> hold(fWakeLock);
      fQueuedBytes -= std::min(fQueuedBytes, taken - std::min(taken, given));
      fHandled += texts.size();
    }
    fRoom.notify_all();
    fIdle.notify_all();
  }
}

void TLogThread::WriteBatch(std::vector<std::u16string>& texts, const std::string& separator,
                            std::size_t& given) {
  const unsigned codePage = platform::AnsiCodePage();
  std::string day;   // the records of one day, back to back
  std::string date;  // their date
  std::vector<TRecord> records;

  auto finishDay = [&] {
    if (!records.empty()) {
      const std::u16string path =
          fSettings.directory + platform::ToUtf16(date, platform::kCodePageUtf8) + u".txt";
      const bool opened = WriteDay(path, day, records);
      std::size_t room = 0;
      for (const auto& record : records) room += record.textBytes;
      MadeRoom(room);
      given += room;
      if (opened) {
        Deliver(day, records);
        // Nothing to do about an output that fails: the records are in the file.
        if (fEcho.load()) platform::WriteStandardOutput(day);
      }
    }
    day.clear();
    records.clear();
  };

  for (auto& text : texts) {
    const std::size_t textBytes = SizeOf(text);
    std::string bytes = platform::FromUtf16(text, codePage);
    std::u16string().swap(text);  // its memory is not needed any more
    if (bytes.empty()) continue;  // nothing to write, nothing to show

    // One reading gives both the file's date and the stamp.
    const platform::TDateTime now = fSettings.clock();
    std::string recordDate = DateText(now);
    if (recordDate != date) {
      finishDay();
      date = std::move(recordDate);
    }
    const std::size_t begin = day.size();
    day += StampText(now, separator);
    day += bytes;
    day += "\r\n";
    records.push_back({begin, day.size(), textBytes});
  }
  finishDay();
}

bool TLogThread::WriteDay(const std::u16string& path, const std::string& bytes,
                          const std::vector<TRecord>& records) {
  platform::TAppendFile* file = nullptr;
  TSafeHandle guard = MakeSafe(platform::TAppendFile::Open(path).release(), file);
  if (file == nullptr) return false;
  // A failed write is not reported: the records are still shown.
  if (file->Reserve(bytes.size())) {
    file->WriteAll(bytes);
    return true;
  }
  // No room for all of them: each record that fits goes in whole, so the
  // file never ends inside a record.
  for (const auto& record : records) {
    const std::string_view one(bytes.data() + record.begin, record.end - record.begin);
    if (file->Reserve(one.size())) file->WriteAll(one);
  }
  return true;
}

void TLogThread::MadeRoom(std::size_t bytes) {
  {
    std::lock_guard<std::mutex> hold(fWakeLock);
    fQueuedBytes -= std::min(fQueuedBytes, bytes);
  }
  fRoom.notify_all();
}

void TLogThread::Deliver(const std::string& bytes, const std::vector<TRecord>& records) {
  for (const auto& record : records) {
    const platform::TWindowHandle window = fSettings.window->load();
    if (window == 0) continue;
    // The receiver gets a copy of its own, valid only during the send.
    const std::size_t length = record.end - record.begin;
    std::unique_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), bytes.data() + record.begin, length);
    copy[length] = '\0';
    platform::SendWindowMessage(window, WM_LOGLINE, length,
                                reinterpret_cast<platform::TLParam>(copy.get()));
  }
}

void InitLog() {
  // The UI thread handles the deliveries the writer waits on; were it to wait
  // for room in the queue, the two would wait on each other.
  TLogThread::NeverWaitOnThisThread();
  if (gLogThread == nullptr) gLogThread = new TLogThread();
}

void WriteLog(const platform::TAnsiText& text) {
  TLogThread* writer = gLogThread;
  if (writer == nullptr) return;  // before start-up there is no log to write to
  writer->Queue(platform::ToUtf16(text.bytes, text.codePage));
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
