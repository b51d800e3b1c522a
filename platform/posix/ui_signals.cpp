// The close signals on Linux: SIGINT, SIGTERM and SIGHUP close the program
// as closing its window would, with a window and headless.
//
// Their handler only writes a byte to a pipe; a thread of its own reads it
// and asks the UI thread to close, through the main context, which wakes from
// any thread. When the UI thread does not act on it within a second (it is
// stuck in a round trip to a display that does not answer), that thread ends
// the program itself, as the lost display does: closing never depends on the
// display. The set is fixed before any other thread exists; the pipe's ends
// are set before the handler is installed.
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "platform/posix/ui_internal.h"

namespace platform {
namespace posix {
namespace {

gboolean OnCloseSignal(gpointer) {
  CloseBySignal();
  return G_SOURCE_REMOVE;
}

constexpr int kCloseSignals[] = {SIGINT, SIGTERM, SIGHUP};
bool gSignalsHeld = false;
sigset_t gSignalsTaken;          // the close signals not inherited as ignored
int gSignalPipe[2] = {-1, -1};   // written by the handler, read by the signal thread

sigset_t CloseSignalsToTake() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : kCloseSignals) {
    struct sigaction current {};
    const bool ignored = sigaction(signalNumber, nullptr, &current) == 0 &&
                         !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN;
    if (!ignored) sigaddset(&set, signalNumber);
  }
  return set;
}

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t written = write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

void WatchCloseSignals() {
  for (;;) {
    char bytes[64];
    const ssize_t got = read(gSignalPipe[0], bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    g_idle_add_full(G_PRIORITY_HIGH, OnCloseSignal, nullptr, nullptr);
    if (gEndProgram != nullptr) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      gEndProgram();  // waits for ever when the UI thread's end is under way
    }
  }
}

}  // namespace

// Handler, pipe and thread, then the held ones are let in; when nothing held
// them, the set is taken now.
void TakeCloseSignals() {
  if (!gSignalsHeld) gSignalsTaken = CloseSignalsToTake();
  if (pipe2(gSignalPipe, O_CLOEXEC) != 0) {
    throw EStartFailure(std::string("cannot watch for close signals: ") + std::strerror(errno));
  }
  fcntl(gSignalPipe[1], F_SETFL, O_NONBLOCK);  // a handler never waits
  try {
    std::thread(WatchCloseSignals).detach();
  } catch (const std::system_error& error) {
    throw EStartFailure(std::string("no thread for the close signals: ") + error.what());
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signalNumber : kCloseSignals) {
    if (sigismember(&gSignalsTaken, signalNumber)) sigaction(signalNumber, &action, nullptr);
  }
  // One that came while they were held is handled now.
  pthread_sigmask(SIG_UNBLOCK, &gSignalsTaken, nullptr);
}

}  // namespace posix

void HoldCloseSignals() {
  if (posix::gSignalsHeld) return;
  posix::gSignalsTaken = posix::CloseSignalsToTake();
  posix::gSignalsHeld = true;
  pthread_sigmask(SIG_BLOCK, &posix::gSignalsTaken, nullptr);
}

}  // namespace platform
