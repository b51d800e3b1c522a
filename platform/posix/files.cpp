// Files on Linux: the program's directory, appending to a file, the files of
// a folder, standard output.
#include "platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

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
  TPosixAppendFile(int fd, bool created, bool endsInsideLine)
      : TAppendFile(created, endsInsideLine), fFd(fd) {}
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

// open() retried while a signal interrupts it.
int OpenRetried(const char* name, int flags) {
  int fd;
  do {
    fd = open(name, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens with read and write access where the file may be read, so that its
// last byte can be; with write access alone where it may only be written.
int OpenForAppend(const char* name, int flags) {
  int fd = OpenRetried(name, O_RDWR | flags);
  if (fd < 0 && errno == EACCES) fd = OpenRetried(name, O_WRONLY | flags);
  return fd;
}

// Whether the file `fd`, of `size` bytes, ends inside a line: its last byte
// is not LF, or cannot be read (see TAppendFile::EndsInsideLine).
bool ReadEndsInsideLine(int fd, off_t size) {
  if (size <= 0) return false;
  char last = 0;
  ssize_t got;
  do {
    got = pread(fd, &last, 1, size - 1);
  } while (got < 0 && errno == EINTR);
  return got != 1 || last != '\n';
}

// Our writers (the program, a drainer, a second start) hold a file while
// they have it open for a batch: the size grows page by page during a write,
// and a last byte read in the middle of another's write would be taken for a
// torn record. The hold is advisory, so nobody else is kept out, and it is
// waited for only briefly: a writer held up by its disk, or a second handle
// of the same process, never holds this one for long; without the hold the
// file is appended to all the same. Where the file system has no such locks,
// nothing is held.
void HoldForOurWriters(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

std::u16string ProgramDirectory() {
  // Never destroyed: threads may still ask while the process ends.
  static const auto* directory = new std::u16string(ReadProgramDirectory());
  return *directory;
}

std::unique_ptr<TAppendFile> TAppendFile::Open(const std::u16string& path) {
  std::string name = SystemPath(path);
  if (name.empty() || name.find('\0') != std::string::npos) return nullptr;
  // O_NONBLOCK: opening a FIFO without a reader, or a device, would otherwise
  // wait, and the writer with it. No O_CREAT on the first try: through a link
  // that names nothing, a create would make its target wherever it points.
  constexpr int kAppend = O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = -1;
  bool created = false;
  // Twice at most: another program may create or delete the name between
  // the open and the create; a dangling link makes both fail.
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = OpenForAppend(name.c_str(), kAppend);
    if (fd >= 0 || errno != ENOENT) break;
    // A new name in the folder itself: O_EXCL fails on any entry of that
    // name, a dangling link included, and never follows one.
    fd = OpenForAppend(name.c_str(), kAppend | O_CREAT | O_EXCL | O_NOFOLLOW);
    if (fd >= 0) {
      created = true;
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) return nullptr;
  // A FIFO with a reader, or a device, opens: only a regular file is kept.
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return nullptr;
  }
  // Writes to a regular file never wait for a reader; the flag is let go
  // so that nothing else reads it differently.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  HoldForOurWriters(fd);
  if (fstat(fd, &status) != 0) status.st_size = 0;
  return std::make_unique<TPosixAppendFile>(fd, created, ReadEndsInsideLine(fd, status.st_size));
}

std::vector<std::u16string> ListFiles(const std::u16string& directory) {
  std::vector<std::u16string> names;
  const std::string folder = SystemPath(directory);
  if (folder.find('\0') != std::string::npos) return names;
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return names;
  const int dirFd = dirfd(dir);
  for (;;) {
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {  // file systems that do not say
      struct stat status {};
      regular = fstatat(dirFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(status.st_mode);
    }
    if (regular) names.push_back(ToUtf16(entry->d_name, kCodePageUtf8));
  }
  closedir(dir);
  return names;
}

bool RemoveFile(const std::u16string& path) {
  const std::string name = SystemPath(path);
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  // unlink removes a link itself, never its target, and never a folder.
  return unlink(name.c_str()) == 0;
}

bool WriteStandardOutput(std::string_view bytes) {
  std::size_t written = 0;
  return WriteAllTo(STDOUT_FILENO, bytes, written);
}

}  // namespace platform
