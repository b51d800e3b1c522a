// One scheduler per program folder on Linux: an abstract unix socket named
// after the folder's device and inode, bound and listened on from the start
// on, and flock on the folder where it can be read. The socket is the claim
// that needs no right on the folder (a name in the abstract namespace is
// bound by one socket at a time); the lock also reaches a scheduler of the
// same folder in another network namespace, whose socket names are apart.
//
// Both descriptors are close-on-exec and never closed, so the claim lasts
// as long as the process and no child (a command, the drainer) holds it.
// The socket makes no file, and goes with the process.
//
// The socket is also how a second start reaches the scheduler. Its
// connection is the request: the second start learns the scheduler's
// process id from it at once (SO_PEERCRED gives the listener's, accepted
// or not), and then waits a second for one byte. Once the loop runs the
// scheduler accepts each connection: for a peer of the same user, with a
// window, it raises the window and sends 1; otherwise it closes the
// connection at once, which tells the second start that no window comes. A
// scheduler that hangs, or has no loop yet, answers nothing; its queue of
// unanswered connections is bounded by the listen backlog, beyond which a
// second start's connection waits its second and learns no process id.
#include "platform/instance.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace platform {
namespace {

// The claim's listening socket: set once by ClaimProgramFolder; -1 until then.
int gListener = -1;

constexpr int kBacklog = 64;

std::string FolderPath() { return FromUtf16(ProgramDirectory(), kCodePageUtf8); }

// The claim's abstract name, made of the folder's device and inode: the
// same for every path by which the folder is reached (a link, a bind mount,
// a new name). False when the folder cannot be looked at.
bool ClaimAddress(sockaddr_un& address, socklen_t& length) {
  struct stat folder {};
  if (stat(FolderPath().c_str(), &folder) != 0) return false;
  char name[64];
  const int size = std::snprintf(name, sizeof name, "vorlane.%llx.%llx",
                                 static_cast<unsigned long long>(folder.st_dev),
                                 static_cast<unsigned long long>(folder.st_ino));
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  // sun_path[0] stays 0: the abstract namespace.
  std::memcpy(address.sun_path + 1, name, static_cast<std::size_t>(size));
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
  return true;
}

// flock on the folder: 0 when held, EWOULDBLOCK when another holds it, or
// why none can be had here (the folder cannot be read, a file system
// without it).
int LockFolder() {
  const int folder = open(FolderPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return errno;
  int locked;
  do {
    locked = flock(folder, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) return 0;  // held for the life of the process
  const int error = errno;
  close(folder);
  return error;
}

// Binds and listens on the claim's name: 0 when this process holds it,
// EADDRINUSE when another does, or why it cannot be had.
int BindClaim() {
  sockaddr_un address{};
  socklen_t length = 0;
  if (!ClaimAddress(address, length)) return errno;
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return errno;
  if (bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      listen(listener, kBacklog) != 0) {
    const int error = errno;
    close(listener);
    return error;
  }
  gListener = listener;
  return 0;
}

// `data` is the main form, or null headless (no window to bring up).
gboolean OnRequest(gint listener, GIOCondition, gpointer data) {
  auto* form = static_cast<TForm*>(data);
  for (;;) {
    const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer < 0) {
      if (errno == EINTR) continue;
      return G_SOURCE_CONTINUE;  // no more waiting, or a peer that went
    }
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (form != nullptr && getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
        credentials.uid == getuid()) {
      form->BringToFront();
      const char done = 1;
      [[maybe_unused]] ssize_t sent = send(peer, &done, 1, MSG_NOSIGNAL);
    }
    close(peer);
  }
}

}  // namespace

std::u16string ClaimName() {
  sockaddr_un address{};
  socklen_t length = 0;
  if (!ClaimAddress(address, length)) return {};
  return ToUtf16(std::string(address.sun_path + 1, length - offsetof(sockaddr_un, sun_path) - 1),
                 kCodePageUtf8);
}

bool ClaimProgramFolder() {
  // The lock first: a second start that meets it binds nothing, so it
  // never reaches itself through the socket.
  const int locked = LockFolder();
  if (locked == EWOULDBLOCK) return false;
  const int bound = BindClaim();
  if (bound == EADDRINUSE) return false;  // the lock, if held, goes with this process
  if (bound == 0 || locked == 0) return true;
  throw EStartFailure(std::string("cannot claim the program's folder: ") + std::strerror(bound));
}

TRunningInstance PresentRunningInstance() {
  TRunningInstance running;
  sockaddr_un address{};
  socklen_t length = 0;
  if (!ClaimAddress(address, length)) return running;
  const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connection < 0) return running;
  // A full queue lets the connection wait: a second at most.
  const timeval bound{1, 0};
  setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  if (connect(connection, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
        credentials.pid > 0) {
      running.processId = static_cast<unsigned long>(credentials.pid);
    }
    // The answer, or the other's end, within a second.
    pollfd ready{connection, POLLIN, 0};
    char answer = 0;
    running.presented =
        poll(&ready, 1, 1000) == 1 && recv(connection, &answer, 1, 0) == 1 && answer == 1;
  }
  close(connection);
  return running;
}

void AnswerPresentRequests(TForm& mainForm) {
  if (gListener < 0) return;
  g_unix_fd_add(gListener, G_IO_IN, OnRequest, mainForm.Handle() == 0 ? nullptr : &mainForm);
}

}  // namespace platform
