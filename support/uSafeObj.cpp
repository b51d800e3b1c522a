// The support unit.
//
// The log writer's shared state. Producers (any thread) and the writer meet
// in two places: fQueue, whose own lock guards the texts, and fWakeLock,
// which guards the counters fQueued and fHandled. A producer takes fWakeLock
// and, inside it, fQueue's lock for the one Push, so texts enter the queue in
// the order their counts are taken; the writer takes each lock on its own.
// fQueue's lock is always the inner one, so the two cannot wait on each other.
//
//   fQueued   written by producers, read by the writer and by Flush
//   fHandled  written by the writer, read by Flush
//
// The writer sleeps on fWake while fHandled == fQueued; Flush sleeps on fIdle.
#include "support/uSafeObj.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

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

TLogThread::TLogThread(TLogSettings settings) : fSettings(std::move(settings)) {
  if (fSettings.directory.empty()) fSettings.directory = platform::ProgramDirectory();
  if (!fSettings.clock) fSettings.clock = platform::Now;
  if (fSettings.window == nullptr) fSettings.window = &gLogWnd;
  FreeOnTerminate = true;
  Start();
}

void TLogThread::Queue(std::u16string text) {
  {
    std::lock_guard<std::mutex> hold(fWakeLock);
    fQueue.Push(std::move(text));
    ++fQueued;
  }
  fWake.notify_one();
}

bool TLogThread::Flush(int timeoutMs) {
  std::unique_lock<std::mutex> hold(fWakeLock);
  const std::uint64_t target = fQueued;
  return fIdle.wait_for(hold, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                        [&] { return fHandled >= target; });
}

void TLogThread::Execute() {
  const std::string separator =
      platform::FromUtf16(platform::TimeSeparator(), platform::AnsiCodePage());
  while (!Terminated()) {
    std::uint64_t ready;
    {
      std::unique_lock<std::mutex> hold(fWakeLock);
      fWake.wait(hold, [&] { return fHandled != fQueued; });
      ready = fQueued - fHandled;
    }
    for (; ready > 0; --ready) {
      try {
        WriteRecord(fQueue.Pop(), separator);
      } catch (...) {
        // Out of resources for this record: it is dropped, the writer goes on.
      }
      {
        std::lock_guard<std::mutex> hold(fWakeLock);
        ++fHandled;
      }
      fIdle.notify_all();
    }
  }
}

void TLogThread::WriteRecord(const std::u16string& text, const std::string& separator) {
  std::string bytes = platform::FromUtf16(text, platform::AnsiCodePage());
  if (bytes.empty()) return;

  // One reading gives both the file's date and the stamp.
  const platform::TDateTime now = fSettings.clock();
  const std::u16string path =
      fSettings.directory + platform::ToUtf16(DateText(now), platform::kCodePageUtf8) + u".txt";
  const std::string record = StampText(now, separator) + bytes + "\r\n";
  {
    platform::TAppendFile* file = nullptr;
    TSafeHandle guard = MakeSafe(platform::TAppendFile::Open(path).release(), file);
    if (file == nullptr) return;  // the record is dropped, and not shown either
    file->WriteAll(record);       // a failed write still shows the record in the window
  }
  Deliver(record);
}

void TLogThread::Deliver(const std::string& record) {
  const platform::TWindowHandle window = fSettings.window->load();
  if (window == 0) return;
  // The receiver gets a copy of its own, valid only during the send.
  std::unique_ptr<char[]> copy(new char[record.size() + 1]);
  std::memcpy(copy.get(), record.data(), record.size());
  copy[record.size()] = '\0';
  platform::SendWindowMessage(window, WM_LOGLINE, record.size(),
                              reinterpret_cast<platform::TLParam>(copy.get()));
}

void InitLog() {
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
