// The Windows program's entry point: a GUI program entered through wWinMain.
// The build compiles the portable main() (app/Vorlane.cpp) as VorlaneMain;
// the program takes no arguments, so nothing is passed on.
#include "platform/win32/win32.h"

int VorlaneMain();

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return VorlaneMain(); }
