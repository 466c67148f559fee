#pragma once
// Ends the application the ordinary way when the process is asked to stop: SIGTERM (the session
// logging out, a service manager), SIGINT (Ctrl+C in the terminal it was started from) or SIGHUP
// (that terminal closing). QCoreApplication::quit() then runs everything that happens at a normal
// quit (aboutToQuit, destructors), so changes still waiting to be written (settings, scene modes)
// reach the disk and the single-instance socket is removed. A second signal while quitting ends
// the process at once.

namespace kh {

// Call once, after the QCoreApplication exists and before its event loop runs.
void quitOnTerminationSignals();

}  // namespace kh
