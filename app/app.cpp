/*
 * Brings up the shared AppState, runs the window's message loop and routes messages to the
 * subsystems. Start-up comes before window creation, since the message handlers work on what it
 * prepares. After that two paths meet in the state: audio blocks lead to new bars in the mask and
 * raise a flag, while timer ticks fetch a camera frame and, if frame or mask changed, composite
 * both into outputImage, which painting puts on the window.
 */
#include "app/app.h"

#include "app/app_state.h"
#include "image/composite.h"
#include "image/resample.h"

namespace {

constexpr int kIconResource = 101;
constexpr unsigned kFrameTimer = 1;
constexpr unsigned kFramePeriodMs = 10;
constexpr unsigned kMainWindowStyle = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
constexpr const char* kClassName = "Lumenwick";
constexpr const char* kTitle = "Lumenwick";

void onCreate(AppState& state, port::Window window) {
    presentationCreate(state.presentation, window);
    // Zero means that no sound input was opened; creation carries on, so the frame timer runs with
    // or without sound.
    if (soundInputOpen(state.audioInput, window) != 0) {
        soundInputStart(state.audioInput);
    }
    state.frameBusy = 0;
    port::setTimer(window, kFrameTimer, kFramePeriodMs);
}

}  // namespace

int appStartup(AppState& state) {
    state.frameChanged = true;
    state.maskChangedSinceComposite = true;
    if (state.captureGraph.open(1) < 1) {
        return -1;
    }
    // Only frameImage gets its shape from the capture graph; the other three are fixed at the
    // picture size. frameTick compares the two sizes to decide whether to scale.
    state.captureGraph.shapeImage(0, state.frameImage);
    state.scaledImage.create(kPictureWidth, kPictureHeight);
    state.maskImage.create(kPictureWidth, kPictureHeight);
    state.outputImage.create(kPictureWidth, kPictureHeight);
    state.maskImage.clear();
    // A camera that never delivers a frame leaves the scaled picture
    // unwritten; it starts black so that the bars show black, not stale memory.
    state.scaledImage.clear();
    // The first paint comes before any frame tick has composited; without
    // sound nothing repaints it later, so it too must start black.
    state.outputImage.clear();
    spectrumPrepare(state.spectrumBars);
    if (sampleHistoryAllocate(state.sampleHistory) != 0) {
        return -1;
    }
    soundInputReset(state.audioInput);
    spectrumResetLevels(state.spectrumBars);
    return 0;
}

int appStartup() { return appStartup(app); }

int appMain() {
    if (appStartup(app) != 0) {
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
    // WM_CREATE reaches mainWindowProc while this call is still running, so everything onCreate
    // touches must be ready by now.
    port::Window window =
        port::createWindow(kClassName, kTitle, kMainWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT, width, height);
    if (window == nullptr) {
        return 0;
    }
    port::Message message;
    int got = 0;
    // Zero is the quit message and a negative result a failed wait. Testing for non-zero alone
    // would dispatch after a failure and keep looping.
    while ((got = port::getMessage(message)) > 0) {
        port::dispatchMessage(message);
    }
    // The quit code; a failed wait retrieved no message whose code could count.
    return got == 0 ? static_cast<int>(message.wParam) : 0;
}

// The handlers run on `app` through the forms bound to it below, so that
// each is tied to the program's state in one place.
intptr_t mainWindowProc(port::Window window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
        case WM_CREATE:
            onCreate(app, window);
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
                // This posts the quit message but leaves the window in place, so paints and timer
                // ticks can still arrive until the loop takes that message.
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

void frameTick(AppState& state) {
    // A tick that arrives while another is still in progress is dropped, so two never work on the
    // same images at once.
    if (state.frameBusy != 0) {
        return;
    }
    state.frameBusy = 1;
    bool written = false;
    state.captureGraph.grabFrame(0, state.frameImage, &written);
    // The old value is kept in the sum so that a change still pending, such as the one set at
    // start-up, survives a grab that writes nothing.
    state.frameChanged = state.frameChanged || written;
    if (state.frameChanged || state.maskChangedSinceComposite) {
        if (state.frameImage.width() == kPictureWidth && state.frameImage.height() == kPictureHeight) {
            compositeMaskedGrey(state.frameImage, state.maskImage, state.outputImage);
        } else {
            // With a 640x480 camera, a tick where only the mask changed skips the resize and
            // composites over the scaled picture kept from an earlier tick. A 320x240 camera takes
            // the branch above and never uses scaledImage.
            if (state.frameChanged) resizeImage(state.frameImage, state.scaledImage, kPictureWidth, kPictureHeight);
            compositeMaskedGrey(state.scaledImage, state.maskImage, state.outputImage);
        }
        state.frameChanged = false;
        state.maskChangedSinceComposite = false;
    }
    state.frameBusy = 0;
}

void frameTick() { frameTick(app); }

void maskChanged() { app.maskChangedSinceComposite = true; }

void appShutdown(AppState& state, port::Window) {
    // Sound stops before the history is freed, because onAudioBlock works on that buffer.
    soundInputStop(state.audioInput);
    sampleHistoryFree(state.sampleHistory);
    presentationDestroy(state.presentation);
    port::postQuitMessage(0);
}

void appShutdown(port::Window window) { appShutdown(app, window); }

int soundInputOpen(port::Window window) { return soundInputOpen(app.audioInput, window); }
void soundInputStart() { soundInputStart(app.audioInput); }
intptr_t onAudioBlock(port::Window window, port::WaveHeader* header) {
    // Passing spectrumUpdate as a callback lets the audio code trigger the analyser without naming
    // `app`; the parameter's type selects the overload without arguments.
    return onAudioBlock(app.audioInput, app.sampleHistory, window, header, spectrumUpdate);
}
void soundInputStop() { soundInputStop(app.audioInput); }

void spectrumUpdate() {
    if (app.sampleHistory == nullptr) return;
    // Non-zero reports that mask pixels changed; the flag then makes the next frameTick composite
    // even without a new camera frame.
    if (spectrumUpdate(app.spectrumBars, app.sampleHistory, app.maskImage) != 0) maskChanged();
}

void presentationCreate(port::Window window) { presentationCreate(app.presentation, window); }
void paintWindow(port::Window window) { paintWindow(app.presentation, app.outputImage, window); }
void onSize(port::Window window, unsigned kind) { onSize(app.presentation, window, kind); }
void toggleFullScreen(port::Window window) { toggleFullScreen(app.presentation, window); }
