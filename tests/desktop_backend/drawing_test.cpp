// The desktop backend's drawing on memory surfaces: DIB rows onto a bitmap,
// clipping, stretching, and what happens to a deleted selected bitmap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/desktop/desktop_backend.h"
#include "platform/port.h"

namespace {

// A 24-bit DIB whose pixel (x, y), counted from the top row, is
// (x + 1, y + 1, 0x80 | tag) so that every pixel is distinct and not black.
struct Dib {
    int width;
    int height;
    bool bottomUp;
    int stride;
    BitmapInfo info{};
    std::vector<uint8_t> bits;

    Dib(int w, int h, bool bottom, uint8_t tag = 0)
        : width(w), height(h), bottomUp(bottom), stride(static_cast<int>(rowStride(w))),
          bits(static_cast<size_t>(stride) * h, 0xEE) {
        info.bmiHeader.biSize = sizeof(BitmapInfoHeader);
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = bottom ? h : -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        for (int y = 0; y < h; ++y) {
            const int stored = bottom ? h - 1 - y : y;
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &bits[static_cast<size_t>(stored) * stride + 3 * x];
                p[0] = static_cast<uint8_t>(x + 1);
                p[1] = static_cast<uint8_t>(y + 1);
                p[2] = static_cast<uint8_t>(0x80 | tag);
            }
        }
    }

    std::vector<uint8_t> pixel(int x, int y) const {
        const int stored = bottomUp ? height - 1 - y : y;
        const uint8_t* p = &bits[static_cast<size_t>(stored) * stride + 3 * x];
        return {p[0], p[1], p[2]};
    }
};

std::vector<uint8_t> pixelOf(port::BitmapTag& bitmap, int x, int y) {
    desktop::settle(bitmap);
    const uint8_t* p = &bitmap.pixels[(static_cast<size_t>(y) * bitmap.width + x) * 3];
    return {p[0], p[1], p[2]};
}

const std::vector<uint8_t> kBlack{0, 0, 0};

struct Surface {
    port::Dc dc = port::createCompatibleDc(nullptr);
    port::Bitmap bitmap;

    Surface(int width, int height) : bitmap(port::createCompatibleBitmap(nullptr, width, height)) {
        port::selectBitmap(dc, bitmap);
    }
    ~Surface() {
        port::deleteDc(dc);
        port::deleteBitmap(bitmap);
    }
};

struct PlacementCase {
    const char* name;
    int dibWidth;
    int dibHeight;
    bool bottomUp;
    int x;
    int y;
};

class DibPlacement : public testing::TestWithParam<PlacementCase> {};

// Every bitmap pixel holds the DIB pixel that lands on it, or stays black;
// nothing is drawn outside the bitmap or read outside the DIB.
TEST_P(DibPlacement, EachPixelLandsAtItsPlaceAndTheRestStaysBlack) {
    const PlacementCase& c = GetParam();
    Dib dib(c.dibWidth, c.dibHeight, c.bottomUp);
    Surface surface(8, 6);
    port::setDibitsToDevice(surface.dc, c.x, c.y, dib.width, dib.height, 0, 0, 0, dib.height, dib.bits.data(),
                            &dib.info);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            const int sx = x - c.x;
            const int sy = y - c.y;
            const bool inside = sx >= 0 && sx < dib.width && sy >= 0 && sy < dib.height;
            EXPECT_EQ(pixelOf(*surface.bitmap, x, y), inside ? dib.pixel(sx, sy) : kBlack) << "at " << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Desktop, DibPlacement,
                         testing::Values(PlacementCase{"bottomUpInside", 4, 3, true, 1, 2},
                                         PlacementCase{"topDownInside", 4, 3, false, 2, 1},
                                         PlacementCase{"oddWidthRowsPadded", 5, 2, true, 0, 0},
                                         PlacementCase{"clippedLeftAndTop", 4, 3, true, -2, -1},
                                         PlacementCase{"clippedRightAndBottom", 4, 3, true, 6, 4},
                                         PlacementCase{"wholeSurface", 8, 6, true, 0, 0},
                                         PlacementCase{"entirelyOutside", 4, 3, true, 9, 0}),
                         [](const testing::TestParamInfo<PlacementCase>& param) { return param.param.name; });

