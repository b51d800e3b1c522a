// Identifiers of the program's resources (Vorlane.rc.in), shared by the
// resource script and the code that loads them.
#ifndef VORLANE_PLATFORM_WIN32_RESOURCE_H
#define VORLANE_PLATFORM_WIN32_RESOURCE_H

// The program's icon: the first icon group, so Explorer shows it for the
// file; the window class loads it for the window.
#define VORLANE_ICON 1

#endif
