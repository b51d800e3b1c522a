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
// A start that the system lost before the program ran (ERROR_INTERNAL_ERROR,
// which Wine gives now and then under load) is made again
// (CreateProcessTried), the drainer's too.
// Before the child is created this process's error mode is made quiet
// (error_mode.h), and the child inherits it: a child that crashes ends with
// its exception code instead of waiting in a crash dialog nobody attends.
//
// The tree. The child is created suspended, put into a job object of its
// own and only then let run, so that everything it starts is in the job too.
// The job lets no crash dialog of the tree wait (it dies on an unhandled
// exception), and it is not ended when its last handle closes: closing
// Vorlane never ends a job. EndTree ends every process in the job, a
// debugger started for a crash included. A child that cannot be put into a
// job (where the system refuses) runs without one; EndTree then ends the
// child alone.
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
// Handing over (CopyOutput, on the runner's thread once the close has woken
// its wait). The read in flight is cancelled and what it brought kept for
// Read; no read starts again, so every later byte goes to the copy. The
// process and the job go along, as copies, for the drainer.
//
// Many pipes (WaitForAny, for the one reader of leftovers): each pipe keeps
// its one read pending, and one wait covers the reads' events with the
// wakes. A wait holds at most MAXIMUM_WAIT_OBJECTS handles; beyond that the
// groups take turns of 10 ms, so a pipe of a later group is read at most a
// few turns late (its pipe holds 1 MiB meanwhile). The tree needs nothing
// after the child's end: EndTree ends the whole job at once (TakeTree).
//
// The drainer (StartDrainer) is this program again, given a copy of the read
// end as its standard input and the child's process and job as inherited
// handles, whose values its command line names. It reads the pipe as the
// runner does, overlapped (the copy shares the pipe's overlapped mode),
// following the child's process as a run does, and then what the child left
// running until every writer has gone and all was read.
#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32/error_mode.h"
#include "platform/win32/win32.h"

namespace platform {

namespace {

constexpr DWORD kPipeSize = 1 << 20;
// As much as one read takes: a few of the runner's reads, so that a flood
// costs few calls of the system (under Wine each is a round trip to its
// server).
constexpr DWORD kReadSize = 256 * 1024;

// After a read that brought less than kGatherBytes, the next one waits for
// up to kGatherTime, so that a child that writes in small pieces (a line, or
// stdio's 8 KB) is read in large reads instead of one read for each piece.
// A writer at a few GB/s fills less than the pipe's kPipeSize meanwhile, so
// it is never held up; what it writes is read at most kGatherTime later.
constexpr DWORD kGatherBytes = 64 * 1024;
constexpr std::chrono::milliseconds kGatherTime{1};

// CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS | CREATE_UNICODE_ENVIRONMENT.
constexpr DWORD kCreationFlags = 0x430;

// The drainer: a windowless process in a group of its own, inheriting only
// the handles of its list.
constexpr DWORD kDrainerFlags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT |
                                CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;

// What a wait on at most two handles never gives.
constexpr DWORD kNoHandle = WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS;

// How often a start that the system lost while setting it up is made in all.
constexpr int kStartTries = 3;

// The exit code of the processes EndTree ends.
constexpr UINT kEndedTreeExitCode = 1;

// The switch that starts this program as a drainer; no user ever types it.
constexpr wchar_t kDrainSwitch[] = L"--drain-handed-output";

// A child's output pipe, read overlapped. With a process (a child) the end is
// the process's end; without one (a drainer's handed output) the end is the
// end of the pipe's data.
class TWin32ChildProcess final : public TChildProcess {
 public:
  TWin32ChildProcess(HANDLE process, HANDLE job, HANDLE readEnd, HANDLE readDone)
      : fProcess(process), fJob(job), fRead(readEnd), fReadDone(readDone), fBuffer(kReadSize) {}

  // A pending read writes into fBuffer and fOverlapped: it has to be over
  // before they go.
  ~TWin32ChildProcess() override { CancelRead(); }

