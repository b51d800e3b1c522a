#include "platform/thread.h"

#include <thread>

namespace platform {

void TThread::Start() {
  std::thread([this] { Run(); }).detach();
}

void TThread::Run() noexcept {
  try {
    Execute();
  } catch (...) {
    // The body's failure ends this thread only.
  }
  if (FreeOnTerminate) delete this;
}

}  // namespace platform
