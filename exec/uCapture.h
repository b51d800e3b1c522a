// The capture loop of RunAndCapture on its own, for RunAndCapture and for
// tests that drive it with a child and a clock of their own.
#pragma once

#include <chrono>
#include <functional>

#include "exec/uExec.h"
#include "platform/process.h"

// The time between two looks at the output that is waiting.
inline constexpr std::chrono::milliseconds kLookInterval{100};

// A reading of a monotonic clock.
using TSteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// Takes the output of the started `child` until it has ended, then makes one
// last pass and returns. Bytes are taken off the pipe as they arrive; each
// full piece of kChunkSize bytes goes to `consumer` at once, the rest at the
// next look, which comes kLookInterval (by `now`) after the one before. A
// piece never ends inside a multi-byte character of `codePage` (the rest of
// it starts the next piece); at the end everything left is handed on as it
// is. An empty `consumer` drops the output; an error it throws leaves here at
// once. Uses `child` on the calling thread only.
void CaptureOutput(platform::TChildProcess& child, unsigned codePage, const TOutputProc& consumer,
                   const TSteadyClock& now);
