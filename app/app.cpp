/*
 * Runs the program from start-up to exit on the single shared state `app`. appMain prepares that
 * state, creates the window and pumps messages, and mainWindowProc hands each handled message to a
 * small operation. Timer ticks combine the camera frame with the mask into outputImage, audio
 * blocks mark the mask as changed, and WM_PAINT shows whatever outputImage then holds. Start-up
 * must finish before the window exists, because the handlers use the images and the sample history
 * it sets up.
 */
#include "app/app.h"

#include "app/app_state.h"
#include "image/composite.h"
#include "image/picture_size.h"
#include "image/resample.h"

namespace {

constexpr int kIconResource = 101;
constexpr unsigned kFrameTimer = 1;
constexpr unsigned kFramePeriodMs = 10;
// Used both to compute the outer size and to create the window; if the two differed, the client
// area would no longer match the picture.
constexpr unsigned kMainWindowStyle = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
constexpr const char* kClassName = "Lumenwick";
constexpr const char* kTitle = "Lumenwick";

}  // namespace

int appStartup() {
    // Both flags start set so that the first tick composites even if the camera has written
    // nothing yet.
    app.frameChanged = true;
    app.maskChangedSinceComposite = true;
    if (app.captureGraph.open(1) < 1) {
        return -1;
    }
    app.captureGraph.shapeImage(0, app.frameImage);
    app.scaledImage.create(kPictureWidth, kPictureHeight);
    app.maskImage.create(kPictureWidth, kPictureHeight);
    app.outputImage.create(kPictureWidth, kPictureHeight);
    app.maskImage.clear();
    // A camera that never delivers a frame leaves the scaled picture
    // unwritten; it starts black so that the bars show black, not stale memory.
    app.scaledImage.clear();
    // The first paint comes before any frame tick has composited; without
    // sound nothing repaints it later, so it too must start black.
    app.outputImage.clear();
    spectrumPrepare(app.spectrumBars);
    if (sampleHistoryAllocate(app.sampleHistory) != 0) {
        return -1;
    }
    sound::reset(app.audioInput);
    spectrumResetLevels(app.spectrumBars);
    return 0;
}

int appMain() {
    if (appStartup() != 0) {
        return 0;
    }
    port::WindowClass windowClass;
    // Without CS_DBLCLKS the window would get no WM_LBUTTONDBLCLK, and full screen could not be
    // toggled. The redraw flags repaint the whole client area when its size changes.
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
    // Zero means the quit message and a negative value a failed wait; both end the loop.
    while ((got = port::getMessage(message)) > 0) {
        port::dispatchMessage(message);
    }
    // The quit code; a failed wait retrieved no message whose code could count.
    return got == 0 ? static_cast<int>(message.wParam) : 0;
}

intptr_t mainWindowProc(port::Window window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
        case WM_CREATE:
            presentationCreate(window);
            // Nonzero means the input opened, the reverse of appStartup's convention. Without
            // sound the window still runs.
            if (soundInputOpen(window) != 0) {
                soundInputStart();
            }
            app.frameBusy = 0;
            port::setTimer(window, kFrameTimer, kFramePeriodMs);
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
            // For WM_SIZE, wParam holds the kind of change, such as SIZE_MAXIMIZED, not the
            // dimensions.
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
    // A tick entered while another is still running returns at once, so two never work on the
    // images together.
    if (app.frameBusy != 0) {
        return;
    }
    app.frameBusy = 1;
    bool written = false;
    app.captureGraph.grabFrame(0, app.frameImage, &written);
    // Or-ed rather than assigned, so a change still pending survives a grab that wrote nothing.
    app.frameChanged = app.frameChanged || written;
    if (app.frameChanged || app.maskChangedSinceComposite) {
        // A 320x240 frame is composited directly; a 640x480 one goes through scaledImage first.
        if (app.frameImage.width() == kPictureWidth && app.frameImage.height() == kPictureHeight) {
            compositeMaskedGrey(app.frameImage, app.maskImage, app.outputImage);
        } else {
            // When only the mask changed, scaledImage still holds the last resized frame and is
            // reused.
            if (app.frameChanged) resizeImage(app.frameImage, app.scaledImage, kPictureWidth, kPictureHeight);
            compositeMaskedGrey(app.scaledImage, app.maskImage, app.outputImage);
        }
        app.frameChanged = false;
        app.maskChangedSinceComposite = false;
    }
    app.frameBusy = 0;
}

void appShutdown(port::Window) {
    // Input stops before the sample history is freed, since block analysis works on that history.
    soundInputStop();
    sampleHistoryFree(app.sampleHistory);
    display::destroy(app.presentation);
    port::postQuitMessage(0);
}

int soundInputOpen(port::Window window) { return sound::open(app.audioInput, window); }
void soundInputStart() { sound::start(app.audioInput); }

intptr_t onAudioBlock(port::Window window, port::WaveHeader* header) {
    const sound::Analysis analysis{app.sampleHistory, app.spectrumBars, app.maskImage};
    // A nonzero result makes the next tick composite again, even without a new camera frame.
    if (sound::onBlock(app.audioInput, analysis, window, header) != 0) {
        app.maskChangedSinceComposite = true;
    }
    return 0;
}

void soundInputStop() { sound::stop(app.audioInput); }

void presentationCreate(port::Window window) { display::create(app.presentation, window); }
void paintWindow(port::Window window) { display::paint(app.presentation, app.outputImage, window); }
void onSize(port::Window window, unsigned kind) { display::resize(app.presentation, window, kind); }
void toggleFullScreen(port::Window window) { display::toggleFullScreen(app.presentation, window); }
