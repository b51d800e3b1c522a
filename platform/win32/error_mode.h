// The process's error mode: no dialog for a crash or a critical error.
#pragma once

#include "platform/win32/win32.h"

namespace platform::win32 {

// Adds SEM_FAILCRITICALERRORS and SEM_NOGPFAULTERRORBOX to this process's
// error mode, keeping what else is set. A crash then ends the process at once
// with its exception code, and a drive without a medium fails the call that
// touched it, instead of a dialog that waits for someone to close it. Child
// processes inherit the mode. Process-wide; nothing else in Vorlane sets the
// mode, so calling it again is harmless.
inline void QuietErrorMode() {
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

}  // namespace platform::win32
