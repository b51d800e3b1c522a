// The thread class: a thread whose body is a subclass's Execute.
//
// The thread starts as soon as the most derived constructor has finished
// (call Start() as the last step of that constructor), is never joined, and
// ends when Execute returns. An exception that escapes Execute ends the thread
// quietly; it never ends the process. With FreeOnTerminate set, the object
// destroys itself after Execute has returned.
#pragma once

#include <atomic>

namespace platform {

class TThread {
 public:
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  virtual ~TThread() = default;

  // Asks the body to stop; the body looks at Terminated() when it sees fit.
  void Terminate() { fTerminated.store(true); }
  bool Terminated() const { return fTerminated.load(); }

 protected:
  TThread() = default;

  // Starts the body on a new, detached thread. Called once, by the most
  // derived constructor as its last step, so that the body sees a complete
  // object. Throws std::system_error when no thread can be created.
  void Start();

  // Set before Start(): the object deletes itself once Execute has returned.
  bool FreeOnTerminate = false;

  virtual void Execute() = 0;

 private:
  void Run() noexcept;

  std::atomic<bool> fTerminated{false};
};

}  // namespace platform
