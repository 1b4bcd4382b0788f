// Termination from outside (termination.cpp).
#pragma once

namespace desktop {

// Runs before any thread is started (from a constructor that runs before
// the program's globals): SIGTERM, SIGINT and SIGHUP then end the program
// by closing its main window, and take down a box that is up.
void watchTermination();
// A lost X connection then ends the program with exit code 0.
void endOnLostDisplay();
// A termination signal came: no box is to be shown any more.
bool terminating();
// Around a message box, whose process is then taken down on termination.
void boxStarting();
void boxEnded();

}  // namespace desktop