  TWaitResult Wait(int timeoutMs, const TWakeEvent* wake) override {
    if (fEnded) return {true, Left() > 0, fEnd};
    // A fine clock, so that a wait lasts its whole time-out and not a timer
    // tick less.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
      if (fHandedOver) return {false, fTaken < fGot, {}};
      if (wake != nullptr && wake->IsSet()) return {false, false, {}};
      const bool gathering = Gathering();
      if (fTaken == fGot && !gathering) StartRead();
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
      HANDLE handles[3];
      DWORD count = 0;
      if (fProcess) handles[count++] = fProcess.get();
      const DWORD processEnded = fProcess ? WAIT_OBJECT_0 : kNoHandle;
      const DWORD readDone = fPending ? WAIT_OBJECT_0 + count : kNoHandle;
      if (fPending) handles[count++] = fReadDone.get();
      const DWORD woken = wake != nullptr && wake->Native() != -1 ? WAIT_OBJECT_0 + count
                                                                  : kNoHandle;
      if (woken != kNoHandle)
        handles[count++] = reinterpret_cast<HANDLE>(wake->Native());
      DWORD timeout = waiting ? 0 : MillisecondsUntil(deadline);
      if (gathering) timeout = std::min(timeout, MillisecondsUntil(fGatherUntil));
      const DWORD result = ::WaitForMultipleObjects(count, handles, FALSE, timeout);
      if (result == woken) continue;  // the test at the top returns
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
    if (fTaken == fGot && !fHandedOver) {
      if (fEnded)
        ReadTail();
      else if (fPending)
        Collect(false);
      else if (!Gathering())
        StartRead();
    }
    const std::size_t count = std::min<std::size_t>(size, fGot - fTaken);
    std::copy_n(fBuffer.data() + fTaken, count, buffer);
    fTaken += static_cast<DWORD>(count);
    return count;
  }

  // For WaitForAny: true when Wait(0) has news at once; otherwise `event` is
  // the pending read's, to wait on. A child with a process is asked at once.
  bool NewsOrEvent(HANDLE& event) {
    if (fProcess || fEnded || fHandedOver || fBroken || fTaken < fGot) return true;
    StartRead();
    if (fTaken < fGot || !fPending) return true;
    event = fReadDone.get();
    return false;
  }

  std::unique_ptr<TChildProcess> TakeLeftovers() override {
    if (fBroken || fHandedOver || !fProcess) return nullptr;
    CancelRead();
    // What the last pass left in the buffer stays with this object's reader.
    if (fTaken < fGot) return nullptr;
    DWORD waiting = 0;
    // Fails once every writer has gone and nothing is waiting.
    if (!::PeekNamedPipe(fRead.get(), nullptr, 0, nullptr, &waiting, nullptr)) return nullptr;
    fHandedOver = true;
    return std::make_unique<TWin32ChildProcess>(nullptr, nullptr, fRead.Release(),
                                                fReadDone.Release());
  }

  void EndTree(bool) override {
    if (fJob) {
      ::TerminateJobObject(fJob.get(), kEndedTreeExitCode);
    } else if (fProcess) {
      ::TerminateProcess(fProcess.get(), kEndedTreeExitCode);
    }
  }

