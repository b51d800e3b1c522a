// Child processes on Windows: a named pipe read overlapped, CreateProcessW.
//
// Start. The pipe is a named pipe of 1 MiB with a name no other pipe has
// (process id, a count of our own, the tick count): inbound, one instance,
// no remote clients, our read end overlapped and not inheritable. The child's
// end is opened on it as a plain synchronous, inheritable handle, as an
// anonymous pipe's would be, since a program expects its standard handles to
// be synchronous. The child gets that end as standard output and standard
// error and the NUL device as standard input, in a console of its own that
// is never shown. Handle inheritance is on, as standard handles need it, but
// PROC_THREAD_ATTRIBUTE_HANDLE_LIST limits it to exactly those two handles
// (which is why the flags carry EXTENDED_STARTUPINFO_PRESENT besides 0x430):
// a log file or a pipe of an earlier run that happens to be inheritable never
// reaches a child. The parent closes its copy of the child's end at once.
// Before the child is created this process's error mode is made quiet
// (error_mode.h), and the child inherits it: a child that crashes ends with
// its exception code instead of waiting in a crash dialog nobody attends.
//
// Wait. One read is kept pending on the pipe, into a buffer of ours, and
// Wait waits on the child's process and that read's event together: the
// child's end or its output wakes it, nothing else does. The process comes
// first in the wait, so a grandchild that keeps writing never hides the
// child's end. Once every writer has gone the read fails (broken pipe) and
// only the process is waited on.
//
// The end. What the child wrote is, once it has ended, what a completed read
// brought and what the pipe holds: a write into a pipe with a read pending
// completes that read before the write returns, so a read still pending then
// has none of the child's bytes, and it is cancelled. The last pass reads
// exactly what the pipe held at that moment, and a grandchild that keeps the
// pipe open never holds the run.
//
// Read. Hands out what a completed read brought; when that is used up it
// starts the next read, which completes at once when output is waiting and
// otherwise stays pending for the next Wait.
//
// Handing over (CopyOutput, from the thread that ends the program while the
// runner may be waiting). The read in flight is cancelled and what it
// brought kept for Read; no read starts again, so every later byte goes to
// the copy. A lock keeps the runner's Wait and the hand-over apart; it is
// never held while waiting.
//
// The drainer (StartDrainer) is this program again, given a copy of the read
// end as its standard input. It reads it as the runner does, overlapped
// (the copy shares the pipe's overlapped mode), with no process to wait for:
// its output has ended once every writer has gone and all was read.
#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/error_mode.h"
#include "platform/win32/win32.h"

namespace platform {

namespace {

constexpr DWORD kPipeSize = 1 << 20;
constexpr DWORD kReadSize = 64 * 1024;  // as much as the runner asks for at once

// CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS | CREATE_UNICODE_ENVIRONMENT.
constexpr DWORD kCreationFlags = 0x430;

// The drainer: a windowless process in a group of its own, inheriting only
// the handles of its list.
constexpr DWORD kDrainerFlags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT |
                                CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;

// What a wait on at most two handles never gives.
constexpr DWORD kNoHandle = WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS;

// The switch that starts this program as a drainer; no user ever types it.
constexpr wchar_t kDrainSwitch[] = L"--drain-handed-output";

// A child's output pipe, read overlapped. With a process (a child) the end is
// the process's end; without one (a drainer's handed output) the end is the
// end of the pipe's data.
class TWin32ChildProcess final : public TChildProcess {
 public:
  TWin32ChildProcess(HANDLE process, HANDLE readEnd, HANDLE readDone)
      : fProcess(process), fRead(readEnd), fReadDone(readDone), fBuffer(kReadSize) {}

  // A pending read writes into fBuffer and fOverlapped: it has to be over
  // before they go.
  ~TWin32ChildProcess() override { CancelRead(); }

