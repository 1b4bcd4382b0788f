// The application core: start-up, the main window, the frame tick and
// shutdown. The same on every platform.
#pragma once

#include <cstdint>

#include "platform/port.h"

struct AppState;

// Each takes the state it runs on; the forms without it run on `app`.
int appStartup(AppState& state);
int appStartup();
// The whole run after the platform is up: start-up, window, event loop.
// Returns the exit code.
int appMain();
intptr_t mainWindowProc(port::Window window, unsigned message, uintptr_t wParam, intptr_t lParam);
void frameTick(AppState& state);
void frameTick();
// Tells the frame tick that the mask's pixels changed since it last
// composited; whoever writes the mask calls it.
void maskChanged();
void appShutdown(AppState& state, port::Window window);
void appShutdown(port::Window window);

// The subsystems' operations on the program's own state: sound input, the
// analyser and the presentation of the main window.
int soundInputOpen(port::Window window);
void soundInputStart();
intptr_t onAudioBlock(port::Window window, port::WaveHeader* header);
void soundInputStop();
void spectrumUpdate();  // the history into the mask, when there is a history
void presentationCreate(port::Window window);
void paintWindow(port::Window window);
void onSize(port::Window window, unsigned kind);
void toggleFullScreen(port::Window window);
