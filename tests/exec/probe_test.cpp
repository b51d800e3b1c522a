// The probe of what a run leaves behind, read while processes of the machine
// come and go: one that ends between the listing and the read is no child,
// and the probe neither throws nor leaves a descriptor open.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/test_common.h"
#include "exec/probe.h"

extern char** environ;

namespace {

using testing_support::ChildrenOfThisProcess;
using testing_support::OpenDescriptors;

// A child that waits to be ended; its id.
pid_t StartIdleChild() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::pause();
    ::_exit(0);
  }
  return pid;
}

// The file of a process opened while it runs and read once it is gone: the
// read fails (ESRCH), and the reader says "nothing", with no throw.
TEST(Probe, AFileOfAProcessThatHasGoneReadsAsNone) {
  const pid_t child = StartIdleChild();
  ASSERT_GT(child, 0);
  const int stat = ::open(("/proc/" + std::to_string(child) + "/stat").c_str(), O_RDONLY);
  ASSERT_GE(stat, 0);
  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(testing_support::ReadToEnd(stat), std::nullopt);
  ::close(stat);
  EXPECT_FALSE(testing_support::ProcessRuns(child));
  EXPECT_EQ(testing_support::StatOfProcess(std::to_string(child)), std::nullopt);
}

// Children that end and are reaped all the time beside the probe, as other
// tests' processes do: every look succeeds, sees no child that has gone for
// good, and leaves the descriptors as they were.
TEST(Probe, ProcessesThatComeAndGoNeitherThrowNorLeakDescriptors) {
  std::atomic<bool> stop{false};
  std::atomic<int> reaped{0};
  // The children are spawned, not forked: a fork copies this process's
  // memory map under its lock, which under a sanitizer (whose map is large)
  // would keep the looks, which read this process's own entry too, waiting.
  const std::string helper = testing_support::HelperPath();
  auto churn = [&] {
    std::string program = helper, step = "sleep", ms = "0";
    char* argv[] = {program.data(), step.data(), ms.data(), nullptr};
    while (!stop) {
      pid_t pid = 0;
      if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) == 0 &&
          ::waitpid(pid, nullptr, 0) == pid)
        ++reaped;
    }
  };
  std::vector<std::thread> churners;
  for (int i = 0; i < 3; ++i) churners.emplace_back(churn);
  const int descriptorsBefore = OpenDescriptors();
  for (int look = 0; look < 1000; ++look)
    ASSERT_NO_THROW(ChildrenOfThisProcess()) << "look " << look;
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
  stop = true;
  for (std::thread& churner : churners) churner.join();
  EXPECT_GT(reaped.load(), 0);
  EXPECT_TRUE(ChildrenOfThisProcess().empty());
}

}  // namespace
#endif
