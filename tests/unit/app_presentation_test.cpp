/*
 * Checks how the window shows its picture: the canvas shape chosen for an area, what a paint
 * draws, and how display mode and saved placement follow window events. Tests dispatch messages or
 * imitate the user through a fake port, then read the outcome from its call log and from the
 * global app state. Because both are shared, the fixture first restores a fresh process state and
 * registers the window class, and the table tests close one window before opening the next.
 * Teardown removes what is left and requires that no drawing object survives.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_state.h"
#include "app/presentation.h"
#include "image/picture_size.h"
#include "tests/fake/fake_drawing.h"
#include "tests/fake/fake_log.h"
#include "tests/fake/fake_window_system.h"
#include "tests/unit/app_fixture.h"

namespace {

// The ordinary window style; full screen swaps it for WS_POPUP and has to bring back exactly this
// value.
constexpr unsigned kOverlapped = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
// Left, top, right and bottom, so the frame adds 16 to a client width and 39 to a client height.
constexpr fake::Frame kFrame{8, 31, 8, 8};

// Starting rfind at position 0 compares only the head of the line instead of searching through it.
bool startsWith(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

// What one paint did, read from the log.
struct Paint {
    int canvases = 0;  // made
    int canvasWidth = 0;
    int canvasHeight = 0;
    int pictures = 0;  // put onto the canvas
    int x = 0;
    int y = 0;
    int stretches = 0;
    int destinationWidth = 0;
    int destinationHeight = 0;
    int sourceWidth = 0;
    int sourceHeight = 0;
    int begun = 0;
    int ended = 0;
};

// Sends one WM_PAINT and sums up only the records logged after the mark, so drawing done by window
// creation or by earlier paints is not counted. Counts add up over the paint while sizes and
// positions keep the last call's values, so a size speaks for the whole paint only when its count
// is 1.
Paint paint(port::Window window) {
    const size_t mark = fake::callRecords().size();
    port::dispatchMessage(port::Message{window, WM_PAINT, 0, 0});
    std::vector<fake::Call> since = fake::callRecords();
    since.erase(since.begin(), since.begin() + static_cast<std::ptrdiff_t>(mark));
    Paint seen;
    for (const fake::Call& call : since) {
        const std::vector<int64_t>& n = call.numbers;
        // A canvas that could not be made is logged with the result null and is left out of the
        // count.
        if (call.name == "createCompatibleBitmap" && call.result != "null") {
            ++seen.canvases;
            seen.canvasWidth = static_cast<int>(n.at(0));
            seen.canvasHeight = static_cast<int>(n.at(1));
        } else if (call.name == "setDibitsToDevice") {
            ++seen.pictures;
            seen.x = static_cast<int>(n.at(0));
            seen.y = static_cast<int>(n.at(1));
            // The picture must go over whole and unscaled: 320x240 from source origin 0, 0 with
            // all 240 scan lines. Only the position may vary with the layout, so it is taken from
            // the call itself and left for the tests to judge.
            EXPECT_EQ(n, (std::vector<int64_t>{seen.x, seen.y, 320, 240, 0, 0, 0, 240})) << call.line;
        } else if (call.name == "stretchBlt") {
            ++seen.stretches;
            // Target and source both start at their origins, so the bars beside the picture are
            // scaled along with it and the whole client area is covered.
            EXPECT_EQ(n.at(0), 0);
            EXPECT_EQ(n.at(1), 0);
            seen.destinationWidth = static_cast<int>(n.at(2));
            seen.destinationHeight = static_cast<int>(n.at(3));
            EXPECT_EQ(n.at(4), 0);
            EXPECT_EQ(n.at(5), 0);
            seen.sourceWidth = static_cast<int>(n.at(6));
            seen.sourceHeight = static_cast<int>(n.at(7));
        } else if (call.name == "beginPaint") {
            ++seen.begun;
        } else if (call.name == "endPaint") {
            ++seen.ended;
        }
    }
    return seen;
}

void doubleClick(port::Window window) { port::dispatchMessage(port::Message{window, WM_LBUTTONDBLCLK, 0, 0}); }
// Passes only the kind; the size parameter stays 0 and the window itself does not change, so the
// handler's response to the event can be seen alone.
void sizeEvent(port::Window window, unsigned kind) { port::dispatchMessage(port::Message{window, WM_SIZE, kind, 0}); }

bool samePlacement(const WindowPlacement& a, const WindowPlacement& b) {
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height &&
           a.clientWidth == b.clientWidth && a.clientHeight == b.clientHeight;
}

std::string describe(const WindowPlacement& p) {
    std::ostringstream text;
    text << "(" << p.left << ", " << p.top << ") " << p.width << "x" << p.height << " client " << p.clientWidth << "x"
         << p.clientHeight;
    return text.str();
}

class PresentationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come first, since it puts the fake port back to its defaults and would undo the
        // settings below.
        freshProcess();
        fake::setOverlappedFrame(kFrame);
        // Dialog-frame metrics far from the real frame: a client size derived
        // from them shows up as wrong.
        fake::setSystemMetric(SM_CXDLGFRAME, 3);
        fake::setSystemMetric(SM_CYDLGFRAME, 3);
        fake::setSystemMetric(SM_CYCAPTION, 19);
        // The screen is 900 high and the maximised rectangle 860, so the two states cannot be
        // mistaken for each other.
        fake::setScreenSize(1600, 900);
        fake::setMaximisedRect(port::Rect{0, 0, 1600, 860});
        // The entry point does not run here, so the picture that paints copy from is made by hand
        // before a window opens.
        app.outputImage.create(kPictureWidth, kPictureHeight);
        port::WindowClass windowClass;
        // Without CS_DBLCLKS a window gets no WM_LBUTTONDBLCLK; the other two styles ask for a
        // full repaint when the width or height changes.
        windowClass.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
        windowClass.procedure = mainWindowProc;
        windowClass.iconResource = 101;
        windowClass.className = "Presentation";
        // A fatal failure here also skips the test body, which could not open a window without the
        // class.
        ASSERT_EQ(port::registerWindowClass(windowClass), 0);
    }

    void TearDown() override {
        // What the window's creation opened besides the presentation.
        soundInputStop();
        // Needed before the counts below: a test may end with its window still open, whose surface
        // and canvas would otherwise be reported as left over.
        display::destroy(app.presentation);
        EXPECT_EQ(fake::drawingFaults(), 0) << fake::lastDrawingFault();
        EXPECT_EQ(fake::liveSurfaces(), 0);
        EXPECT_EQ(fake::liveBitmaps(), 0);
    }

    static port::Window open(int clientWidth, int clientHeight) {
        // Turns the wanted client size into the outer size that createWindow takes: 400x300
        // becomes 416x339.
        port::Window window = port::createWindow("Presentation", "Presentation", kOverlapped, 100, 80,
                                                 clientWidth + kFrame.left + kFrame.right,
                                                 clientHeight + kFrame.top + kFrame.bottom);
        // The ASSERT macros work only in functions returning void, so a failed creation is
        // reported here but does not stop the test.
        EXPECT_NE(window, nullptr);
        return window;
    }

    // The window goes as the window system takes it away: through the
    // program's shutdown, which deletes the surface and the canvas.
    static void close(port::Window window) { port::dispatchMessage(port::Message{window, WM_DESTROY, 0, 0}); }
};

// One client area and its layout as width, height, x, y. The canvas takes the area's shape but
// never gets smaller than the 320x240 picture: 800x480 keeps height 240 and gets width 240 x 800 /
// 480 = 400, which leaves (400 - 320) / 2 = 40 on the left. For 345x256 the width 323.4 is cut to
// 323, and half the difference of 3 is cut to 1.
struct CanvasCase {
    const char* name;
    int areaWidth;
    int areaHeight;
    CanvasLayout expected;
};

// Sizes whose aspect is exact in binary, or whose products are far from a
// whole number, so that the truncations are not a matter of the last bit.
const CanvasCase kCanvasCases[] = {
    {"twice the picture", 640, 480, {320, 240, 0, 0}},
    {"the picture itself", 320, 240, {320, 240, 0, 0}},
    {"exactly 4:3", 1024, 768, {320, 240, 0, 0}},
    {"wider", 800, 480, {400, 240, 40, 0}},
    {"taller", 320, 480, {320, 480, 0, 120}},
    {"odd width difference", 345, 256, {323, 240, 1, 0}},
    {"odd height difference", 640, 487, {320, 243, 0, 1}},
    {"just wider than 4:3", 1334, 1000, {320, 240, 0, 0}},
    {"a strip", 1920, 240, {1920, 240, 800, 0}},
    {"a column", 64, 1024, {320, 5120, 0, 2440}},
};

TEST(CanvasLayoutTest, CentresThePictureOnACanvasShapedLikeTheArea) {
    for (const CanvasCase& c : kCanvasCases) {
        // No expected value is -1, so a field that canvasLayout left unwritten would fail its
        // check.
        CanvasLayout layout{-1, -1, -1, -1};
        ASSERT_TRUE(canvasLayout(c.areaWidth, c.areaHeight, layout)) << c.name;
        EXPECT_EQ(layout.width, c.expected.width) << c.name;
        EXPECT_EQ(layout.height, c.expected.height) << c.name;
        EXPECT_EQ(layout.x, c.expected.x) << c.name;
        EXPECT_EQ(layout.y, c.expected.y) << c.name;
    }
}

// The canvas follows the ratio of the area's sides, which means nothing when a side is zero or
// negative, so the answer has to be false.
TEST(CanvasLayoutTest, AnAreaWithoutPositiveSizeHasNoCanvas) {
    const int areas[][2] = {{0, 480}, {640, 0}, {0, 0}, {-8, 240}, {320, -27}, {-1, -1}};
    for (const auto& area : areas) {
        CanvasLayout layout{};
        EXPECT_FALSE(canvasLayout(area[0], area[1], layout)) << area[0] << "x" << area[1];
    }
}

TEST_F(PresentationTest, CreationMakesTheSurfaceAndAFirstCanvasFromTheWindowsContext) {
    // A wrong mode set beforehand, so that the kWindowed found after creation must have been
    // written by it.
    app.presentation.displayMode = kFullScreen;
    port::Window window = open(320, 240);
    EXPECT_EQ(app.presentation.displayMode, kWindowed);
    ASSERT_NE(app.presentation.memorySurface, nullptr);
    ASSERT_NE(app.presentation.canvas, nullptr);
    const std::string dc = "dc1";  // the window's context, the first one made
    // Surface and canvas are both derived from the window's context, which is given back only
    // after the two exist.
    const std::vector<std::string> drawing = {
        "getDc " + fake::nameOf(window) + " -> " + dc,
        "createCompatibleDc " + dc + " -> " + fake::nameOf(app.presentation.memorySurface),
        "createCompatibleBitmap " + dc + " 320 240 -> " + fake::nameOf(app.presentation.canvas),
        "releaseDc " + fake::nameOf(window) + " " + dc,
    };
    std::vector<std::string> seen;
    // Keeps the drawing lines in log order, so that other calls made during creation do not
    // disturb the comparison.
    for (const std::string& line : fake::calls()) {
        if (startsWith(line, "getDc") || startsWith(line, "createCompatible") || startsWith(line, "releaseDc")) {
            seen.push_back(line);
        }
    }
    EXPECT_EQ(seen, drawing);
}

TEST_F(PresentationTest, PaintingCoversTheRealClientAreaWithTheCanvas) {
    for (const CanvasCase& c : kCanvasCases) {
        SCOPED_TRACE(c.name);
        port::Window window = open(c.areaWidth, c.areaHeight);
        const Paint seen = paint(window);
        // Creation has made a canvas too, but before the mark; this one is the paint's own, made
        // for the current area.
        EXPECT_EQ(seen.canvases, 1);
        EXPECT_EQ(seen.canvasWidth, c.expected.width);
        EXPECT_EQ(seen.canvasHeight, c.expected.height);
        EXPECT_EQ(seen.pictures, 1);
        EXPECT_EQ(seen.x, c.expected.x);
        EXPECT_EQ(seen.y, c.expected.y);
        ASSERT_EQ(seen.stretches, 1);
        // The target is the real client area and the source the whole canvas: for 345x256, a
        // 323x240 canvas is stretched to 345x256.
        EXPECT_EQ(seen.destinationWidth, c.areaWidth);
        EXPECT_EQ(seen.destinationHeight, c.areaHeight);
        EXPECT_EQ(seen.sourceWidth, c.expected.width);
        EXPECT_EQ(seen.sourceHeight, c.expected.height);
        EXPECT_EQ(seen.begun, 1);
        EXPECT_EQ(seen.ended, 1);
        EXPECT_FALSE(fake::paintPending(window));
        close(window);
    }
}

TEST_F(PresentationTest, EachPaintReplacesTheCanvasWithoutLeakingTheOldOne) {
    port::Window window = open(320, 240);
    // These are outer sizes: 800x480 leaves a client area of 784x441, and the last pair one of
    // 400x300.
    const int sizes[][2] = {{800, 480}, {320, 480}, {1000, 1000}, {416, 339}};
    for (const auto& size : sizes) {
        fake::userResize(window, size[0], size[1]);
        const Paint seen = paint(window);
        EXPECT_EQ(seen.canvases, 1);
        EXPECT_EQ(seen.stretches, 1);
        // The one live bitmap is the canvas just made; a forgotten predecessor would raise the
        // count by one per paint.
        EXPECT_EQ(fake::liveBitmaps(), 1);
        EXPECT_EQ(fake::drawingFaults(), 0) << fake::lastDrawingFault();
    }
}

TEST_F(PresentationTest, AMinimisedWindowPaintsNothingAndTakesThePaint) {
    port::Window window = open(320, 240);
    fake::userMinimise(window);
    ASSERT_TRUE(fake::paintPending(window));
    const Paint seen = paint(window);
    EXPECT_EQ(seen.canvases, 0);
    EXPECT_EQ(seen.pictures, 0);
    EXPECT_EQ(seen.stretches, 0);
    // The paint is begun and ended even with nothing to draw, because a window that is not
    // validated keeps receiving WM_PAINT.
    EXPECT_EQ(seen.begun, 1);
    EXPECT_EQ(seen.ended, 1);
    EXPECT_FALSE(fake::paintPending(window));

    fake::userRestore(window);
    // Minimising leaves no lasting effect: the first paint after the restore draws again.
    EXPECT_EQ(paint(window).stretches, 1);
}

TEST_F(PresentationTest, ACanvasThatCannotBeMadeLeavesOnePaintWithoutAPicture) {
    port::Window window = open(800, 480);
    // Armed only after open(), because the window's creation makes a canvas as well and would use
    // up the single failure.
    fake::failCanvases(1);
    const Paint failed = paint(window);
    EXPECT_EQ(failed.pictures, 0);
    EXPECT_EQ(failed.stretches, 0);
    EXPECT_EQ(failed.begun, 1);
    EXPECT_EQ(failed.ended, 1);
    // No repair step lies between the two paints; the second makes a new canvas by itself and
    // draws as usual.
    const Paint next = paint(window);
    EXPECT_EQ(next.canvases, 1);
    EXPECT_EQ(next.pictures, 1);
    EXPECT_EQ(next.stretches, 1);
}

TEST_F(PresentationTest, APaintAfterTheSurfacesAreDeletedTouchesNoDrawingObject) {
    port::Window window = open(640, 480);
    close(window);
    EXPECT_EQ(app.presentation.memorySurface, nullptr);
    EXPECT_EQ(app.presentation.canvas, nullptr);
    // Taken after the window is closed, so the deletions done by the shutdown lie outside the
    // range searched below.
    const size_t mark = fake::calls().size();
    const Paint seen = paint(window);
    EXPECT_EQ(seen.canvases + seen.pictures + seen.stretches, 0);
    for (const std::string& line : callsSince(mark)) {
        EXPECT_FALSE(startsWith(line, "getDc") || startsWith(line, "selectBitmap") || startsWith(line, "delete"))
            << line;
    }
    display::destroy(app.presentation);  // a second time does nothing
    // The single deletions are those of close(); neither the late paint nor the repeated destroy
    // added another.
    EXPECT_EQ(fake::countCalls("deleteDc"), 1);
    EXPECT_EQ(fake::countCalls("deleteBitmap"), 1);
}

TEST_F(PresentationTest, MeasuringTakesTheOuterRectangleAndTheRealClientArea) {
    const fake::Frame frames[] = {{8, 31, 8, 8}, {4, 27, 4, 4}, {0, 0, 0, 0}};
    for (const fake::Frame& frame : frames) {
        fake::setOverlappedFrame(frame);
        port::Window window = port::createWindow("Presentation", "Presentation", kOverlapped, 30, 40, 500, 400);
        WindowPlacement placement{};
        measureWindow(window, placement);
        // The first frame leaves 500 - 16 = 484 by 400 - 39 = 361. The dialog metrics set by the
        // fixture would give 494x375 instead, so the two sources cannot be confused.
        const WindowPlacement expected{30, 40, 500, 400, 500 - frame.left - frame.right, 400 - frame.top - frame.bottom};
        EXPECT_TRUE(samePlacement(placement, expected)) << describe(placement);
        close(window);
    }
}

TEST_F(PresentationTest, FullScreenPaintsOverTheWholeScreen) {
    port::Window window = open(400, 300);
    doubleClick(window);
    const Paint seen = paint(window);
    CanvasLayout layout{};
    // For 1600x900 the width is 240 x 1600 / 900 = 426.7, cut to 426, with the picture at x = 53.
    ASSERT_TRUE(canvasLayout(1600, 900, layout));
    EXPECT_EQ(seen.canvasWidth, layout.width);
    EXPECT_EQ(seen.canvasHeight, layout.height);
    EXPECT_EQ(seen.x, layout.x);
    EXPECT_EQ(seen.destinationWidth, 1600);
    EXPECT_EQ(seen.destinationHeight, 900);
}

// A window of client 400x300 at (100, 80) with the frame above.
const WindowPlacement kOpened{100, 80, 416, 339, 400, 300};
// The frame takes 16 and 39 from the outer 600x450, leaving a client area of 584x411.
const WindowPlacement kResized{100, 80, 600, 450, 584, 411};
// Differs from kOpened only in its corner, which reveals whether a move has been measured.
const WindowPlacement kMoved{300, 200, 416, 339, 400, 300};

// Steps for a newly opened 400x300 window, with the mode and saved placement they must lead to.
// Together the cases fix when the placement is measured: on a resize while windowed and on going
// from windowed to full screen, but not on a bare move, on maximising or on coming back from
// maximised.
struct ModeCase {
    const char* name;
    std::function<void(port::Window)> steps;
    DisplayMode mode;
    WindowPlacement saved;
};

const ModeCase kModeCases[] = {
    {"windowed, resized", [](port::Window w) { fake::userResize(w, 600, 450); }, kWindowed, kResized},
    {"windowed, moved only", [](port::Window w) { fake::userMove(w, 300, 200); }, kWindowed, kOpened},
    {"windowed, maximised",
     [](port::Window w) {
         // The move comes first so that a measurement on maximising would be seen: the saved
         // corner has to stay at 100, 80.
         fake::userMove(w, 300, 200);
         fake::userMaximise(w);
     },
     kMaximised, kOpened},
    {"windowed, minimised", [](port::Window w) { fake::userMinimise(w); }, kWindowed, kOpened},
    {"minimised, restored",
     [](port::Window w) {
         fake::userMinimise(w);
         fake::userRestore(w);
     },
     kWindowed, kOpened},
    {"maximised, restored without measuring",
     [](port::Window w) {
         // The window ends at 300, 200 while the saved placement still says 100, 80, since this
         // restore only changes the mode.
         fake::userMove(w, 300, 200);
         fake::userMaximise(w);
         fake::userRestore(w);
     },
     kWindowed, kOpened},
    {"maximised, minimised",
     [](port::Window w) {
         // Minimising does not replace the mode, so the window still counts as maximised while it
         // is an icon.
         fake::userMaximise(w);
         fake::userMinimise(w);
     },
     kMaximised, kOpened},
    {"windowed, double click",
     [](port::Window w) {
         // Entering full screen measures first and so picks up the move, which had not been saved
         // until then.
         fake::userMove(w, 300, 200);
         doubleClick(w);
     },
     kFullScreen, kMoved},
    {"maximised, double click",
     [](port::Window w) {
         // From maximised, the double click must keep the 600x450 saved by the resize and not save
         // the 1600x860 rectangle now on screen.
         fake::userResize(w, 600, 450);
         fake::userMaximise(w);
         doubleClick(w);
     },
     kFullScreen, kResized},
    {"full screen, size events",
     [](port::Window w) {
         // In full screen the size events change neither mode nor placement; otherwise the way
         // back would be lost.
         doubleClick(w);
         sizeEvent(w, SIZE_RESTORED);
         sizeEvent(w, SIZE_MAXIMIZED);
         sizeEvent(w, SIZE_MINIMIZED);
     },
     kFullScreen, kOpened},
    {"full screen and back, twice",
     [](port::Window w) {
         // Four double clicks go in, out, in and out, and the placement must come through both
         // rounds unchanged.
         for (int i = 0; i < 4; ++i) doubleClick(w);
     },
     kWindowed, kOpened},
};

TEST_F(PresentationTest, DisplayModesFollowTheWindowsEvents) {
    for (const ModeCase& c : kModeCases) {
        SCOPED_TRACE(c.name);
        // The app state carries over between cases: the first leaves kResized, yet the second
        // expects kOpened, so the placement has to be taken anew for the new window.
        port::Window window = open(400, 300);
        c.steps(window);
        EXPECT_EQ(app.presentation.displayMode, c.mode);
        const WindowPlacement& saved = app.presentation.savedPlacement;
        EXPECT_TRUE(samePlacement(saved, c.saved)) << describe(saved);
        close(window);
    }
}

TEST_F(PresentationTest, FullScreenAndBackRestoresPositionAndSize) {
    port::Window window = open(400, 300);
    // Moved without a size event, so the way back works only if entering full screen measures the
    // current position.
    fake::userMove(window, 300, 200);
    const port::Rect before = port::windowRect(window);

    const size_t mark = fake::calls().size();
    doubleClick(window);
    const port::Rect full = port::windowRect(window);
    EXPECT_EQ(fake::windowStyle(window), WS_POPUP | WS_VISIBLE);
    EXPECT_EQ(full.left, 0);
    EXPECT_EQ(full.top, 0);
    EXPECT_EQ(full.right, 1600);
    EXPECT_EQ(full.bottom, 900);
    // The mode to go back to is kept apart from displayMode, which now says full screen.
    EXPECT_EQ(app.presentation.returnMode, kWindowed);

    doubleClick(window);
    const port::Rect after = port::windowRect(window);
    EXPECT_EQ(fake::windowStyle(window), kOverlapped);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.right, before.right);
    EXPECT_EQ(after.bottom, before.bottom);
    EXPECT_EQ(app.presentation.displayMode, kWindowed);
    EXPECT_FALSE(fake::isMaximised(window));

    // Both changes caused size events of their own, and each asked for a paint.
    int sizes = 0;
    int invalidations = 0;
    for (const std::string& line : callsSince(mark)) {
        sizes += startsWith(line, "send WM_SIZE") ? 1 : 0;
        invalidations += startsWith(line, "invalidateWindow") ? 1 : 0;
    }
    EXPECT_EQ(sizes, 2);
    EXPECT_EQ(invalidations, 2);
    // The changes only ask for a paint; the one sent next has to cover the 400-wide client area
    // again, not the screen.
    EXPECT_TRUE(fake::paintPending(window));
    EXPECT_EQ(paint(window).destinationWidth, 400);
}

TEST_F(PresentationTest, MaximisedFullScreenAndBackIsMaximisedAndRestoresTheEarlierSize) {
    port::Window window = open(400, 300);
    // Gives the window a size of its own, different from the opened one, which must survive
    // maximising and full screen.
    fake::userResize(window, 600, 450);
    fake::userMaximise(window);

    doubleClick(window);
    EXPECT_EQ(app.presentation.displayMode, kFullScreen);
    EXPECT_EQ(app.presentation.returnMode, kMaximised);
    EXPECT_FALSE(fake::isMaximised(window));

    doubleClick(window);
    EXPECT_TRUE(fake::isMaximised(window));
    EXPECT_EQ(app.presentation.displayMode, kMaximised);
    EXPECT_EQ(fake::windowStyle(window), kOverlapped);

    // Restoring uncovers the rectangle beneath the maximised one: it has to be the 600x450 window
    // and not the 1600x900 of full screen.
    fake::userRestore(window);
    EXPECT_EQ(app.presentation.displayMode, kWindowed);
    const port::Rect restored = port::windowRect(window);
    EXPECT_EQ(restored.left, kResized.left);
    EXPECT_EQ(restored.top, kResized.top);
    EXPECT_EQ(restored.right - restored.left, kResized.width);
    EXPECT_EQ(restored.bottom - restored.top, kResized.height);
    EXPECT_TRUE(samePlacement(app.presentation.savedPlacement, kResized)) << describe(app.presentation.savedPlacement);
}

}  // namespace