  TWaitResult Wait(int timeoutMs) override {
    std::unique_lock<std::mutex> hold(fLock);
    if (fEnded) return {true, Left() > 0, fEnd};
    // A fine clock, so that a wait lasts its whole time-out and not a timer
    // tick less.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
      if (fHandedOver) return {false, fTaken < fGot, {}};
      if (fTaken == fGot) StartRead();
      const bool waiting = fTaken < fGot;
      if (!fProcess) {
        // Handed output: no process to look at.
        if (waiting) return {false, true, {}};
        if (!fPending) {
          fEnded = true;  // every writer has gone, and all of it was read
          return {true, false, {}};
        }
      }
      // The process first, so that a grandchild that keeps writing never
      // hides the child's end.
      HANDLE handles[2];
      DWORD count = 0;
      if (fProcess) handles[count++] = fProcess.get();
      const DWORD processEnded = fProcess ? WAIT_OBJECT_0 : kNoHandle;
      const DWORD readDone = fPending ? WAIT_OBJECT_0 + count : kNoHandle;
      if (fPending) handles[count++] = fReadDone.get();
      const DWORD timeout = waiting ? 0 : MillisecondsUntil(deadline);
      hold.unlock();
      const DWORD result = ::WaitForMultipleObjects(count, handles, FALSE, timeout);
      hold.lock();
      if (fHandedOver) continue;
      if (result == readDone) {
        // Only the read sets its event: its result is there or about to be.
        Collect(true);
        if (fTaken < fGot) return {false, true, {}};
        continue;  // the pipe broke, or brought nothing: wait on
      }
      if (result == WAIT_TIMEOUT) {
        if (waiting) return {false, true, {}};
        if (std::chrono::steady_clock::now() >= deadline) return {false, false, {}};
        continue;  // woken a little early
      }
      // The child's end; a failed wait counts as the end too, as nothing
      // better can be learnt.
      MarkEnded(result == processEnded);
      return {true, Left() > 0, fEnd};
    }
  }

  std::size_t Read(char* buffer, std::size_t size) override {
    std::lock_guard<std::mutex> hold(fLock);
    if (fTaken == fGot && !fHandedOver) {
      if (fEnded)
        ReadTail();
      else if (fPending)
        Collect(false);
      else
        StartRead();
    }
    const std::size_t count = std::min<std::size_t>(size, fGot - fTaken);
    std::copy_n(fBuffer.data() + fTaken, count, buffer);
    fTaken += static_cast<DWORD>(count);
    return count;
  }

  int CopyOutput() override {
    std::lock_guard<std::mutex> hold(fLock);
    HANDLE copy = nullptr;
    if (fBroken || !::DuplicateHandle(::GetCurrentProcess(), fRead.get(), ::GetCurrentProcess(),
                                      &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
      return -1;
    fHandedOver = true;
    CancelRead();  // what it brought stays for Read
    // Handle values fit in 32 bits, so that 32- and 64-bit processes can
    // share them.
    return static_cast<int>(reinterpret_cast<std::intptr_t>(copy));
  }

 private:
  static DWORD MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return 0;
    // Rounded up: a wait of the last fraction of a millisecond is a wait of one.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<DWORD>(std::min<decltype(left)>(left, INFINITE - 1));
  }

  // Starts a read into the empty buffer, unless one is pending, the pipe has
  // broken or it was handed over; takes its result at once when it completed
  // at once.
  void StartRead() {
    if (fPending || fBroken || fHandedOver) return;
    fTaken = fGot = 0;
    fOverlapped = OVERLAPPED{};
    fOverlapped.hEvent = fReadDone.get();
    const DWORD wanted = fEnded ? std::min(kReadSize, fTailLeft) : kReadSize;
    if (::ReadFile(fRead.get(), fBuffer.data(), wanted, nullptr, &fOverlapped) ||
        ::GetLastError() == ERROR_IO_PENDING) {
      fPending = true;
      Collect(false);
    } else {
      fBroken = true;  // every writer has gone (ERROR_BROKEN_PIPE), or the pipe failed
    }
  }

  // Takes the result of the pending read: `wait` waits for it, otherwise a
  // read not yet complete stays pending.
  void Collect(bool wait) {
    if (!fPending) return;
    DWORD got = 0;
    if (::GetOverlappedResult(fRead.get(), &fOverlapped, &got, wait ? TRUE : FALSE)) {
      fPending = false;
      fGot = got;
      return;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return;
    fPending = false;
    if (error != ERROR_OPERATION_ABORTED) fBroken = true;
  }

  // Cancels the pending read and waits until it is over; what it brought by
  // then is kept.
  void CancelRead() {
    if (!fPending) return;
    ::CancelIoEx(fRead.get(), &fOverlapped);
    Collect(true);
  }

  // What the pipe holds; 0 when the query fails (every writer has gone and
  // the pipe is empty, or it broke).
  DWORD Waiting() {
    DWORD waiting = 0;
    if (!::PeekNamedPipe(fRead.get(), nullptr, 0, nullptr, &waiting, nullptr)) return 0;
    return waiting;
  }

  // Notes the end and what of the child's output is left to read.
  void MarkEnded(bool seen) {
    fEnded = true;
    CancelRead();
    fTailLeft = Waiting();
    DWORD code = 0;
    if (seen && ::GetExitCodeProcess(fProcess.get(), &code))
      fEnd = {TChildEnd::TKind::kExitCode, code};
  }

  // After the end: the next part of what the pipe held then.
  void ReadTail() {
    if (fTailLeft == 0) return;
    StartRead();
    // The bytes are there, so the read has completed; should it not have,
    // it must not hold the last pass.
    CancelRead();
    fTailLeft = fGot > 0 ? fTailLeft - std::min(fGot, fTailLeft) : 0;
  }

  DWORD Left() const { return (fGot - fTaken) + fTailLeft; }

  std::mutex fLock;         // the runner's Wait and Read against CopyOutput
  win32::THandle fProcess;  // none for a drainer's handed output
  win32::THandle fRead;
  win32::THandle fReadDone;  // the event of the pending read
  std::vector<char> fBuffer;
  OVERLAPPED fOverlapped{};
  bool fPending = false;     // a read into fBuffer was started and its result not taken
  bool fBroken = false;      // the pipe gives nothing more
  bool fHandedOver = false;  // CopyOutput gave the pipe to a drainer
  DWORD fGot = 0;            // bytes in fBuffer, of which fTaken are handed out
  DWORD fTaken = 0;
  bool fEnded = false;
  TChildEnd fEnd;
  DWORD fTailLeft = 0;  // once ended: bytes of the child's still in the pipe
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

// The null device, opened inheritable for a child's standard handles.
HANDLE OpenNul(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                       OPEN_EXISTING, 0, nullptr);
}

// The server end of a new pipe (INVALID_HANDLE_VALUE when none could be
// made), and its name. The first instance of a name is asked for, so a pipe
// of that name made by anyone else fails the call rather than being shared;
// the next name is then tried.
HANDLE CreateUniquePipe(std::wstring& name) {
  static std::atomic<unsigned> count{0};
  for (int attempt = 0;; ++attempt) {
    name = L"\\\\.\\pipe\\Vorlane." + std::to_wstring(::GetCurrentProcessId()) + L"." +
           std::to_wstring(count++) + L"." + std::to_wstring(::GetTickCount64());
    const HANDLE pipe = ::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
        kPipeSize, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE || attempt == 15 || ::GetLastError() != ERROR_ACCESS_DENIED)
      return pipe;
  }
}

}  // namespace

TStartResult TChildProcess::Start(const std::u16string& commandLine) {
  const auto failed = [] { return TStartResult{nullptr, static_cast<int>(::GetLastError())}; };
  win32::QuietErrorMode();
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

  std::wstring name;
  win32::THandle readEnd(CreateUniquePipe(name));
  if (!readEnd) return failed();
  // Opening the child's end connects the pipe.
  win32::THandle writeEnd(::CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                                        &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                        nullptr));
  if (!writeEnd) return failed();
  win32::THandle readDone(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!readDone) return failed();

