// Putting outputImage on the screen with its 4:3 shape kept, and the three
// display modes of the main window.
#pragma once

#include "platform/port.h"

enum DisplayMode : int { kWindowed = 0, kMaximised = 1, kFullScreen = 2 };

struct WindowPlacement {
    int left, top, width, height;    // outer rectangle, screen coordinates
    int clientWidth, clientHeight;   // the real client area
};

struct Presentation {
    DisplayMode displayMode = kWindowed;
    DisplayMode returnMode = kWindowed;
    WindowPlacement savedPlacement = {};
    port::Dc memorySurface = nullptr;
    port::Bitmap canvas = nullptr;
};

extern Presentation presentation;

// Canvas of a drawing area: its size and where the 320x240 picture lands.
struct CanvasLayout {
    int width, height, x, y;
};
// False when the area has no positive size (nothing is drawn then).
bool canvasLayout(int areaWidth, int areaHeight, CanvasLayout& layout);

void measureWindow(port::Window window, WindowPlacement& placement);
void screenSize(int& width, int& height);
void presentationCreate(port::Window window);
void presentationDestroy();  // deletes memorySurface, then canvas
void paintWindow(port::Window window);
void onSize(port::Window window, unsigned kind);
void toggleFullScreen(port::Window window);
