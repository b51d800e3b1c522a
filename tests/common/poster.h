// A thread that posts window messages, as the log writer posts them, for the
// tests of PostWindowMessage on both systems.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "common/test_common.h"
#include "platform/ui.h"

namespace testing_support {

// Posts `message` with wParam = first .. first + count - 1 to `window` from a
// thread of its own and counts the posts that were taken. A poster that
// never ends is left behind, so that the failing test still ends.
class TPoster {
 public:
  TPoster(platform::TWindowHandle window, unsigned message, platform::TWParam first, int count)
      : fState(std::make_shared<TState>()) {
    fThread = std::thread([state = fState, window, message, first, count] {
      for (int i = 0; i < count; ++i) {
        if (platform::PostWindowMessage(window, message, first + i, 0)) ++state->taken;
      }
      state->done.store(true);
    });
  }
  ~TPoster() {
    if (fState->done.load()) {
      fThread.join();
    } else {
      fThread.detach();
    }
  }
  TPoster(const TPoster&) = delete;
  TPoster& operator=(const TPoster&) = delete;

  bool WaitDone() {
    return WaitFor([&] { return fState->done.load(); });
  }
  int Taken() const { return fState->taken.load(); }

 private:
  struct TState {
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
  };
  std::shared_ptr<TState> fState;
  std::thread fThread;
};

// first, first + 1, ..., last.
inline std::vector<platform::TWParam> Range(platform::TWParam first, platform::TWParam last) {
  std::vector<platform::TWParam> values;
  for (platform::TWParam value = first; value <= last; ++value) values.push_back(value);
  return values;
}

}  // namespace testing_support