// Only the rows handed over are read: a block of `lines` rows starting at
// `startScan` fills just those rows, counted from the bottom.
TEST(DesktopDrawing, ScanWindowReadsOnlyTheRowsHandedOver) {
    Dib dib(3, 6, true);
    const int startScan = 2;
    const int lines = 3;
    // Exactly the three rows, so a read outside them would leave the vector.
    std::vector<uint8_t> rows(dib.bits.begin() + startScan * dib.stride,
                              dib.bits.begin() + (startScan + lines) * dib.stride);
    Surface surface(3, 6);
    port::setDibitsToDevice(surface.dc, 0, 0, 3, 6, 0, 0, startScan, lines, rows.data(), &dib.info);
    for (int y = 0; y < 6; ++y) {
        const int fromBottom = 5 - y;
        const bool handed = fromBottom >= startScan && fromBottom < startScan + lines;
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(pixelOf(*surface.bitmap, x, y), handed ? dib.pixel(x, y) : kBlack) << "at " << x << "," << y;
        }
    }
}

struct RejectedHeader {
    const char* name;
    void (*spoil)(BitmapInfoHeader& header);
};

class RejectedDib : public testing::TestWithParam<RejectedHeader> {};

TEST_P(RejectedDib, DrawsNothing) {
    Dib dib(4, 3, true);
    GetParam().spoil(dib.info.bmiHeader);
    Surface surface(4, 3);
    port::setDibitsToDevice(surface.dc, 0, 0, 4, 3, 0, 0, 0, 3, dib.bits.data(), &dib.info);
    desktop::settle(*surface.bitmap);
    for (uint8_t byte : surface.bitmap->pixels) {
        ASSERT_EQ(byte, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Desktop, RejectedDib,
                         testing::Values(RejectedHeader{"eightBitPalette", [](BitmapInfoHeader& h) { h.biBitCount = 8; }},
                                         RejectedHeader{"compressed", [](BitmapInfoHeader& h) { h.biCompression = 1; }},
                                         RejectedHeader{"zeroWidth", [](BitmapInfoHeader& h) { h.biWidth = 0; }},
                                         RejectedHeader{"shortHeader", [](BitmapInfoHeader& h) { h.biSize = 12; }}),
                         [](const testing::TestParamInfo<RejectedHeader>& param) { return param.param.name; });

// A bitmap deleted while selected leaves its surface with no bitmap, so
// later drawing onto the surface touches nothing.
TEST(DesktopDrawing, DeletingTheSelectedBitmapLeavesTheSurfaceEmpty) {
    port::Dc dc = port::createCompatibleDc(nullptr);
    port::Bitmap first = port::createCompatibleBitmap(nullptr, 4, 3);
    port::Bitmap second = port::createCompatibleBitmap(nullptr, 4, 3);
    EXPECT_EQ(port::selectBitmap(dc, first), nullptr);
    EXPECT_EQ(port::selectBitmap(dc, second), first);
    port::deleteBitmap(second);
    EXPECT_EQ(dc->bitmap, nullptr);
    Dib dib(4, 3, true);
    port::setDibitsToDevice(dc, 0, 0, 4, 3, 0, 0, 0, 3, dib.bits.data(), &dib.info);
    EXPECT_EQ(port::selectBitmap(dc, first), nullptr);
    port::deleteDc(dc);
    EXPECT_EQ(first->selectedInto, nullptr);
    port::deleteBitmap(first);
}

// A bitmap made from a deleted one of its size still reads as a new one:
// black wherever nothing was drawn on it since, whatever draws or reads it.
TEST(DesktopDrawing, AReusedBitmapIsBlackWhereverItIsNotDrawnAgain) {
    struct Case {
        const char* what;
        int x;
        int y;
        int width;
        int height;
    };
    const Case cases[] = {
        {"not drawn", 0, 0, 0, 0},
        {"drawn over whole", 0, 0, 8, 6},
        {"drawn in a corner", 5, 4, 3, 2},
        {"drawn beyond its edge", 6, -1, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dib old(8, 6, true);
        {
            Surface first(8, 6);
            port::setDibitsToDevice(first.dc, 0, 0, 8, 6, 0, 0, 0, 6, old.bits.data(), &old.info);
        }
        Surface again(8, 6);
        Dib dib(std::max(c.width, 1), std::max(c.height, 1), false);
        for (uint8_t& byte : dib.bits) {
            byte = static_cast<uint8_t>(byte ^ 0x33);
        }
        if (c.width > 0) {
            port::setDibitsToDevice(again.dc, c.x, c.y, dib.width, dib.height, 0, 0, 0, dib.height, dib.bits.data(),
                                    &dib.info);
        }
        // Read through a stretch onto another bitmap, as a second surface would.
        Surface copy(8, 6);
        port::stretchBlt(copy.dc, 0, 0, 8, 6, again.dc, 0, 0, 8, 6);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 8; ++x) {
                const int sx = x - c.x;
                const int sy = y - c.y;
                const bool inside = c.width > 0 && sx >= 0 && sx < dib.width && sy >= 0 && sy < dib.height;
                EXPECT_EQ(pixelOf(*copy.bitmap, x, y), inside ? dib.pixel(sx, sy) : kBlack) << "at " << x << "," << y;
            }
        }
    }
}

TEST(DesktopDrawing, BitmapsOfNoAreaOrBeyondAnyScreenAreRefused) {
    for (auto [width, height] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-1, 5}, std::pair{20000, 10}}) {
        EXPECT_EQ(port::createCompatibleBitmap(nullptr, width, height), nullptr) << width << "x" << height;
    }
}

