// WriteFully: all bytes go out through a system write that takes only a part
// of them at a time, or the first failure is reported; the backends' own
// tests show the real system writes behind it.
#include "platform/write_fully.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::TWriteStep;

struct TWriteCase {
  const char* name;
  std::vector<TWriteStep> steps;  // what the system write does, call by call
  bool result;
  std::string written;  // what went out in the end
};

const std::string kBytes = "0123456789";

const TWriteCase kCases[] = {
    {"one write takes all", {TWriteStep::Written(10)}, true, kBytes},
    {"short writes are continued with the rest",
     {TWriteStep::Written(3), TWriteStep::Written(1), TWriteStep::Written(6)},
     true,
     kBytes},
    {"interrupted writes are tried again",
     {TWriteStep::Interrupted(), TWriteStep::Written(4), TWriteStep::Interrupted(),
      TWriteStep::Interrupted(), TWriteStep::Written(6)},
     true,
     kBytes},
    {"a failure ends it and keeps what went out",
     {TWriteStep::Written(4), TWriteStep::Failed()},
     false,
     "0123"},
    {"a write that moves nothing is a failure, not a loop",
     {TWriteStep::Written(2), TWriteStep::Written(0)},
     false,
     "01"},
    {"a write that claims more than it was given is a failure",
     {TWriteStep::Written(11)},
     false,
     ""},
};

TEST(WriteFully, ContinuesShortWritesAndStopsAtTheFirstFailure) {
  for (const TWriteCase& test : kCases) {
    std::size_t call = 0, told = 99;
    std::string written;
    const bool result = platform::WriteFully(
        kBytes,
        [&](std::string_view rest) {
          // Each call is given exactly what has not gone out yet.
          EXPECT_EQ(std::string(rest), kBytes.substr(written.size())) << test.name;
          if (call == test.steps.size()) {
            ADD_FAILURE() << test.name << ": called again after " << call << " calls";
            return TWriteStep::Failed();
          }
          const TWriteStep step = test.steps[call++];
          if (step.kind == TWriteStep::kWritten && step.bytes <= rest.size())
            written += rest.substr(0, step.bytes);
          return step;
        },
        told);
    EXPECT_EQ(result, test.result) << test.name;
    EXPECT_EQ(written, test.written) << test.name;
    EXPECT_EQ(told, test.written.size()) << test.name;
    EXPECT_EQ(call, test.steps.size()) << test.name;
  }
}

TEST(WriteFully, NothingToWriteSucceedsWithoutAWrite) {
  std::size_t told = 99;
  EXPECT_TRUE(platform::WriteFully(
      "",
      [](std::string_view) {
        ADD_FAILURE() << "no write was due";
        return TWriteStep::Failed();
      },
      told));
  EXPECT_EQ(told, 0u);
}

}  // namespace
