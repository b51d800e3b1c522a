// One scheduler per program folder on Linux: flock on the folder, and an
// abstract unix socket named after the folder on which the windowed
// scheduler takes a second start's request to come to the front.
//
// The lock's descriptor is close-on-exec and is never closed, so the lock
// lasts as long as the process and no child (a command, the drainer) holds
// it. The socket is abstract: it makes no file, and goes with the process.
// A request is the connection itself; it is answered only for a peer of
// the same user (SO_PEERCRED), with one byte once the window was raised.
#include "platform/instance.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace platform {
namespace {

std::string FolderPath() { return FromUtf16(ProgramDirectory(), kCodePageUtf8); }

// The socket's abstract name: the folder's path, hashed (FNV-1a, 64 bits),
// so that any path fits.
sockaddr_un RequestAddress(socklen_t& length) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : FolderPath()) hash = (hash ^ c) * 1099511628211ull;
  char name[64];
  std::snprintf(name, sizeof name, "vorlane.%016llx", static_cast<unsigned long long>(hash));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path[0] stays 0: the abstract namespace.
  std::memcpy(address.sun_path + 1, name, std::strlen(name));
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + std::strlen(name));
  return address;
}

gboolean OnRequest(gint listener, GIOCondition, gpointer form) {
  for (;;) {
    const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer < 0) {
      if (errno == EINTR) continue;
      return G_SOURCE_CONTINUE;  // no more waiting, or a peer that went
    }
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
        credentials.uid == getuid()) {
      static_cast<TForm*>(form)->BringToFront();
      const char done = 1;
      [[maybe_unused]] ssize_t sent = send(peer, &done, 1, MSG_NOSIGNAL);
    }
    close(peer);
  }
}

}  // namespace

bool ClaimProgramFolder() {
  const int folder = open(FolderPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return true;
  int locked;
  do {
    locked = flock(folder, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0 && errno == EWOULDBLOCK) {
    close(folder);
    return false;
  }
  // Held (or no lock to be had here) for the life of the process.
  return true;
}

bool PresentRunningInstance() {
  const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connection < 0) return false;
  socklen_t length = 0;
  const sockaddr_un address = RequestAddress(length);
  bool asked = connect(connection, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  if (asked) {
    // The answer, or the other's end, within a second.
    pollfd ready{connection, POLLIN, 0};
    char answer = 0;
    asked = poll(&ready, 1, 1000) == 1 && recv(connection, &answer, 1, 0) == 1;
  }
  close(connection);
  return asked;
}

void AnswerPresentRequests(TForm& mainForm) {
  if (mainForm.Handle() == 0) return;  // headless: no window to bring up
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return;
  socklen_t length = 0;
  const sockaddr_un address = RequestAddress(length);
  if (bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      listen(listener, 4) != 0) {
    close(listener);
    return;
  }
  g_unix_fd_add(listener, G_IO_IN, OnRequest, &mainForm);
}

}  // namespace platform