struct StretchCase {
    const char* name;
    int sourceWidth;
    int sourceHeight;
    int width;
    int height;
};

class Stretch : public testing::TestWithParam<StretchCase> {};

// Each target pixel is a whole source pixel from the span it covers: whole
// enlargements repeat pixels as blocks, a halving keeps one of each pair.
TEST_P(Stretch, EveryTargetPixelIsOneSourcePixelInOrder) {
    const StretchCase& c = GetParam();
    Dib dib(c.sourceWidth, c.sourceHeight, true);
    Surface source(c.sourceWidth, c.sourceHeight);
    port::setDibitsToDevice(source.dc, 0, 0, dib.width, dib.height, 0, 0, 0, dib.height, dib.bits.data(),
                            &dib.info);
    Surface target(c.width, c.height);
    port::stretchBlt(target.dc, 0, 0, c.width, c.height, source.dc, 0, 0, c.sourceWidth, c.sourceHeight);
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const std::vector<uint8_t> got = pixelOf(*target.bitmap, x, y);
            const int sx = got[0] - 1;
            const int sy = got[1] - 1;
            ASSERT_EQ(got, dib.pixel(sx, sy)) << "not a source pixel at " << x << "," << y;
            // The source pixel overlaps the span the target pixel covers.
            EXPECT_LT(sx * c.width, (x + 1) * c.sourceWidth) << "at " << x << "," << y;
            EXPECT_GT((sx + 1) * c.width, x * c.sourceWidth) << "at " << x << "," << y;
            EXPECT_LT(sy * c.height, (y + 1) * c.sourceHeight) << "at " << x << "," << y;
            EXPECT_GT((sy + 1) * c.height, y * c.sourceHeight) << "at " << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Desktop, Stretch,
                         testing::Values(StretchCase{"sameSize", 5, 4, 5, 4}, StretchCase{"twice", 4, 3, 8, 6},
                                         StretchCase{"threeTimesWide", 3, 2, 9, 2},
                                         StretchCase{"halved", 8, 6, 4, 3}),
                         [](const testing::TestParamInfo<StretchCase>& param) { return param.param.name; });

struct SurfaceCase {
    const char* name;
    Uint32 format;
    int sourceWidth;
    int sourceHeight;
    int x;
    int y;
    int width;
    int height;
};

class SurfaceStretch : public testing::TestWithParam<SurfaceCase> {};

