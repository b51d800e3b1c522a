// The claim of the program's folder on Linux: a name in the abstract socket
// namespace made of the folder's device and inode, which one socket binds at
// a time, so that it claims the folder whatever the folder's mode (the
// folder's flock alone needs the folder to be readable).
#ifndef _WIN32

#include "platform/instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/text.h"

namespace {

// One test, so that no other process of these tests claims the folder
// meanwhile; this process keeps the folder's lock once it has asked.
TEST(FolderClaim, TheSocketNameOfTheFolderClaimsIt) {
  const std::string folder =
      platform::FromUtf16(platform::ProgramDirectory(), platform::kCodePageUtf8);
  struct stat identity {};
  ASSERT_EQ(stat(folder.c_str(), &identity), 0);
  char expected[64];
  std::snprintf(expected, sizeof expected, "vorlane.%llx.%llx",
                static_cast<unsigned long long>(identity.st_dev),
                static_cast<unsigned long long>(identity.st_ino));
  const std::string name = platform::FromUtf16(platform::ClaimName(), platform::kCodePageUtf8);
  ASSERT_EQ(name, expected);

  // Another holder of the name (here this process, through a socket of its
  // own): the folder is claimed, though its lock was free.
  const int other = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(bind(other, reinterpret_cast<const sockaddr*>(&address), length), 0)
      << "the name is held already: " << std::strerror(errno);
  EXPECT_FALSE(platform::ClaimProgramFolder());
  close(other);
}

}  // namespace

#endif  // _WIN32
