// One scheduler per program folder: the claim of the folder by the program
// that runs its job, and the request that a second start sends it.
//
// The claim goes with the process and makes no file in the folder, and it
// needs no right on the folder: a program may run from a folder it may
// write to but not list. On Linux it is a name in the abstract socket
// namespace made of the folder's device and inode (bound by one process at
// a time, whatever the folder's mode), and flock on the folder as well
// where the folder can be opened for reading (that reaches a scheduler of
// another network namespace too); on Windows a named mutex derived from the
// folder's path. No child inherits it, and it is held until the process
// ends, however it ends.
//
// Main thread, before the main window exists, except where said otherwise.
#pragma once

#include <string>

namespace platform {

class TForm;

// The name the claim is made under, as the system shows it: on Linux the
// abstract socket's name (without its leading 0 byte), on Windows the
// mutex's. Empty where the folder cannot be looked at. Any thread.
std::u16string ClaimName();

// Claims the program's folder for this process, for the rest of its life.
// Returns false when another process holds it: another scheduler of this
// folder runs. Throws EStartFailure (platform/ui.h) when no claim can be
// had at all (the system gives no lock, no socket, no mutex): the program
// never runs unclaimed. Never blocks.
bool ClaimProgramFolder();

// What a second start learnt of the scheduler that holds its folder.
struct TRunningInstance {
  bool presented = false;       // its window answered and was brought to the front
  unsigned long processId = 0;  // its process id; 0 where it could not be had
};

// Asks the scheduler that holds the folder to bring its window to the
// front: on Windows this process finds that window (class TfrmMain, of a
// process running this same program file) and raises it once it answers;
// on Linux the running program is asked through its claim's socket (see
// AnswerPresentRequests). Not presented when no window answers within
// about a second: the other runs headless, hangs, has no window yet, or
// belongs to another user. Waits at most about two seconds.
TRunningInstance PresentRunningInstance();

// The scheduler's side (Linux): from now on a request of a second start is
// answered while the message loop runs, on the UI thread: by the same user
// and with a window, `mainForm`'s window comes to the front and the second
// start is told so; headless, or for another user, it is told at once that
// no window came. Called on the UI thread once the main form exists. On
// Windows it does nothing. Fails silently: then a second start waits its
// second, and is not presented.
void AnswerPresentRequests(TForm& mainForm);

}  // namespace platform
