// Putting outputImage on the screen with its 4:3 shape kept, and the three
// display modes of the main window.
#pragma once

#include "platform/port.h"

class DibImage;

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

// Canvas of a drawing area: its size and where the 320x240 picture lands.
struct CanvasLayout {
    int width, height, x, y;
};
// False when the area has no positive size (nothing is drawn then).
bool canvasLayout(int areaWidth, int areaHeight, CanvasLayout& layout);

void measureWindow(port::Window window, WindowPlacement& placement);
void screenSize(int& width, int& height);
// The presentation of one window, on the state it is handed.
namespace display {

void create(Presentation& presentation, port::Window window);
void destroy(Presentation& presentation);  // deletes memorySurface, then canvas
// Puts `picture` (320x240) on the window.
void paint(Presentation& presentation, const DibImage& picture, port::Window window);
// A WM_SIZE of `kind`: the display mode follows the window's.
void resize(Presentation& presentation, port::Window window, unsigned kind);
void toggleFullScreen(Presentation& presentation, port::Window window);

}  // namespace display
