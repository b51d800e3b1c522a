/*
 * Loops a partial write over the remaining bytes until all are out, retrying interrupted writes.
 */
#include "platform/write_fully.h"

namespace platform {

bool WriteFully(std::string_view bytes, const TWriteSome& writeSome, std::size_t& written) {
  written = 0;
  while (!bytes.empty()) {
    const TWriteStep step = writeSome(bytes);
    if (step.kind == TWriteStep::kInterrupted) continue;
    // A count of zero, or one larger than what was given, fails rather than looping forever or
    // overrunning the view.
    if (step.kind != TWriteStep::kWritten || step.bytes == 0 || step.bytes > bytes.size())
      return false;
    bytes.remove_prefix(step.bytes);
    written += step.bytes;
  }
  return true;
}

}  // namespace platform
