// Files: the program's directory, appending to a file, and writing to the
// process's standard output.
//
// Paths are UTF-16 texts; on Linux they pass to the system as UTF-8.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The directory that holds the program's own executable file (not the
// current directory), ending with the path separator. Read once; thread-safe.
std::u16string ProgramDirectory();

// A file opened for appending. Every write lands at the file's end at the
// moment of writing, also when another program appends to the same file, and
// nothing in the file is ever truncated or overwritten. The handle is never
// inherited by child processes. Other programs may read and write the file
// while it is open. Closed on destruction.
class TAppendFile {
 public:
  // Opens `path` for appending, creating it when it does not exist, in one
  // step. Returns null when it cannot be opened or created.
  static std::unique_ptr<TAppendFile> Open(const std::u16string& path);

  virtual ~TAppendFile() = default;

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

 protected:
  TAppendFile() = default;
  TAppendFile(const TAppendFile&) = delete;
  TAppendFile& operator=(const TAppendFile&) = delete;
};

// Writes all of `bytes` to the process's standard output, unbuffered, from
// any thread: a short write is continued and an interrupted one retried. It
// blocks while the reader does not read. Returns false when there is no
// standard output or the system reports an error (a reader that went away
// included; that never ends the process, as the program ignores SIGPIPE);
// what was written before the error stays written. Callers that share the
// output keep their writes apart themselves.
bool WriteStandardOutput(std::string_view bytes);

}  // namespace platform