// The window surface shows, in its own pixel format, exactly what the same
// stretch gives on a memory bitmap, clipped to the surface; the rest of the
// surface keeps what it had.
TEST_P(SurfaceStretch, ShowsTheMemoryStretchInTheSurfaceFormat) {
    const SurfaceCase& c = GetParam();
    constexpr int kSurfaceWidth = 12;
    constexpr int kSurfaceHeight = 9;
    Dib dib(c.sourceWidth, c.sourceHeight, true);
    Surface source(c.sourceWidth, c.sourceHeight);
    port::setDibitsToDevice(source.dc, 0, 0, dib.width, dib.height, 0, 0, 0, dib.height, dib.bits.data(),
                            &dib.info);
    Surface expected(c.width, c.height);
    port::stretchBlt(expected.dc, 0, 0, c.width, c.height, source.dc, 0, 0, c.sourceWidth, c.sourceHeight);

    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, kSurfaceWidth, kSurfaceHeight, 0, c.format);
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    std::memset(surface->pixels, 0x5A, static_cast<size_t>(surface->pitch) * kSurfaceHeight);
    desktop::stretchOntoSurface(*surface, c.x, c.y, c.width, c.height, *source.bitmap, 0, 0, c.sourceWidth,
                                c.sourceHeight);
    const int bytes = surface->format->BytesPerPixel;
    for (int y = 0; y < kSurfaceHeight; ++y) {
        for (int x = 0; x < kSurfaceWidth; ++x) {
            const uint8_t* at = static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch + x * bytes;
            Uint32 got = 0;
            std::memcpy(&got, at, static_cast<size_t>(bytes));
            const bool covered = x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
            Uint32 want = 0;
            if (covered) {
                const std::vector<uint8_t> p = pixelOf(*expected.bitmap, x - c.x, y - c.y);
                want = SDL_MapRGB(surface->format, p[2], p[1], p[0]);
            } else {
                std::memset(&want, 0x5A, static_cast<size_t>(bytes));
            }
            ASSERT_EQ(got, want) << "at " << x << "," << y;
        }
    }
    SDL_FreeSurface(surface);
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, SurfaceStretch,
    testing::Values(SurfaceCase{"sameSizeXrgb", SDL_PIXELFORMAT_RGB888, 12, 9, 0, 0, 12, 9},
                    SurfaceCase{"sameSizeArgb", SDL_PIXELFORMAT_ARGB8888, 12, 9, 0, 0, 12, 9},
                    SurfaceCase{"sameSizeRedLow", SDL_PIXELFORMAT_BGR888, 12, 9, 0, 0, 12, 9},
                    SurfaceCase{"sameSize565", SDL_PIXELFORMAT_RGB565, 12, 9, 0, 0, 12, 9},
                    SurfaceCase{"sameSize24", SDL_PIXELFORMAT_RGB24, 12, 9, 0, 0, 12, 9},
                    SurfaceCase{"sameSizeInset", SDL_PIXELFORMAT_RGB888, 5, 4, 3, 2, 5, 4},
                    SurfaceCase{"sameSizeOffTopLeft", SDL_PIXELFORMAT_RGB888, 8, 6, -3, -2, 8, 6},
                    SurfaceCase{"sameSizeOffBottomRight", SDL_PIXELFORMAT_RGB888, 8, 6, 7, 5, 8, 6},
                    SurfaceCase{"enlargedOffLeft", SDL_PIXELFORMAT_RGB888, 4, 3, -2, 1, 16, 7},
                    SurfaceCase{"halved", SDL_PIXELFORMAT_RGB888, 16, 12, 2, 1, 8, 6},
                    SurfaceCase{"enlarged565", SDL_PIXELFORMAT_RGB565, 3, 2, 1, 1, 10, 7},
                    SurfaceCase{"onePixel", SDL_PIXELFORMAT_RGB888, 1, 1, 4, 4, 3, 2}),
    [](const testing::TestParamInfo<SurfaceCase>& param) { return param.param.name; });

}  // namespace

namespace {

// A window of SDL's dummy video driver, whose surface is plain memory, as
// the backend's window record holds it.
struct DummyWindow {
    port::WindowTag window;
    bool ready = false;

