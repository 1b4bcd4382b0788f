// The application core: start-up, the main window, the frame tick and
// shutdown, and the operations the window procedure hands its messages to.
// The same on every platform. These are the program's own operations, on
// its one state `app`; each subsystem's functions take the state they work
// on and are named apart (sound::, display::).
#pragma once

#include <cstdint>

#include "platform/port.h"

int appStartup();
// The whole run after the platform is up: start-up, window, event loop.
// Returns the exit code.
int appMain();
intptr_t mainWindowProc(port::Window window, unsigned message, uintptr_t wParam, intptr_t lParam);
void frameTick();
void appShutdown(port::Window window);

// Sound input, its blocks and their analysis.
int soundInputOpen(port::Window window);
void soundInputStart();
intptr_t onAudioBlock(port::Window window, port::WaveHeader* header);
void soundInputStop();

// The presentation of the main window.
void presentationCreate(port::Window window);
void paintWindow(port::Window window);
void onSize(port::Window window, unsigned kind);
void toggleFullScreen(port::Window window);
