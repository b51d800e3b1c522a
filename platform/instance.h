// One scheduler per program folder: the claim of the folder by the program
// that runs its job, and the request that a second start sends it.
//
// The claim is a lock that goes with the process and needs no file of its
// own in the folder: on Linux flock on the folder itself, through a
// descriptor no child inherits; on Windows a named mutex derived from the
// folder's path. It is held until the process ends, however it ends.
//
// Main thread, before the main window exists, except where said otherwise.
#pragma once

namespace platform {

class TForm;

// Claims the program's folder for this process, for the rest of its life.
// Returns false only when another process holds it: another scheduler of
// this folder runs. Where the system gives no lock at all (a file system
// without locks, no handle to be had) it returns true, and the program runs
// as it would without the claim. Never blocks.
bool ClaimProgramFolder();

// Asks the scheduler that holds the folder to bring its window to the
// front: on Windows this process finds that window (class TfrmMain, of a
// process running this same program file) and raises it; on Linux the
// running program is asked through a socket of its own (see
// AnswerPresentRequests). Returns whether the request was made; false, with
// nothing done, when there is no window to ask (the other runs headless, or
// has no window yet). Waits at most about a second.
bool PresentRunningInstance();

// The scheduler's side (Linux): from now on a request of a second start by
// the same user brings `mainForm`'s window to the front, on the UI thread,
// while the message loop runs. Called on the UI thread after the window is
// created; headless, and on Windows, it does nothing. Fails silently: then
// a second start only ends.
void AnswerPresentRequests(TForm& mainForm);

}  // namespace platform
