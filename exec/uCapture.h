// The capture loop of RunAndCapture on its own, for RunAndCapture, for the
// drainer, and for tests that drive it with a child and a clock of their own.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "exec/uExec.h"
#include "platform/clock.h"
#include "platform/process.h"

// The time between two looks at the output that is waiting.
inline constexpr std::chrono::milliseconds kLookInterval{100};

// A reading of a monotonic clock.
using TSteadyClock = std::function<platform::TAwakeClock::time_point()>;

// What may end a capture early, and where it begins.
struct TCaptureLimits {
  // The time limit where it stands (by the capture's clock): the child's
  // tree is ended at `next`, and by force kEndGrace later.
  TLimitState limit;
  // The close: once it is set, the capture hands its pieces on and stops.
  const platform::TWakeEvent* close = nullptr;
  // The capture begins the run's output (not a drainer's continuation of
  // it): a byte-order mark it begins with is dropped (TChunker).
  bool runStart = false;
};

// How a capture ended.
struct TCaptureEnd {
  bool handedOver = false;  // the close came: nothing more was read
  platform::THandOver handOver;  // then: the child's copies (CopyOutput), the caller's
  bool timedOut = false;    // the limit ended the child's tree
  platform::TChildEnd end;  // unless handed over: how the child ended
  // Where the limit stands at the return: when the child ended within the
  // grace, the end by force is still to come for what is left of its tree.
  TLimitState limit;
  // When handed over with `runStart`: no byte of the output had passed yet,
  // so the drainer's capture begins the run's output.
  bool atRunStart = false;
};

// Takes the output of the started `child` until it has ended, then makes one
// last pass and returns. Bytes are taken off the pipe as they arrive; each
// full piece of kChunkSize bytes goes to `consumer` at once, the rest at the
// next look, which comes kLookInterval (by `now`) after the one before. A
// piece never ends inside a multi-byte character of `codePage` (the rest of
// it starts the next piece); at the end everything left is handed on as it
// is. With `runStart` a byte-order mark at the very start is dropped. With
// `lines`, every line is a piece of its own (capture::TChunker's line mode):
// an ended line goes at once, an unended one at the first look kLineIdle
// after its last byte. An empty `consumer` drops the output; an error it
// throws leaves here at once. Uses `child` on the calling thread only. When
// the close is set, the capture takes the child's copies (CopyOutput), hands
// on what it had taken off the pipe, and returns them with handedOver,
// having read nothing more.
TCaptureEnd CaptureOutput(platform::TChildProcess& child, unsigned codePage,
                          const TOutputProc& consumer, const TSteadyClock& now,
                          const TCaptureLimits& limits = {}, bool lines = false);