  win32::THandle input(OpenNul(GENERIC_READ));
  if (!input) return failed();

  THandleList inherited(input.get(), writeEnd.get());
  if (!inherited.get()) return failed();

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
    return failed();
  ::CloseHandle(started.hThread);
  return {
      std::make_unique<TWin32ChildProcess>(started.hProcess, readEnd.Release(), readDone.Release()),
      0};
}

bool StartDrainer(int output) {
  win32::THandle handed(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(output)));
  if (!handed || !::SetHandleInformation(handed.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    return false;
  win32::THandle sink(OpenNul(GENERIC_WRITE));
  if (!sink) return false;
  THandleList inherited(handed.get(), sink.get());
  if (!inherited.get()) return false;

  const std::wstring program = win32::ProgramFile();
  if (program.empty()) return false;
  std::wstring line = L"\"" + program + L"\" " + kDrainSwitch;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  // No busy cursor for a program that never shows a window.
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_FORCEOFFFEEDBACK;
  startup.StartupInfo.hStdInput = handed.get();
  startup.StartupInfo.hStdOutput = sink.get();
  startup.StartupInfo.hStdError = sink.get();
  startup.lpAttributeList = inherited.get();
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, kDrainerFlags,
                        nullptr, nullptr, &startup.StartupInfo, &started))
    return false;
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);  // not waited for: it outlives this process
  return true;
}

bool StartedAsDrainer() {
  // The command line StartDrainer gives: the program, a blank, the switch.
  const std::wstring_view line(::GetCommandLineW());
  const std::wstring_view drain(kDrainSwitch);
  return line.size() > drain.size() && line.substr(line.size() - drain.size()) == drain &&
         line[line.size() - drain.size() - 1] == L' ';
}

std::unique_ptr<TChildProcess> HandedOutput() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return nullptr;
  win32::THandle readDone(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!readDone) return nullptr;
  return std::make_unique<TWin32ChildProcess>(nullptr, input, readDone.Release());
}

}  // namespace platform
