// Writing all of a piece of bytes through a system write that may take only
// a part of it (a pipe, a full disk, a signal arriving meanwhile).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace platform {

// What one system write did with the bytes it was given.
struct TWriteStep {
  enum TKind { kWritten, kInterrupted, kFailed };
  TKind kind = kFailed;
  std::size_t bytes = 0;  // kWritten: how many of the first bytes went out (0: none)

  static TWriteStep Written(std::size_t bytes) { return {kWritten, bytes}; }
  // Nothing was written because a signal came first: the write may be tried again.
  static TWriteStep Interrupted() { return {kInterrupted, 0}; }
  // The system reported an error.
  static TWriteStep Failed() { return {kFailed, 0}; }
};

// One system write: writes a first part of `bytes` (never empty) and says
// what it did.
using TWriteSome = std::function<TWriteStep(std::string_view bytes)>;

// Writes all of `bytes` through `writeSome`: a short write is continued with
// the rest, an interrupted one tried again. Returns true once every byte went
// out (at once for no bytes); false at the first failure, and at a write that
// moves nothing or claims more than it was given (rather than trying for
// ever). What went out before a failure stays written, and `written` tells
// how much that was (all of `bytes` on success). Blocks as long as
// `writeSome` does; thread-safe as far as `writeSome` is.
bool WriteFully(std::string_view bytes, const TWriteSome& writeSome, std::size_t& written);

}  // namespace platform
