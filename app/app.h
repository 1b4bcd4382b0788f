// The application core: start-up, the main window, the frame tick and
// shutdown. The same on every platform.
#pragma once

#include <cstdint>

#include "platform/port.h"

extern int frameBusy;

int appStartup();
// The whole run after the platform is up: start-up, window, event loop.
// Returns the exit code.
int appMain();
intptr_t mainWindowProc(port::Window window, unsigned message, uintptr_t wParam, intptr_t lParam);
void frameTick();
// Tells the frame tick that the mask's pixels changed since it last
// composited; whoever writes the mask calls it.
void maskChanged();
void appShutdown(port::Window window);
