// What the Linux backend's readers of files share with platform/posix/files.cpp.
#pragma once

#include <string>

namespace platform::posix {

// Opens `path` for reading (O_RDONLY, O_CLOEXEC, O_NOCTTY, O_NONBLOCK: a FIFO
// does not wait for a writer), found as every path of this backend is: a path
// that begins with ProgramDirectory() in the held program folder, wherever it
// is now (see platform/files.h). An interrupted open is retried. Returns the
// descriptor, or -1 with errno set.
int OpenForReading(const std::u16string& path);

}  // namespace platform::posix
