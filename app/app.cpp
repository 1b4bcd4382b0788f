#include "app/app.h"

#include "app/globals.h"
#include "app/presentation.h"
#include "audio/sound_input.h"
#include "audio/spectrum_bars.h"
#include "image/composite.h"
#include "image/resample.h"

int frameBusy = 0;

namespace {

// What changed since the tick last resized and composited: both are
// deterministic in their inputs and leave their outputs alone otherwise,
// so a tick whose inputs are unchanged skips them with the same result.
bool frameChanged = true;
bool maskChangedSinceComposite = true;

constexpr int kIconResource = 101;
constexpr unsigned kFrameTimer = 1;
constexpr unsigned kFramePeriodMs = 10;
constexpr unsigned kMainWindowStyle = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
constexpr const char* kClassName = "Lumenwick";
constexpr const char* kTitle = "Lumenwick";

void onCreate(port::Window window) {
    presentationCreate(window);
    if (soundInputOpen(window) != 0) {
        soundInputStart();
    }
    frameBusy = 0;
    port::setTimer(window, kFrameTimer, kFramePeriodMs);
}

}  // namespace

int appStartup() {
    frameChanged = true;
    maskChangedSinceComposite = true;
    if (captureGraph.open(1) < 1) {
        return -1;
    }
    captureGraph.shapeImage(0, frameImage);
    scaledImage.create(kPictureWidth, kPictureHeight);
    maskImage.create(kPictureWidth, kPictureHeight);
    outputImage.create(kPictureWidth, kPictureHeight);
    maskImage.clear();
    // A camera that never delivers a frame leaves the scaled picture
    // unwritten; it starts black so that the bars show black, not stale memory.
    scaledImage.clear();
    // The first paint comes before any frame tick has composited; without
    // sound nothing repaints it later, so it too must start black.
    outputImage.clear();
    spectrumPrepare(spectrumBars);
    if (sampleHistoryAllocate() != 0) {
        return -1;
    }
    soundInputReset();
    spectrumResetLevels(spectrumBars);
    return 0;
}

int appMain() {
    if (appStartup() != 0) {
        return 0;
    }
    port::WindowClass windowClass;
    windowClass.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    windowClass.procedure = mainWindowProc;
    windowClass.iconResource = kIconResource;
    windowClass.className = kClassName;
    if (port::registerWindowClass(windowClass) != 0) {
        return 0;
    }
    // Sized from the style so that the real client area is 320x240; the
    // dialog-frame metrics miss the border of a resizable window.
    int width = 0;
    int height = 0;
    port::windowSizeForClient(kMainWindowStyle, kPictureWidth, kPictureHeight, width, height);
    port::Window window =
        port::createWindow(kClassName, kTitle, kMainWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT, width, height);
    if (window == nullptr) {
        return 0;
    }
    port::Message message;
    int got = 0;
    while ((got = port::getMessage(message)) > 0) {
        port::dispatchMessage(message);
    }
    // The quit code; a failed wait retrieved no message whose code could count.
    return got == 0 ? static_cast<int>(message.wParam) : 0;
}

intptr_t mainWindowProc(port::Window window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
        case WM_CREATE:
            onCreate(window);
            return 0;
        case WM_TIMER:
            frameTick();
            return 0;
        case WM_AUDIOBLOCK:
            onAudioBlock(window, reinterpret_cast<port::WaveHeader*>(lParam));
            return 0;
        case WM_PAINT:
            paintWindow(window);
            return 0;
        case WM_SIZE:
            onSize(window, static_cast<unsigned>(wParam));
            return 0;
        case WM_LBUTTONDBLCLK:
            toggleFullScreen(window);
            return 0;
        case WM_KEYDOWN:
            if (wParam == VK_ESCAPE) {
                appShutdown(window);
            }
            return 0;
        case WM_DESTROY:
            appShutdown(window);
            return 0;
        default:
            return port::defaultWindowProc(window, message, wParam, lParam);
    }
}

void frameTick() {
    if (frameBusy != 0) {
        return;
    }
    frameBusy = 1;
    bool written = false;
    captureGraph.grabFrame(0, frameImage, &written);
    frameChanged = frameChanged || written;
    if (frameChanged || maskChangedSinceComposite) {
        if (frameImage.width() == kPictureWidth && frameImage.height() == kPictureHeight) {
            compositeMaskedGrey(frameImage, maskImage, outputImage);
        } else {
            if (frameChanged) resizeImage(frameImage, scaledImage, kPictureWidth, kPictureHeight);
            compositeMaskedGrey(scaledImage, maskImage, outputImage);
        }
        frameChanged = false;
        maskChangedSinceComposite = false;
    }
    frameBusy = 0;
}

void maskChanged() { maskChangedSinceComposite = true; }

void appShutdown(port::Window) {
    soundInputStop();
    sampleHistoryFree();
    presentationDestroy();
    port::postQuitMessage(0);
}
