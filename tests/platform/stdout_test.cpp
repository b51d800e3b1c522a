// Writing to standard output: everything arrives, in order, also when a
// signal cuts a write short; a reader that went away or a closed output is an
// error, never the end of the process.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "common/test_common.h"
#include "platform/files.h"

namespace {

using testing_support::WaitFor;

// Standard output replaced by `fd` for the fixture's life.
class TStdoutAs {
 public:
  explicit TStdoutAs(int fd) : fSaved(dup(1)) { dup2(fd, 1); }
  ~TStdoutAs() {
    dup2(fSaved, 1);
    close(fSaved);
  }

 private:
  int fSaved;
};

// A pipe whose ends are closed on destruction (an end already closed is -1).
struct TPipe {
  TPipe() { EXPECT_EQ(pipe(fds), 0); }
  ~TPipe() {
    for (int& fd : fds) CloseEnd(fd);
  }
  void CloseEnd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  int fds[2] = {-1, -1};
};

// Bytes of every value, in a pattern that shows a lost or doubled piece.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Whether thread `tid` of this process sleeps in a pipe write (the kernel's
// name for that wait, older or newer).
bool BlockedInPipeWrite(pid_t tid) {
  std::ifstream wchan("/proc/self/task/" + std::to_string(tid) + "/wchan");
  std::string name;
  std::getline(wchan, name);
  return name == "pipe_write" || name == "anon_pipe_write";
}

std::atomic<int> gInterruptions{0};
void CountInterruption(int) { ++gInterruptions; }

TEST(StandardOutput, AWriteCutShortBySignalsIsContinuedAndArrivesWhole) {
  // A handler without SA_RESTART: a signal during a blocked pipe write makes
  // the system return what it has written so far.
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = CountInterruption;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  TPipe channel;
  const std::string bytes = Pattern(std::size_t{8} << 20);  // far more than a pipe holds
  std::atomic<pid_t> writerTid{0};
  std::atomic<bool> written{false};
  std::atomic<bool> result{false};
  {
    TStdoutAs redirected(channel.fds[1]);
    std::thread writer([&] {
      writerTid.store(static_cast<pid_t>(syscall(SYS_gettid)));
      result.store(platform::WriteStandardOutput(bytes));
      written.store(true);
    });
    std::string received;
    char buffer[65536];
    // Three times: the writer blocks on the full pipe, a signal interrupts
    // it, and part of the output is read to let it go on.
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(WaitFor([&] {
        const pid_t tid = writerTid.load();
        return tid != 0 && BlockedInPipeWrite(tid);
      })) << "the writer did not block on the full pipe";
      pthread_kill(writer.native_handle(), SIGUSR1);
      const ssize_t n = read(channel.fds[0], buffer, sizeof buffer);
      ASSERT_GT(n, 0);
      received.append(buffer, static_cast<std::size_t>(n));
    }
    while (received.size() < bytes.size()) {
      const ssize_t n = read(channel.fds[0], buffer, sizeof buffer);
      ASSERT_GT(n, 0);
      received.append(buffer, static_cast<std::size_t>(n));
    }
    writer.join();
    EXPECT_TRUE(written.load());
    EXPECT_TRUE(result.load());
    EXPECT_EQ(received.size(), bytes.size());
    EXPECT_TRUE(received == bytes) << "the output differs from what was written";
  }
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_GE(gInterruptions.load(), 1);
}

TEST(StandardOutput, AReaderThatWentAwayIsAnErrorNotTheEnd) {
  // The program ignores SIGPIPE; so does this test.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  TPipe channel;
  channel.CloseEnd(channel.fds[0]);
  bool result;
  {
    TStdoutAs redirected(channel.fds[1]);
    result = platform::WriteStandardOutput("nobody reads this\n");
  }
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_FALSE(result);
}

TEST(StandardOutput, AClosedOutputIsAnError) {
  const int saved = dup(1);
  close(1);
  const bool result = platform::WriteStandardOutput("nowhere\n");
  dup2(saved, 1);
  close(saved);
  EXPECT_FALSE(result);
}

TEST(StandardOutput, NothingToWriteSucceeds) { EXPECT_TRUE(platform::WriteStandardOutput("")); }

}  // namespace

#endif  // _WIN32
