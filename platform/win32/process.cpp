// Child processes on Windows: CreatePipe, CreateProcessW, PeekNamedPipe.
//
// Start. One anonymous pipe of 1 MiB, so that a child that writes fast has
// room between two looks. The child gets the write end as standard output
// and standard error and the NUL device as standard input, in a console of
// its own that is never shown. Handle inheritance is on, as standard handles
// need it, but PROC_THREAD_ATTRIBUTE_HANDLE_LIST limits it to exactly those
// two handles (which is why the flags carry EXTENDED_STARTUPINFO_PRESENT
// besides 0x430): a log file or a pipe of an earlier run that happens to be
// inheritable never reaches a child. The parent closes its copy of the write
// end at once; it never writes.
//
// Wait. An anonymous pipe cannot be waited on, and PeekNamedPipe must not run
// beside a blocking ReadFile on the same handle (a synchronous handle lets
// one call through at a time), so no reader thread: Wait looks at the pipe,
// then waits on the child for a short slice, and again, until output is
// waiting, the child has ended or the time is up. The slice starts at 1 ms
// and doubles up to kLongestLook, so a quiet child costs little and output
// that follows output is seen at once. Once the child has ended, what the
// pipe holds at that moment is what the child wrote: the last pass reads
// exactly that much, and a grandchild that keeps the pipe open never holds
// the run.
//
// Read. Only what PeekNamedPipe reports as waiting is read, so ReadFile never
// blocks.
#include "platform/process.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/win32/win32.h"

namespace platform {

namespace {

constexpr DWORD kPipeSize = 1 << 20;
constexpr DWORD kLongestLook = 16;  // ms; about one tick of the system timer

// CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS | CREATE_UNICODE_ENVIRONMENT.
constexpr DWORD kCreationFlags = 0x430;

class TWin32ChildProcess final : public TChildProcess {
 public:
  TWin32ChildProcess(HANDLE process, HANDLE readEnd) : fProcess(process), fRead(readEnd) {}

  TWaitResult Wait(int timeoutMs) override {
    if (fEnded) return {true, fLeft > 0};
    // A fine clock, so that a wait lasts its whole time-out and not a timer
    // tick less.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    DWORD slice = 1;
    for (;;) {
      if (Waiting() > 0) {
        if (::WaitForSingleObject(fProcess.get(), 0) != WAIT_TIMEOUT) MarkEnded();
        return {fEnded, true};
      }
      const auto now = std::chrono::steady_clock::now();
      // Rounded up: a wait of the last fraction of a millisecond is a wait of one.
      const DWORD left =
          now < deadline ? static_cast<DWORD>(
                               std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count())
                         : 0;
      // A failed wait counts as the end: nothing better can be learnt.
      if (::WaitForSingleObject(fProcess.get(), std::min(slice, left)) != WAIT_TIMEOUT) {
        MarkEnded();
        return {true, fLeft > 0};
      }
      if (left == 0) return {false, false};
      slice = std::min(slice * 2, kLongestLook);
    }
  }

  std::size_t Read(char* buffer, std::size_t size) override {
    DWORD waiting = Waiting();
    if (fEnded) waiting = std::min(waiting, fLeft);
    if (waiting == 0 || size == 0) return 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(waiting, size));
    DWORD read = 0;
    if (!::ReadFile(fRead.get(), buffer, wanted, &read, nullptr)) return 0;
    if (fEnded) fLeft -= std::min(read, fLeft);
    return read;
  }

 private:
  // The bytes waiting in the pipe; 0 when the query fails (every writer has
  // gone and the pipe is empty, or it broke).
  DWORD Waiting() {
    DWORD waiting = 0;
    if (!::PeekNamedPipe(fRead.get(), nullptr, 0, nullptr, &waiting, nullptr)) return 0;
    return waiting;
  }

  // What the pipe holds when the child is seen to end is all it wrote; a
  // grandchild's later output is left unread.
  void MarkEnded() {
    if (fEnded) return;
    fEnded = true;
    fLeft = Waiting();
  }

  win32::THandle fProcess;
  win32::THandle fRead;
  bool fEnded = false;
  DWORD fLeft = 0;  // once ended: the bytes still to be read of the child's own
};

// The attribute list that names the only handles a child inherits.
class THandleList {
 public:
  THandleList(HANDLE first, HANDLE second) : fHandles{first, second} {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    fStorage.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(fStorage.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    fList = list;
    if (!::UpdateProcThreadAttribute(fList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, fHandles,
                                     sizeof fHandles, nullptr, nullptr)) {
      ::DeleteProcThreadAttributeList(fList);
      fList = nullptr;
    }
  }
  ~THandleList() {
    if (fList) ::DeleteProcThreadAttributeList(fList);
  }
  THandleList(const THandleList&) = delete;
  THandleList& operator=(const THandleList&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return fList; }

 private:
  HANDLE fHandles[2];  // read by the system when the child starts
  std::vector<unsigned char> fStorage;
  LPPROC_THREAD_ATTRIBUTE_LIST fList = nullptr;
};

}  // namespace

std::unique_ptr<TChildProcess> TChildProcess::Start(const std::u16string& commandLine) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

  win32::THandle readEnd, writeEnd;
  if (!::CreatePipe(readEnd.Receive(), writeEnd.Receive(), &inheritable, kPipeSize)) return nullptr;
  // The read end stays ours alone.
  ::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

  win32::THandle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!input) return nullptr;

  THandleList inherited(input.get(), writeEnd.get());
  if (!inherited.get()) return nullptr;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = writeEnd.get();
  startup.StartupInfo.hStdError = writeEnd.get();
  startup.lpAttributeList = inherited.get();

  // The system may write into the command line, so it gets a copy.
  std::wstring line(reinterpret_cast<const wchar_t*>(commandLine.data()), commandLine.size());
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, line.data(), &inheritable, &inheritable, TRUE,
                        kCreationFlags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &started))
    return nullptr;
  ::CloseHandle(started.hThread);
  return std::make_unique<TWin32ChildProcess>(started.hProcess, readEnd.Release());
}

// A child running at the program's end keeps running (it is never killed),
// but no drainer takes its output: what it writes afterwards is lost.
bool StartDrainer(int) { return false; }
bool StartedAsDrainer() { return false; }
std::unique_ptr<TChildProcess> HandedOutput() { return nullptr; }

}  // namespace platform