    DummyWindow(int width, int height) {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            return;
        }
        window.sdl = SDL_CreateWindow("paint", 0, 0, width, height, SDL_WINDOW_SHOWN);
        ready = window.sdl != nullptr && SDL_GetWindowSurface(window.sdl) != nullptr;
    }
    ~DummyWindow() {
        port::deleteDc(canvasDc);
        port::deleteBitmap(canvas);
        if (window.sdl != nullptr) {
            SDL_DestroyWindow(window.sdl);
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    SDL_Surface& surface() { return *SDL_GetWindowSurface(window.sdl); }

    // A paint: the picture onto a new canvas, the canvas over the window.
    // The core makes the new canvas before it deletes the one before; a
    // simpler caller deletes each after its paint.
    bool newBeforeOld = false;
    port::Dc canvasDc = port::createCompatibleDc(nullptr);
    port::Bitmap canvas = nullptr;

    void paint(const Dib& dib) {
        port::Bitmap made = port::createCompatibleBitmap(nullptr, dib.width, dib.height);
        port::selectBitmap(canvasDc, made);
        if (canvas != nullptr) {
            port::deleteBitmap(canvas);
        }
        canvas = made;
        port::setDibitsToDevice(canvasDc, 0, 0, dib.width, dib.height, 0, 0, 0, dib.height, dib.bits.data(),
                                &dib.info);
        port::Dc paintDc = port::beginPaint(&window);
        port::stretchBlt(paintDc, 0, 0, surface().w, surface().h, canvasDc, 0, 0, dib.width, dib.height);
        port::endPaint(&window, paintDc);
        if (!newBeforeOld) {
            port::selectBitmap(canvasDc, nullptr);
            port::deleteBitmap(canvas);
            canvas = nullptr;
        }
    }

    // Whether the surface shows the picture, each pixel enlarged to a block.
    bool shows(const Dib& dib) {
        const SDL_Surface& s = surface();
        for (int y = 0; y < s.h; ++y) {
            for (int x = 0; x < s.w; ++x) {
                Uint32 value = 0;
                std::memcpy(&value, static_cast<const uint8_t*>(s.pixels) + y * s.pitch + x * s.format->BytesPerPixel,
                            s.format->BytesPerPixel);
                Uint8 r = 0;
                Uint8 g = 0;
                Uint8 b = 0;
                SDL_GetRGB(value, s.format, &r, &g, &b);
                if (std::vector<uint8_t>{b, g, r} != dib.pixel(x * dib.width / s.w, y * dib.height / s.h)) {
                    return false;
                }
            }
        }
        return true;
    }

    // Marks the surface, so that a paint that draws is seen to.
    void scribble() { std::memset(surface().pixels, 0x5A, static_cast<size_t>(surface().pitch) * surface().h); }
    bool scribbled() const {
        const SDL_Surface& s = *SDL_GetWindowSurface(window.sdl);
        return static_cast<const uint8_t*>(s.pixels)[0] == 0x5A;
    }
};

struct RepaintCase {
    const char* name;
    void (*between)(DummyWindow& window, Dib& dib);
    bool drawn;
};

class Repaint : public testing::TestWithParam<RepaintCase> {};

// A paint draws only when the picture changed or the screen may have lost
// it, and never while the window is not shown.
TEST_P(Repaint, DrawsOnlyWhatMayBeUnseen) {
    const RepaintCase& c = GetParam();
    for (const bool newBeforeOld : {false, true}) {
        SCOPED_TRACE(newBeforeOld ? "new canvas before the old one goes" : "each canvas deleted after its paint");
        DummyWindow shown(8, 6);
        ASSERT_TRUE(shown.ready) << SDL_GetError();
        shown.newBeforeOld = newBeforeOld;
        Dib dib(4, 3, true);
        // Two paints, so that the core's way has a canvas to reuse.
        shown.paint(dib);
        shown.paint(dib);
        ASSERT_FALSE(shown.scribbled());
        shown.scribble();
        c.between(shown, dib);
        shown.paint(dib);
        EXPECT_EQ(!shown.scribbled(), c.drawn);
        // And once more with nothing changed in between.
        shown.scribble();
        shown.paint(dib);
        EXPECT_TRUE(shown.scribbled());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, Repaint,
    testing::Values(RepaintCase{"samePicture", [](DummyWindow&, Dib&) {}, false},
                    RepaintCase{"onePixelChanged", [](DummyWindow&, Dib& dib) { dib.bits[dib.stride + 4] ^= 1; },
                                true},
                    RepaintCase{"exposed", [](DummyWindow& w, Dib&) { desktop::forgetShown(w.window); }, true},
                    RepaintCase{"hidden",
                                [](DummyWindow& w, Dib& dib) {
                                    SDL_HideWindow(w.window.sdl);
                                    dib.bits[0] ^= 1;
                                },
                                false}),
    [](const testing::TestParamInfo<RepaintCase>& param) { return param.param.name; });

// Pictures that come and go back, each on the canvas the core makes for
// its paint: the window always shows the latest.
TEST(DesktopDrawing, EachPaintShowsItsPictureWhicheverCanvasItIsOn) {
    DummyWindow window(8, 6);
    ASSERT_TRUE(window.ready) << SDL_GetError();
    window.newBeforeOld = true;
    const Dib first(4, 3, true, 1);
    const Dib second(4, 3, true, 2);
    const Dib* const order[] = {&first, &first, &second, &second, &first, &second, &first, &first};
    for (size_t i = 0; i < std::size(order); ++i) {
        window.paint(*order[i]);
        EXPECT_TRUE(window.shows(*order[i])) << "paint " << i;
    }
}

// A window shown again after paints it missed while hidden is drawn in full.
TEST(DesktopDrawing, AWindowShownAgainIsDrawn) {
    DummyWindow window(8, 6);
    ASSERT_TRUE(window.ready) << SDL_GetError();
    Dib dib(4, 3, true);
    window.paint(dib);
    SDL_HideWindow(window.window.sdl);
    window.scribble();
    window.paint(dib);
    EXPECT_TRUE(window.scribbled());
    SDL_ShowWindow(window.window.sdl);
    window.paint(dib);
    EXPECT_FALSE(window.scribbled());
}

}  // namespace
