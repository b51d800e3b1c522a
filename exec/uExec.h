// The command runner: runs a command line as a hidden child process and hands
// everything it writes to standard output and standard error to a consumer.
#pragma once

#include <functional>
#include <string>

#include "platform/text.h"

// The consumer of captured output: one piece of raw bytes as the child wrote
// them, tagged with the ANSI code page (nothing is converted). Called on the
// caller's thread of RunAndCapture.
using TOutputProc = std::function<void(const platform::TAnsiText& text)>;

// The size of the largest piece handed to the consumer.
inline constexpr std::size_t kChunkSize = 2400;

// Starts the command line `cmd` + " " + `params` (always with that one space)
// as a hidden child and returns when the child has ended. About every 100 ms
// the output waiting by then is handed to `consumer` in pieces of at most
// kChunkSize bytes; a full piece is handed on as soon as it is complete. No
// byte is lost, 0 bytes included, and no multi-byte character is split
// between two pieces. When the child has ended, what is still waiting is
// collected in one last pass. A child that cannot start gives no call at all.
// An empty `consumer` drops the output. An error the consumer throws reaches
// the caller, after every handle of the run has been closed.
void RunAndCapture(const std::u16string& cmd, const std::u16string& params,
                   const TOutputProc& consumer);

// For the program's end, from any thread: stops the run in progress from
// reading its child's output any further, hands what it took off the pipe
// and has not handed on to its consumer (on the calling thread), and returns
// a copy of the pipe's read end for a drainer (platform::StartDrainer); -1
// when no run is going or no copy could be made. Waits for a piece the
// run is handing on at that moment. The run then returns as soon as it looks
// again; the child runs on.
int TakeOverRunningOutput();
