// Files on Linux: the program's directory, appending to a file, standard
// output.
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "platform/write_fully.h"

namespace platform {
namespace {

// Paths pass to the system as UTF-8; bytes of a name that are not UTF-8
// travel escaped in the UTF-16 text and come back unchanged.
std::string SystemPath(const std::u16string& path) { return FromUtf16(path, kCodePageUtf8); }

std::u16string ReadProgramDirectory() {
  std::string buffer(4096, '\0');
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return u"./";
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::size_t slash = buffer.rfind('/');
  if (slash == std::string::npos) return u"./";
  return ToUtf16(std::string_view(buffer).substr(0, slash + 1), kCodePageUtf8);
}

// Writes all of `bytes` to `fd` (see WriteFully); `written` tells how much
// went out.
bool WriteAllTo(int fd, std::string_view bytes, std::size_t& written) {
  return WriteFully(
      bytes,
      [fd](std::string_view rest) {
        const ssize_t done = write(fd, rest.data(), rest.size());
        if (done >= 0) return TWriteStep::Written(static_cast<std::size_t>(done));
        return errno == EINTR ? TWriteStep::Interrupted() : TWriteStep::Failed();
      },
      written);
}

class TPosixAppendFile final : public TAppendFile {
 public:
  explicit TPosixAppendFile(int fd) : fFd(fd) {}
  ~TPosixAppendFile() override { close(fFd); }

  bool Reserve(std::size_t bytes) override {
    struct stat status {};
    if (bytes == 0 || fstat(fFd, &status) != 0 || !S_ISREG(status.st_mode)) return true;
    // The space from the current end on, as far as the next write will go.
    int result;
    do {
      result = fallocate(fFd, FALLOC_FL_KEEP_SIZE, status.st_size, static_cast<off_t>(bytes));
    } while (result != 0 && errno == EINTR);
    if (result == 0) return true;
    return errno != ENOSPC && errno != EDQUOT && errno != EFBIG;
  }

  using TAppendFile::WriteAll;
  bool WriteAll(std::string_view bytes, std::size_t& written) override {
    return WriteAllTo(fFd, bytes, written);
  }

 private:
  int fFd;
};

}  // namespace

std::u16string ProgramDirectory() {
  // Never destroyed: threads may still ask while the process ends.
  static const auto* directory = new std::u16string(ReadProgramDirectory());
  return *directory;
}

std::unique_ptr<TAppendFile> TAppendFile::Open(const std::u16string& path) {
  std::string name = SystemPath(path);
  if (name.empty() || name.find('\0') != std::string::npos) return nullptr;
  // One call opens or creates: nothing can appear between a test and a create.
  int fd;
  do {
    fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  return std::make_unique<TPosixAppendFile>(fd);
}

bool WriteStandardOutput(std::string_view bytes) {
  std::size_t written = 0;
  return WriteAllTo(STDOUT_FILENO, bytes, written);
}

}  // namespace platform