  THandOver CopyOutput() override {
    THandOver handOver;
    if (fBroken) return handOver;
    handOver.output = Copy(fRead.get());
    if (handOver.output == -1) return handOver;
    fHandedOver = true;
    CancelRead();  // what it brought stays for Read
    handOver.process = Copy(fProcess.get());
    handOver.tree = Copy(fJob.get());
    return handOver;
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

  // True while the next read waits for more output to gather (kGatherTime):
  // only while a child runs. What a drainer or a reader of leftovers follows
  // has no process to wait on, and its end is the pipe's, seen by a read.
  bool Gathering() const {
    return fProcess && !fPending && !fBroken && !fEnded && fTaken == fGot &&
           std::chrono::steady_clock::now() < fGatherUntil;
  }

  // Takes the result of the pending read: `wait` waits for it, otherwise a
  // read not yet complete stays pending.
  void Collect(bool wait) {
    if (!fPending) return;
    DWORD got = 0;
    if (::GetOverlappedResult(fRead.get(), &fOverlapped, &got, wait ? TRUE : FALSE)) {
      fPending = false;
      fGot = got;
      if (got > 0 && got < kGatherBytes)
        fGatherUntil = std::chrono::steady_clock::now() + kGatherTime;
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

  // A copy of `handle` for the drainer, not inheritable yet; -1 none.
  static std::intptr_t Copy(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle == nullptr || !::DuplicateHandle(::GetCurrentProcess(), handle,
                                                ::GetCurrentProcess(), &copy, 0, FALSE,
                                                DUPLICATE_SAME_ACCESS))
      return -1;
    return reinterpret_cast<std::intptr_t>(copy);
  }

  win32::THandle fProcess;  // none for what a drainer follows after the child's end
  win32::THandle fJob;      // none where the child could not be put into a job
  win32::THandle fRead;
  win32::THandle fReadDone;  // the event of the pending read
  std::vector<char> fBuffer;
  OVERLAPPED fOverlapped{};
  bool fPending = false;     // a read into fBuffer was started and its result not taken
  bool fBroken = false;      // the pipe gives nothing more
  bool fHandedOver = false;  // CopyOutput gave the pipe to a drainer
  DWORD fGot = 0;            // bytes in fBuffer, of which fTaken are handed out
  DWORD fTaken = 0;
  std::chrono::steady_clock::time_point fGatherUntil{};  // no read before then (Gathering)
  bool fEnded = false;
  TChildEnd fEnd;
  DWORD fTailLeft = 0;  // once ended: bytes of the child's still in the pipe
};

// The attribute list that names the only handles a child inherits.
class THandleList {
 public:
  explicit THandleList(std::vector<HANDLE> handles) : fHandles(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    fStorage.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(fStorage.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    fList = list;
    if (!::UpdateProcThreadAttribute(fList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, fHandles.data(),
                                     fHandles.size() * sizeof(HANDLE), nullptr, nullptr)) {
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
  std::vector<HANDLE> fHandles;  // read by the system when the child starts
  std::vector<unsigned char> fStorage;
  LPPROC_THREAD_ATTRIBUTE_LIST fList = nullptr;
};

// CreateProcessW, inheriting handles, with `attributes` for both the process
// and its thread; gives 0, or the error code of the failed start. A new
// process that died while the system was still setting it up, before any
// code of the program ran, fails the call with ERROR_INTERNAL_ERROR, and
// nothing was started: Wine does so now and then under load (the process
// dies before it has told Wine's server that it is ready). Such a start is
// made again, kStartTries times in all; any other failure is the answer.
DWORD CreateProcessTried(const wchar_t* application, const std::wstring& line,
                         SECURITY_ATTRIBUTES* attributes, DWORD flags, STARTUPINFOW& startup,
                         PROCESS_INFORMATION& started) {
  for (int attempt = 1;; ++attempt) {
    // The system may write into the command line, so each try gets a copy.
    std::wstring written = line;
    if (::CreateProcessW(application, written.data(), attributes, attributes, TRUE, flags, nullptr,
                         nullptr, &startup, &started))
      return 0;
    const DWORD error = ::GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == kStartTries) return error;
  }
}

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

// `line` with its first word, when that is a relative path of a file in this
// program's folder, made that file's full path, in quotes. CreateProcessW
// looks for a program in this program's folder first, but the command
// interpreter it starts for a batch file (job.bat, job.cmd) looks only in
// the working folder and on PATH; and a path such as tools\x.exe is taken
// from the working folder.
std::wstring InProgramFolder(const std::wstring& line) {
  std::size_t begin = 0, end = 0;
  while (begin < line.size() && (line[begin] == L' ' || line[begin] == L'\t')) ++begin;
  const bool quoted = begin < line.size() && line[begin] == L'"';
  if (quoted) {
    end = line.find(L'"', begin + 1);
    if (end == std::wstring::npos) return line;
  } else {
    end = line.find_first_of(L" \t", begin);
    if (end == std::wstring::npos) end = line.size();
  }
  const std::wstring word = line.substr(begin + (quoted ? 1 : 0), end - begin - (quoted ? 1 : 0));
  const bool relative = !word.empty() && word[0] != L'\\' && word[0] != L'/' &&
                        !(word.size() >= 2 && word[1] == L':');
  if (!relative) return line;
  const std::wstring program = win32::ProgramFile();
  const std::size_t slash = program.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return line;
  const std::wstring inFolder = program.substr(0, slash + 1) + word;
  const DWORD attributes = ::GetFileAttributesW(inFolder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return line;
  return line.substr(0, begin) + L"\"" + inFolder + L"\"" + line.substr(end + (quoted ? 1 : 0));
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

  THandleList inherited({input.get(), writeEnd.get()});
  if (!inherited.get()) return failed();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = writeEnd.get();
  startup.StartupInfo.hStdError = writeEnd.get();
  startup.lpAttributeList = inherited.get();

  const std::wstring line = InProgramFolder(
      std::wstring(reinterpret_cast<const wchar_t*>(commandLine.data()), commandLine.size()));
  PROCESS_INFORMATION started{};
  if (const DWORD error =
          CreateProcessTried(nullptr, line, &inheritable,
                             kCreationFlags | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
                             startup.StartupInfo, started))
    return {nullptr, static_cast<int>(error)};
  win32::THandle process(started.hProcess), thread(started.hThread);
  win32::THandle job(::CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                              sizeof limits);
    if (!::AssignProcessToJobObject(job.get(), process.get())) job.Close();
  }
  ::ResumeThread(thread.get());
  return {std::make_unique<TWin32ChildProcess>(process.Release(), job.Release(),
                                               readEnd.Release(), readDone.Release()),
          0};
}

TWakeEvent::TWakeEvent()
    : fNative(reinterpret_cast<std::intptr_t>(::CreateEventW(nullptr, TRUE, FALSE, nullptr))) {
  if (fNative == 0) fNative = -1;
}

TWakeEvent::~TWakeEvent() {
  if (fNative != -1) ::CloseHandle(reinterpret_cast<HANDLE>(fNative));
}

void TWakeEvent::Set() {
  fSet.store(true);
  if (fNative != -1) ::SetEvent(reinterpret_cast<HANDLE>(fNative));
}

bool TWakeEvent::IsSet() const { return fSet.load(); }

void TWakeEvent::Reset() {
  fSet.store(false);
  if (fNative != -1) ::ResetEvent(reinterpret_cast<HANDLE>(fNative));
}

void WaitForAny(const std::vector<TChildProcess*>& children, int timeoutMs,
                const std::vector<const TWakeEvent*>& wakes, std::vector<bool>& ready) {
  ready.assign(children.size(), false);
  std::vector<HANDLE> events;
  std::vector<std::size_t> owner;  // the child of each event
  for (std::size_t i = 0; i < children.size(); ++i) {
    auto* pipe = dynamic_cast<TWin32ChildProcess*>(children[i]);
    HANDLE event = nullptr;
    if (pipe == nullptr || pipe->NewsOrEvent(event)) {
      ready[i] = true;
      continue;
    }
    events.push_back(event);
    owner.push_back(i);
  }
  std::vector<HANDLE> woken;
  // A wake without an event is looked at every kUnwakeableLook.
  constexpr int kUnwakeableLook = 100;
  for (const TWakeEvent* wake : wakes) {
    if (wake == nullptr) continue;
    if (wake->IsSet()) return;
    if (wake->Native() != -1) {
      woken.push_back(reinterpret_cast<HANDLE>(wake->Native()));
    } else {
      timeoutMs = std::min(timeoutMs, kUnwakeableLook);
    }
  }
  if (std::find(ready.begin(), ready.end(), true) != ready.end()) return;
  // Each wait holds the wakes and as many of the reads' events as fit; more
  // than one group are waited on in turns of kGroupTurn.
  constexpr DWORD kGroupTurn = 10;
  const std::size_t perGroup = MAXIMUM_WAIT_OBJECTS - woken.size();
  const std::size_t groups = events.empty() ? 1 : (events.size() + perGroup - 1) / perGroup;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (std::size_t group = 0;; group = (group + 1) % groups) {
    const std::size_t first = group * perGroup;
    const std::size_t count = std::min(perGroup, events.size() - std::min(first, events.size()));
    std::vector<HANDLE> handles(woken);
    handles.insert(handles.end(), events.begin() + first, events.begin() + first + count);
    const auto now = std::chrono::steady_clock::now();
    const auto left = std::max<long long>(
        0, std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    DWORD timeout = static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
    if (groups > 1) timeout = std::min(timeout, kGroupTurn);
    const DWORD result = handles.empty()
                             ? (::Sleep(timeout), WAIT_TIMEOUT)
                             : ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                                        handles.data(), FALSE, timeout);
    if (result >= WAIT_OBJECT_0 + woken.size() && result < WAIT_OBJECT_0 + handles.size()) {
      ready[owner[first + (result - WAIT_OBJECT_0 - woken.size())]] = true;
      return;
    }
    if (result != WAIT_TIMEOUT) return;  // a wake, or a failed wait: the caller looks again
    if (std::chrono::steady_clock::now() >= deadline) return;
  }
}

void Release(THandOver& handOver) {
  for (std::intptr_t handle : {handOver.output, handOver.process, handOver.tree})
    if (handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle));
  handOver = {};
}

namespace {

// The drainer's words after the program: the switch, the order, the handed
// process's and job's handle values ("0": none).
std::vector<std::wstring> DrainerWords() {
  // StartDrainer's line: the program in quotes, then words without blanks.
  std::wstring_view line(::GetCommandLineW());
  std::vector<std::wstring> words;
  if (line.empty() || line.front() != L'"') return words;
  const std::size_t close = line.find(L'"', 1);
  if (close == std::wstring_view::npos) return words;
  line.remove_prefix(close + 1);
  for (std::size_t at = 0; at < line.size();) {
    if (line[at] == L' ') {
      ++at;
      continue;
    }
    const std::size_t end = std::min(line.find(L' ', at), line.size());
    words.emplace_back(line.substr(at, end - at));
    at = end;
  }
  if (words.size() != 4 || words[0] != kDrainSwitch) words.clear();
  return words;
}

HANDLE HandleOfWord(const std::wstring& word) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(std::wcstoll(word.c_str(), nullptr, 10)));
}

}  // namespace

bool StartDrainer(THandOver& handOver, const std::string& order) {
  const THandOver handed = std::exchange(handOver, THandOver{});
  win32::THandle output(reinterpret_cast<HANDLE>(handed.output));
  win32::THandle process(reinterpret_cast<HANDLE>(handed.process != -1 ? handed.process : 0));
  win32::THandle job(reinterpret_cast<HANDLE>(handed.tree != -1 ? handed.tree : 0));
  if (!output) return false;
  win32::THandle sink(OpenNul(GENERIC_WRITE));
  if (!sink) return false;
  std::vector<HANDLE> handles{output.get(), sink.get()};
  for (HANDLE handle : {process.get(), job.get()})
    if (handle) handles.push_back(handle);
  for (HANDLE handle : handles)
    if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return false;
  THandleList inherited(handles);
  if (!inherited.get()) return false;

  const std::wstring program = win32::ProgramFile();
  if (program.empty()) return false;
  // Handle values fit in 32 bits, so that 32- and 64-bit processes can
  // share them.
  const auto value = [](HANDLE handle) {
    return std::to_wstring(reinterpret_cast<std::intptr_t>(handle));
  };
  const std::wstring line = L"\"" + program + L"\" " + kDrainSwitch + L" " +
                            std::wstring(order.begin(), order.end()) + L" " + value(process.get()) +
                            L" " + value(job.get());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  // No busy cursor for a program that never shows a window.
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_FORCEOFFFEEDBACK;
  startup.StartupInfo.hStdInput = output.get();
  startup.StartupInfo.hStdOutput = sink.get();
  startup.StartupInfo.hStdError = sink.get();
  startup.lpAttributeList = inherited.get();
  PROCESS_INFORMATION started{};
  if (CreateProcessTried(program.c_str(), line, nullptr, kDrainerFlags, startup.StartupInfo,
                         started) != 0)
    return false;
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);  // not waited for: it outlives this process
  return true;
}

std::optional<std::string> DrainerOrder() {
  const std::vector<std::wstring> words = DrainerWords();
  if (words.empty()) return std::nullopt;
  std::string order;
  for (wchar_t c : words[1]) order += c < 0x80 ? static_cast<char>(c) : '?';
  return order;
}

std::unique_ptr<TChildProcess> HandedOutput(bool followProcess) {
  const std::vector<std::wstring> words = DrainerWords();
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE self = ::GetCurrentProcess();
  // Each object owns copies of its own: the first follows the child, the
  // second what it left running.
  win32::THandle pipe, process, job;
  if (!::DuplicateHandle(self, input, self, pipe.Receive(), 0, FALSE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  if (!words.empty()) {
    if (HANDLE handed = HandleOfWord(words[2]); followProcess && handed)
      ::DuplicateHandle(self, handed, self, process.Receive(), 0, FALSE, DUPLICATE_SAME_ACCESS);
    if (HANDLE handed = HandleOfWord(words[3]))
      ::DuplicateHandle(self, handed, self, job.Receive(), 0, FALSE, DUPLICATE_SAME_ACCESS);
  }
  win32::THandle readDone(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!readDone) return nullptr;
  return std::make_unique<TWin32ChildProcess>(process.Release(), job.Release(), pipe.Release(),
                                              readDone.Release());
}

std::unique_ptr<TChildTree> HandedTree() { return nullptr; }  // the job ends at once

std::u16string ErrorText(int error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::u16string words = text != nullptr ? win32::FromWide(text, length) : u"";
  if (text != nullptr) ::LocalFree(text);
  // One line: the system's texts end with a line break.
  while (!words.empty() && (words.back() == u'\r' || words.back() == u'\n' || words.back() == u' '))
    words.pop_back();
  if (words.empty()) {
    const std::string number = std::to_string(error);
    words = u"error " + std::u16string(number.begin(), number.end());
  }
  return words;
}

std::string SignalName(std::uint32_t signal) { return "signal " + std::to_string(signal); }

}  // namespace platform
