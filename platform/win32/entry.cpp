// The Windows program's entry point: a GUI program entered through wWinMain.
// The build compiles the portable main() (app/Vorlane.cpp) as VorlaneMain;
// the program takes no arguments, so nothing is passed on.
//
// Before anything else the program is made to fail without dialogs, as it
// runs unattended: the error mode (error_mode.h) for crashes and critical
// errors, and the C run-time's error messages (an abort, a failed assertion)
// to standard error instead of a message box, which a GUI program gets by
// default.
#include <stdlib.h>

#include "platform/win32/error_mode.h"
#include "platform/win32/win32.h"

int VorlaneMain();

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  platform::win32::QuietErrorMode();
  ::_set_error_mode(_OUT_TO_STDERR);
  return VorlaneMain();
}
