#include "tests/fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/text.h"

namespace fuzzing {

namespace {

std::string gScratch;  // the scratch file's path, set once
int gScratchFd = -1;

void RemoveScratch() {
  if (!gScratch.empty()) ::unlink(gScratch.c_str());
}

void MakeScratch() {
  // In memory where there is such a folder: on ext4 a file cut to nothing and
  // written again is flushed to the disk when closed, which makes every input
  // cost milliseconds.
  const char* dir = std::getenv("TMPDIR");
  if (::access("/dev/shm", W_OK) == 0) dir = "/dev/shm";
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/vorlane-fuzz-XXXXXX";
  gScratchFd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (gScratchFd < 0) {
    std::perror("vorlane fuzz: scratch file");
    std::abort();
  }
  gScratch = pattern;
  std::atexit(RemoveScratch);
}

}  // namespace

void Fail(const char* what, const std::uint8_t* data, std::size_t size) {
  std::fprintf(stderr, "fuzz check failed: %s\ninput (%zu bytes):", what, size);
  for (std::size_t i = 0; i < size && i < 512; ++i) std::fprintf(stderr, " %02x", data[i]);
  std::fprintf(stderr, "\n");
  std::abort();
}

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::setenv("LC_ALL", "C.UTF-8", 1);
    platform::InitTextLocale();
    MakeScratch();
  });
}

const std::u16string& ScratchPath16() {
  InitOnce();
  static const std::u16string path = platform::ToUtf16(gScratch, platform::kCodePageUtf8);
  return path;
}

void WriteScratch(std::string_view bytes) {
  InitOnce();
  if (::ftruncate(gScratchFd, 0) != 0) std::abort();
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n =
        ::pwrite(gScratchFd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();  // a scratch file that cannot be written makes every check void
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace fuzzing
