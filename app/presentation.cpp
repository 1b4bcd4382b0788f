#include "app/presentation.h"

#include "image/bitmap_info.h"
#include "image/dib_image.h"
#include "image/picture_size.h"

namespace {

// The drawing area: the screen in full screen, else the window's real
// client area (a resizable frame is thicker than the dialog-frame metrics).
void drawingArea(const Presentation& presentation, port::Window window, int& width, int& height) {
    if (presentation.displayMode == kFullScreen) {
        screenSize(width, height);
        return;
    }
    WindowPlacement placement{};
    measureWindow(window, placement);
    width = placement.clientWidth;
    height = placement.clientHeight;
}

// A canvas of the layout's size in place of the previous one. The new one is
// selected first: a bitmap still selected into a surface cannot be deleted.
bool replaceCanvas(Presentation& presentation, port::Window window, const CanvasLayout& layout) {
    port::Dc windowDc = port::getDc(window);
    port::Bitmap made = port::createCompatibleBitmap(windowDc, layout.width, layout.height);
    port::releaseDc(window, windowDc);
    if (made == nullptr) {
        return false;
    }
    port::selectBitmap(presentation.memorySurface, made);
    if (presentation.canvas != nullptr) {
        port::deleteBitmap(presentation.canvas);
    }
    presentation.canvas = made;
    return true;
}

}  // namespace

bool canvasLayout(int areaWidth, int areaHeight, CanvasLayout& layout) {
    if (areaWidth <= 0 || areaHeight <= 0) {
        return false;
    }
    const double aspect = static_cast<double>(areaWidth) / static_cast<double>(areaHeight);
    if (aspect > 4.0 / 3.0) {
        layout.width = static_cast<int>(aspect * kPictureHeight);
        layout.height = kPictureHeight;
        layout.x = (layout.width - kPictureWidth) / 2;
        layout.y = 0;
    } else {
        layout.width = kPictureWidth;
        layout.height = static_cast<int>(kPictureWidth / aspect);
        layout.x = 0;
        layout.y = (layout.height - kPictureHeight) / 2;
    }
    return true;
}

void measureWindow(port::Window window, WindowPlacement& placement) {
    const port::Rect outer = port::windowRect(window);
    placement.left = outer.left;
    placement.top = outer.top;
    placement.width = outer.right - outer.left;
    placement.height = outer.bottom - outer.top;
    port::clientSize(window, placement.clientWidth, placement.clientHeight);
}

void screenSize(int& width, int& height) {
    width = port::systemMetric(SM_CXSCREEN);
    height = port::systemMetric(SM_CYSCREEN);
}

namespace display {

void create(Presentation& presentation, port::Window window) {
    presentation.displayMode = kWindowed;
    port::Dc windowDc = port::getDc(window);
    presentation.memorySurface = port::createCompatibleDc(windowDc);
    presentation.canvas = port::createCompatibleBitmap(windowDc, kPictureWidth, kPictureHeight);
    port::releaseDc(window, windowDc);
}

void destroy(Presentation& presentation) {
    // Nulled so that a paint arriving before the quit message finds nothing.
    if (presentation.memorySurface != nullptr) {
        port::deleteDc(presentation.memorySurface);
        presentation.memorySurface = nullptr;
    }
    if (presentation.canvas != nullptr) {
        port::deleteBitmap(presentation.canvas);
        presentation.canvas = nullptr;
    }
}

void paint(Presentation& presentation, const DibImage& picture, port::Window window) {
    CanvasLayout layout{};
    int width = 0;
    int height = 0;
    bool canvasReady = false;
    if (presentation.memorySurface != nullptr) {
        drawingArea(presentation, window, width, height);
        // A minimised window has no area: nothing to draw, but the paint is
        // still taken so that the window system stops asking for it.
        canvasReady = canvasLayout(width, height, layout) && replaceCanvas(presentation, window, layout);
    }
    // An output image whose block could not be allocated has no picture to
    // copy; the canvas then shows black.
    if (canvasReady && picture.pixels() != nullptr) {
        port::setDibitsToDevice(presentation.memorySurface, layout.x, layout.y, kPictureWidth, kPictureHeight, 0, 0,
                                0, kPictureHeight, picture.pixels(), picture.header());
    }
    port::Dc paintDc = port::beginPaint(window);
    if (canvasReady) {
        drawingArea(presentation, window, width, height);
        port::stretchBlt(paintDc, 0, 0, width, height, presentation.memorySurface, 0, 0, layout.width,
                         layout.height);
    }
    port::endPaint(window, paintDc);
}

void resize(Presentation& presentation, port::Window window, unsigned kind) {
    switch (presentation.displayMode) {
        case kWindowed:
            if (kind == SIZE_RESTORED) {
                measureWindow(window, presentation.savedPlacement);
            } else if (kind == SIZE_MAXIMIZED) {
                presentation.displayMode = kMaximised;
            }
            break;
        case kMaximised:
            if (kind == SIZE_RESTORED) {
                presentation.displayMode = kWindowed;
            }
            break;
        case kFullScreen:
            // The style switch and move of a mode change send size events of
            // their own while the mode is still full screen.
            break;
    }
}

void toggleFullScreen(Presentation& presentation, port::Window window) {
    if (presentation.displayMode != kFullScreen) {
        if (presentation.displayMode == kWindowed) {
            // A maximised window keeps what was measured before maximising.
            measureWindow(window, presentation.savedPlacement);
        }
        presentation.returnMode = presentation.displayMode;
        presentation.displayMode = kFullScreen;
        port::setWindowStyle(window, WS_POPUP | WS_VISIBLE);
        int width = 0;
        int height = 0;
        screenSize(width, height);
        port::moveWindow(window, 0, 0, width, height, true);
        port::invalidateWindow(window);
        return;
    }
    const WindowPlacement& saved = presentation.savedPlacement;
    port::setWindowStyle(window, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    port::moveWindow(window, saved.left, saved.top, saved.width, saved.height, true);
    port::invalidateWindow(window);
    if (presentation.returnMode == kMaximised) {
        port::showWindow(window, SW_SHOWMAXIMIZED);
    }
    presentation.displayMode = presentation.returnMode;
}

}  // namespace display
