// Files: the program's directory, appending to a file, the files of a
// folder, and writing to the process's standard output.
//
// Paths are UTF-16 texts; on Linux they pass to the system as UTF-8.
//
// The program's folder is held, not named, on Linux: it is opened once, with
// the first call of ProgramDirectory(), and that descriptor stays open for
// the process's life. A path that begins with ProgramDirectory() names an
// entry of that held folder wherever the folder is now: renamed or moved
// while the program runs, it still gets the day's files, and its files are
// still listed and deleted there. Other paths are used as they stand. (On
// Windows the folder of a running program cannot be renamed or moved while
// its .exe runs from it, so paths are used as they stand there.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The directory that holds the program's own executable file (not the
// current directory), ending with the path separator, as it was named when
// it was first asked for. Read once (on Linux the folder is held from then
// on, see above); thread-safe.
std::u16string ProgramDirectory();

// A file opened for appending. Every write lands at the file's end at the
// moment of writing, also when another program appends to the same file, and
// nothing in the file is ever truncated or overwritten. The handle is never
// inherited by child processes. Other programs may read and write the file
// while it is open. Closed on destruction.
class TAppendFile {
 public:
  // Opens `path` for appending, creating it when nothing has that name.
  // Never blocks: only a regular file (on Windows a disk file) is opened; a
  // name that is a folder, FIFO, socket or device gives null at once. A
  // symbolic link to a regular file is followed and the file it names is
  // appended to; a link that names nothing is never followed to create its
  // target: the create makes only a new name in `path`'s own folder and
  // fails where any entry, a link included, has that name. Nothing that
  // exists is ever replaced. Returns null when it cannot be opened or created;
  // `error` then holds the system's error code of why (errno on Linux, where
  // a folder gives EISDIR and any other name that is no regular file ENXIO;
  // GetLastError() on Windows, where a name that is no disk file gives
  // ERROR_NOT_SUPPORTED), and 0 when a file is returned. ErrorText
  // (platform/process.h) gives its words.
  // The file's last byte is read once here (see EndsInsideLine); a file that
  // may be written but not read is opened all the same.
  static std::unique_ptr<TAppendFile> Open(const std::u16string& path, int& error);
  static std::unique_ptr<TAppendFile> Open(const std::u16string& path) {
    int error = 0;
    return Open(path, error);
  }

  virtual ~TAppendFile() = default;

  // True when Open created the file (it did not exist before), false when it
  // opened one that existed.
  bool Created() const { return fCreated; }

  // True when, at Open, the file was not empty and its last byte was not LF:
  // it ends inside a line (a record torn by a crash, a cut-off write or
  // another writer), so what is appended next would continue that line. An
  // empty file is not inside a line. A file whose last byte cannot be read
  // (no read access, another program that does not share reading) counts as
  // ending inside a line when it is not empty: a line break too many costs an
  // empty line, one too few glues a record to another.
  bool EndsInsideLine() const { return fEndsInsideLine; }

  // Writes all of `bytes` at the end of the file in one system write where
  // the system allows it; a short write is continued and an interrupted one
  // retried. Returns false when the system reports an error (full disk, I/O
  // error); what was written before the error stays in the file, and
  // `written` tells how much that was (all of `bytes` on success).
  virtual bool WriteAll(std::string_view bytes, std::size_t& written) = 0;
  bool WriteAll(std::string_view bytes) {
    std::size_t written = 0;
    return WriteAll(bytes, written);
  }

  // Makes sure that the next `bytes` bytes appended have room on the disk,
  // reserving the space beyond the file's end without changing its size, so
  // that a write of them cannot fail half-way for want of space. Returns
  // false when the disk has no room for them (nothing is written); true also
  // where the system cannot reserve (a later write may then still fail).
  virtual bool Reserve(std::size_t bytes) {
    (void)bytes;
    return true;
  }

  // The file's size now, in bytes, as the system has it (what every writer
  // has appended so far); 0 where it cannot be had.
  virtual std::uint64_t Size() const { return 0; }

  // The system's error code of why the last WriteAll or Reserve that
  // returned false failed (ENOSPC, EIO …; ERROR_DISK_FULL … on Windows); 0
  // while none has failed, or where the system did not say.
  int LastError() const { return fLastError; }

 protected:
  TAppendFile() = default;
  TAppendFile(bool created, bool endsInsideLine)
      : fCreated(created), fEndsInsideLine(endsInsideLine) {}
  TAppendFile(const TAppendFile&) = delete;
  TAppendFile& operator=(const TAppendFile&) = delete;

  // For the backends: what LastError() tells from now on.
  void SetLastError(int error) { fLastError = error; }

 private:
  bool fCreated = false;
  bool fEndsInsideLine = false;
  int fLastError = 0;
};

// The names (without the folder) of the regular files directly in
// `directory` (which ends with a separator), in no particular order. Folders,
// symbolic links (on Windows every reparse point), FIFOs, sockets and devices
// are left out; nothing is followed. A folder that cannot be read gives what
// could be read, possibly nothing. Blocks only for the reading of the folder.
std::vector<std::u16string> ListFiles(const std::u16string& directory);

// Deletes the name `path` from its folder. Where the name has become a
// symbolic link meanwhile, the link goes and never what it names; a folder is
// never deleted. Returns false, changing nothing, when it cannot be deleted
// (gone already, no permission, on Windows held open by a program that does
// not share deletion).
bool RemoveFile(const std::u16string& path);

// What tells that a file has changed: the time of its last modification (in
// the system's own units: nanoseconds since 1970 on Linux, 100 ns since 1601
// on Windows) and its size in bytes.
struct TFileStamp {
  long long modified = 0;
  unsigned long long size = 0;
  bool operator==(const TFileStamp&) const = default;
};

// The stamp of `path` when it names a regular file (a link to one is
// followed) that can be opened for reading now; none when nothing has that
// name, it is no regular file (a folder, FIFO, device), or it may not be read.
// Reads nothing of the file; never blocks (a FIFO is not opened to wait for a
// writer). Thread-safe.
std::optional<TFileStamp> ReadableFileStamp(const std::u16string& path);

// Writes all of `bytes` to the process's standard output, unbuffered, from
// any thread: a short write is continued and an interrupted one retried. It
// blocks while the reader does not read. Returns false when there is no
// standard output or the system reports an error (a reader that went away
// included; that never ends the process, as the program ignores SIGPIPE);
// what was written before the error stays written. Callers that share the
// output keep their writes apart themselves.
bool WriteStandardOutput(std::string_view bytes);

// The same for the process's standard error.
bool WriteStandardError(std::string_view bytes);

}  // namespace platform
