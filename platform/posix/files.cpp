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

#include "platform/posix/files_internal.h"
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

// The program's folder: its name as read at the first call, and a
// descriptor of the folder itself (O_PATH: it needs no permission on the
// folder and reads nothing; -1 where it could not be opened, and the name is
// then used as it stands). Never closed, never destroyed.
struct TProgramFolder {
  std::u16string name;
  int fd = -1;
};

const TProgramFolder& ProgramFolder() {
  static const TProgramFolder* folder = [] {
    auto* held = new TProgramFolder{ReadProgramDirectory()};
    const std::string name = SystemPath(held->name);
    do {
      held->fd = open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (held->fd < 0 && errno == EINTR);
    return held;
  }();
  return *folder;
}

// Where a path is found: a folder's descriptor (AT_FDCWD: the path as it
// stands) and the name relative to it. The program's folder is the held one,
// whatever it is called now.
struct TPlace {
  int folder = AT_FDCWD;
  std::string name;
};

TPlace PlaceOf(const std::u16string& path) {
  const TProgramFolder& program = ProgramFolder();
  if (program.fd >= 0 && !program.name.empty() && path.starts_with(program.name)) {
    std::string rest = SystemPath(path.substr(program.name.size()));
    return {program.fd, rest.empty() ? std::string(".") : std::move(rest)};
  }
  return {AT_FDCWD, SystemPath(path)};
}

// Writes all of `bytes` to `fd` (see WriteFully); `written` tells how much
// went out, and `error` why it failed (EIO where the system said nothing).
bool WriteAllTo(int fd, std::string_view bytes, std::size_t& written, int& error) {
  error = 0;
  const bool done = WriteFully(
      bytes,
      [fd, &error](std::string_view rest) {
        const ssize_t done = write(fd, rest.data(), rest.size());
        if (done >= 0) return TWriteStep::Written(static_cast<std::size_t>(done));
        if (errno == EINTR) return TWriteStep::Interrupted();
        error = errno;
        return TWriteStep::Failed();
      },
      written);
  if (!done && error == 0) error = EIO;
  return done;
}

bool WriteAllTo(int fd, std::string_view bytes) {
  std::size_t written = 0;
  int error = 0;
  return WriteAllTo(fd, bytes, written, error);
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
    if (errno != ENOSPC && errno != EDQUOT && errno != EFBIG) return true;
    SetLastError(errno);
    return false;
  }

  std::uint64_t Size() const override {
    struct stat status {};
    return fstat(fFd, &status) == 0 && status.st_size > 0
               ? static_cast<std::uint64_t>(status.st_size)
               : 0;
  }

  using TAppendFile::WriteAll;
  bool WriteAll(std::string_view bytes, std::size_t& written) override {
    int error = 0;
    if (WriteAllTo(fFd, bytes, written, error)) return true;
    SetLastError(error);
    return false;
  }

 private:
  int fFd;
};

// openat() retried while a signal interrupts it.
int OpenRetried(const TPlace& place, int flags) {
  int fd;
  do {
    fd = openat(place.folder, place.name.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens with read and write access where the file may be read, so that its
// last byte can be; with write access alone where it may only be written.
int OpenForAppend(const TPlace& place, int flags) {
  int fd = OpenRetried(place, O_RDWR | flags);
  if (fd < 0 && errno == EACCES) fd = OpenRetried(place, O_WRONLY | flags);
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

std::u16string ProgramDirectory() { return ProgramFolder().name; }

std::unique_ptr<TAppendFile> TAppendFile::Open(const std::u16string& path, int& error) {
  const TPlace place = PlaceOf(path);
  error = ENOENT;
  if (place.name.empty()) return nullptr;
  error = EINVAL;
  if (place.name.find('\0') != std::string::npos) return nullptr;
  // O_NONBLOCK: opening a FIFO without a reader, or a device, would otherwise
  // wait, and the writer with it. No O_CREAT on the first try: through a link
  // that names nothing, a create would make its target wherever it points.
  constexpr int kAppend = O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = -1;
  bool created = false;
  // Twice at most: another program may create or delete the name between
  // the open and the create; a dangling link makes both fail.
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = OpenForAppend(place, kAppend);
    if (fd >= 0 || errno != ENOENT) break;
    // A new name in the folder itself: O_EXCL fails on any entry of that
    // name, a dangling link included, and never follows one.
    fd = OpenForAppend(place, kAppend | O_CREAT | O_EXCL | O_NOFOLLOW);
    if (fd >= 0) {
      created = true;
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  // A FIFO with a reader, or a device, opens: only a regular file is kept.
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = S_ISDIR(status.st_mode) ? EISDIR : ENXIO;
    close(fd);
    return nullptr;
  }
  error = 0;
  // Writes to a regular file never wait for a reader; the flag is let go
  // so that nothing else reads it differently.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  HoldForOurWriters(fd);
  if (fstat(fd, &status) != 0) status.st_size = 0;
  return std::make_unique<TPosixAppendFile>(fd, created, ReadEndsInsideLine(fd, status.st_size));
}

int posix::OpenForReading(const std::u16string& path) {
  const TPlace place = PlaceOf(path);
  if (place.name.empty() || place.name.find('\0') != std::string::npos) {
    errno = ENOENT;
    return -1;
  }
  return OpenRetried(place, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

std::optional<TFileStamp> ReadableFileStamp(const std::u16string& path) {
  // Opened to learn whether it may be read.
  const int fd = posix::OpenForReading(path);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  const bool file = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  close(fd);
  if (!file) return std::nullopt;
  return TFileStamp{
      static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec,
      static_cast<unsigned long long>(status.st_size)};
}

std::vector<std::u16string> ListFiles(const std::u16string& directory) {
  std::vector<std::u16string> names;
  const TPlace place = PlaceOf(directory);
  if (place.name.find('\0') != std::string::npos) return names;
  const char* name = place.name.empty() ? "." : place.name.c_str();
  // A descriptor of its own (never a copy of the held one, whose position
  // a listing would move), read through from its start.
  int fd;
  do {
    fd = openat(place.folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return names;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return names;
  }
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
  const TPlace place = PlaceOf(path);
  if (place.name.empty() || place.name == "." || place.name.find('\0') != std::string::npos)
    return false;
  // unlinkat without AT_REMOVEDIR removes a link itself, never its target,
  // and never a folder.
  return unlinkat(place.folder, place.name.c_str(), 0) == 0;
}

bool WriteStandardOutput(std::string_view bytes) { return WriteAllTo(STDOUT_FILENO, bytes); }

bool WriteStandardError(std::string_view bytes) { return WriteAllTo(STDERR_FILENO, bytes); }

}  // namespace platform
