// Drawing: memory surfaces holding 24-bit bitmaps, DIB rows copied onto
// them, and nearest-neighbour stretching onto the window's SDL surface (the
// same sampling as GDI's default stretch mode, which drops or repeats whole
// pixels).
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/desktop/desktop_backend.h"
#include "platform/port.h"
#include "simd/lanes.h"

namespace {

// The largest bitmap side accepted; a canvas is at most a few screens wide.
constexpr int kMaxBitmapSide = 16384;

struct DibLayout {
    int width = 0;
    int height = 0;  // rows, whatever the storage order
    bool bottomUp = true;
    int64_t stride = 0;
};

// Only the 24-bit uncompressed layout is drawn; the core knows no other.
bool readDibLayout(const BitmapInfo* bitmapInfo, DibLayout& layout) {
    if (bitmapInfo == nullptr) {
        return false;
    }
    const BitmapInfoHeader& header = bitmapInfo->bmiHeader;
    const int32_t width = header.biWidth;
    const int32_t height = header.biHeight;
    if (header.biSize < sizeof(BitmapInfoHeader) || width <= 0 || height == 0 || height == INT32_MIN ||
        header.biBitCount != 24 || header.biCompression != BI_RGB_COMPRESSION) {
        return false;
    }
    layout.width = width;
    layout.height = height > 0 ? height : -height;
    layout.bottomUp = height > 0;
    layout.stride = rowStride(width);
    return true;
}

// Source index for destination index `d` of `count`, sampling at pixel
// centres so that the mapping is symmetric.
int sampleIndex(int d, int count, int sourceStart, int sourceCount) {
    return sourceStart + static_cast<int>((static_cast<int64_t>(2 * d + 1) * sourceCount) / (2 * static_cast<int64_t>(count)));
}

// A deleted bitmap up to this size is kept for the next one of its size: a
// canvas, which the core makes anew for every paint.
constexpr size_t kSpareBytes = size_t{4} << 20;

uint64_t nextCount() { return ++desktop::backend().drawing.counter; }

bool isEmpty(const port::Rect& box) { return box.right <= box.left || box.bottom <= box.top; }

// Columns [left, right) of rows [top, bottom) were drawn on.
void extendBox(port::Rect& box, int left, int top, int right, int bottom) {
    if (isEmpty(box)) {
        box = {left, top, right, bottom};
        return;
    }
    box = {std::min(box.left, left), std::min(box.top, top), std::max(box.right, right), std::max(box.bottom, bottom)};
}

// A bitmap drawn on or read is no longer one whose bytes another may take.
void touch(port::BitmapTag& bitmap) {
    desktop::Drawing& drawing = desktop::backend().drawing;
    if (drawing.untouched == &bitmap) {
        drawing.untouched = nullptr;
    }
}

}  // namespace

namespace desktop {

void settle(port::BitmapTag& bitmap) {
    touch(bitmap);
    if (!bitmap.stale) {
        return;
    }
    bitmap.stale = false;
    const port::Rect& box = bitmap.drawn;
    if (isEmpty(box)) {
        return;
    }
    for (int row = box.top; row < box.bottom; ++row) {
        std::memset(&bitmap.pixels[(static_cast<size_t>(row) * bitmap.width + box.left) * 3], 0,
                    static_cast<size_t>(box.right - box.left) * 3);
    }
    bitmap.drawn = {};
    bitmap.version = nextCount();
}

}  // namespace desktop

namespace {

using desktop::settle;

// The source is settled by the caller.
void stretchOntoBitmap(port::BitmapTag& target, int x, int y, int width, int height, const port::BitmapTag& source,
                       int sx, int sy, int sw, int sh) {
    settle(target);
    extendBox(target.drawn, 0, 0, target.width, target.height);
    target.version = nextCount();
    for (int row = 0; row < height; ++row) {
        const int ty = y + row;
        const int syRow = sampleIndex(row, height, sy, sh);
        if (ty < 0 || ty >= target.height || syRow < 0 || syRow >= source.height) {
            continue;
        }
        for (int col = 0; col < width; ++col) {
            const int tx = x + col;
            const int sxCol = sampleIndex(col, width, sx, sw);
            if (tx < 0 || tx >= target.width || sxCol < 0 || sxCol >= source.width) {
                continue;
            }
            const uint8_t* from = &source.pixels[(static_cast<size_t>(syRow) * source.width + sxCol) * 3];
            uint8_t* to = &target.pixels[(static_cast<size_t>(ty) * target.width + tx) * 3];
            std::memcpy(to, from, 3);
        }
    }
}

// The X servers' usual 32-bit layout, blue in the low byte: a BGR pixel is
// its own three bytes read as a little-endian word.
bool isLowBlueWord(const SDL_PixelFormat& format) {
    return SDL_BYTEORDER == SDL_LIL_ENDIAN && format.BytesPerPixel == 4 && format.Rloss == 0 &&
           format.Gloss == 0 && format.Bloss == 0 && format.Rshift == 16 && format.Gshift == 8 && format.Bshift == 0;
}

#ifdef LUMENWICK_USE_SSSE3

// Pixels [first, last) of a row of `rowPixels` as low-blue words, four at a
// time: one byte shuffle spreads twelve bytes into four words. A load takes
// sixteen bytes, so it stops where fewer remain in the row; the pixels from
// the returned one on are left to the caller.
LUMENWICK_TARGET_SSSE3 int packWordsShuffled(const uint8_t* from, int first, int last, int rowPixels, Uint32 alpha,
                                             Uint32* to) {
    using namespace simd;
    const I8x16 spread = {0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 9, 10, 11, 0};
    const U32x4 colour = U32x4{} + 0x00FFFFFFu;
    const U32x4 fill = U32x4{} + alpha;
    int i = first;
    for (; i + 4 <= last && 3 * i + 16 <= 3 * rowPixels; i += 4) {
        const U32x4 words = (U32x4)shuffleBytes(load<U8x16>(from + 3 * i), spread);
        store(to, (words & colour) | fill);
        to += 4;
    }
    return i;
}
#endif

// Source columns [first, last) of one source row as surface words. A word
// read at a pixel takes the next pixel's first byte with it, so the row's
// last pixel is read byte by byte.
void packRow(const port::BitmapTag& source, int row, int first, int last, const SDL_PixelFormat& format,
             Uint32* to) {
    const uint8_t* from = &source.pixels[static_cast<size_t>(row) * source.width * 3];
    if (isLowBlueWord(format)) {
        const int wordEnd = std::min(last, source.width - 1);
        int i = first;
#ifdef LUMENWICK_USE_SSSE3
        if (simd::cpuHas(simd::InstructionSet::ssse3)) {
            i = packWordsShuffled(from, first, last, source.width, format.Amask, to);
            to += i - first;
        }
#endif
        for (; i < wordEnd; ++i) {
            Uint32 word = 0;
            std::memcpy(&word, from + 3 * i, 4);
            *to++ = (word & 0x00FFFFFFu) | format.Amask;
        }
        for (; i < last; ++i) {
            *to++ = static_cast<Uint32>(from[3 * i + 2]) << 16 | static_cast<Uint32>(from[3 * i + 1]) << 8 |
                    from[3 * i] | format.Amask;
        }
        return;
    }
    const bool direct = format.BytesPerPixel == 4 && format.Rloss == 0 && format.Gloss == 0 && format.Bloss == 0;
    for (int i = first; i < last; ++i) {
        const uint8_t* p = from + 3 * i;
        *to++ = direct ? static_cast<Uint32>(p[2]) << format.Rshift | static_cast<Uint32>(p[1]) << format.Gshift |
                             static_cast<Uint32>(p[0]) << format.Bshift | format.Amask
                       : SDL_MapRGB(&format, p[2], p[1], p[0]);
    }
}

void storePixel(uint8_t* to, Uint32 value, int bytesPerPixel) {
    if (bytesPerPixel == 4) {
        std::memcpy(to, &value, 4);
    } else if (bytesPerPixel == 2) {
        const auto value16 = static_cast<Uint16>(value);
        std::memcpy(to, &value16, 2);
    } else if (bytesPerPixel == 3) {
        // SDL packs 3-byte pixels in the machine's byte order.
        const uint8_t* v = reinterpret_cast<const uint8_t*>(&value);
        to[0] = v[0];
        to[1] = v[1];
        to[2] = v[2];
    } else if (bytesPerPixel == 1) {
        *to = static_cast<uint8_t>(value);
    }
}

port::Dc makeWindowDc(port::Window window, port::DcTag::Kind kind) {
    if (window == nullptr || window->destroyed) {
        return nullptr;
    }
    auto* dc = new port::DcTag;
    dc->kind = kind;
    dc->window = window;
    return dc;
}

// Puts a paint context's pixels on the screen.
void presentWindow(port::WindowTag& window) {
    if (!window.destroyed && window.sdl != nullptr) {
        SDL_UpdateWindowSurface(window.sdl);
    }
}

}  // namespace

namespace desktop {

void stretchOntoSurface(SDL_Surface& surface, int x, int y, int width, int height, const port::BitmapTag& source,
                        int sx, int sy, int sw, int sh) {
    const int x0 = std::max(0, x);
    const int x1 = std::min(surface.w, x + width);
    const int y0 = std::max(0, y);
    const int y1 = std::min(surface.h, y + height);
    if (x0 >= x1 || y0 >= y1 || source.width <= 0) {
        return;
    }
    // Paints come every tick: the scratch rows are kept, and only grow.
    std::vector<int>& columns = backend().drawing.columns;
    std::vector<Uint32>& packed = backend().drawing.packed;
    columns.resize(static_cast<size_t>(x1 - x0));
    // Surface columns [first, last) are the ones whose source column is inside the source row.
    int first = x1;
    int last = x0;
    int inside = 0;
    for (int tx = x0; tx < x1; ++tx) {
        const int column = sampleIndex(tx - x, width, sx, sw);
        columns[static_cast<size_t>(tx - x0)] = column;
        if (column >= 0 && column < source.width) {
            first = std::min(first, tx);
            last = tx + 1;
            ++inside;
        }
    }
    if (first >= last) {
        return;
    }
    // A row that takes the same source row as the row above, which stored
    // every column of [first, last), is a copy of it.
    const bool rowsCopy = inside == last - first;
    // At the same width every surface column takes the next source column
    // (sampleIndex is then sx + d), so packed words can go straight in.
    const bool oneToOne = width == sw && surface.format->BytesPerPixel == 4;
    const int firstColumn = columns[static_cast<size_t>(first - x0)];
    const int lastColumn = columns[static_cast<size_t>(last - 1 - x0)] + 1;
    const int bytesPerPixel = surface.format->BytesPerPixel;
    packed.resize(static_cast<size_t>(lastColumn - firstColumn));
    int packedRow = -1;
    const uint8_t* lineAbove = nullptr;
    int rowAbove = -1;
    if (SDL_MUSTLOCK(&surface)) {
        SDL_LockSurface(&surface);
    }
    for (int ty = y0; ty < y1; ++ty) {
        const int syRow = sampleIndex(ty - y, height, sy, sh);
        if (syRow < 0 || syRow >= source.height) {
            lineAbove = nullptr;
            continue;
        }
        auto* line = static_cast<uint8_t*>(surface.pixels) + static_cast<ptrdiff_t>(ty) * surface.pitch;
        const ptrdiff_t start = static_cast<ptrdiff_t>(first) * bytesPerPixel;
        if (rowsCopy && lineAbove != nullptr && syRow == rowAbove) {
            std::memcpy(line + start, lineAbove + start, static_cast<size_t>(last - first) * bytesPerPixel);
            lineAbove = line;
            continue;
        }
        lineAbove = line;
        rowAbove = syRow;
        if (oneToOne) {
            packRow(source, syRow, firstColumn, lastColumn, *surface.format,
                    reinterpret_cast<Uint32*>(line) + first);
            continue;
        }
        if (syRow != packedRow) {
            packRow(source, syRow, firstColumn, lastColumn, *surface.format, packed.data());
            packedRow = syRow;
        }
        if (rowsCopy && bytesPerPixel == 4) {
            // Every column inside: whole words, no checks.
            const int* column = &columns[static_cast<size_t>(first - x0)];
            Uint32* to = reinterpret_cast<Uint32*>(line) + first;
            for (int i = 0; i < last - first; ++i) {
                to[i] = packed[static_cast<size_t>(column[i] - firstColumn)];
            }
            continue;
        }
        for (int tx = first; tx < last; ++tx) {
            const int column = columns[static_cast<size_t>(tx - x0)];
            if (column >= 0 && column < source.width) {
                storePixel(line + static_cast<ptrdiff_t>(tx) * bytesPerPixel,
                           packed[static_cast<size_t>(column - firstColumn)], bytesPerPixel);
            }
        }
    }
    if (SDL_MUSTLOCK(&surface)) {
        SDL_UnlockSurface(&surface);
    }
}

}  // namespace desktop

namespace port {

Dc getDc(Window window) { return makeWindowDc(window, DcTag::Kind::window); }

void releaseDc(Window window, Dc dc) {
    (void)window;
    deleteDc(dc);
}

Dc createCompatibleDc(Dc dc) {
    (void)dc;
    return new DcTag;
}

void deleteDc(Dc dc) {
    if (dc == nullptr) {
        return;
    }
    if (dc->bitmap != nullptr) {
        dc->bitmap->selectedInto = nullptr;
    }
    delete dc;
}

Bitmap createCompatibleBitmap(Dc dc, int width, int height) {
    (void)dc;
    if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide) {
        return nullptr;
    }
    desktop::Drawing& drawing = desktop::backend().drawing;
    if (drawing.spare != nullptr && drawing.spare->width == width && drawing.spare->height == height) {
        drawing.untouched = drawing.spare.get();
        return drawing.spare.release();
    }
    auto* bitmap = new BitmapTag;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
    bitmap->version = nextCount();
    return bitmap;
}

void deleteBitmap(Bitmap bitmap) {
    if (bitmap == nullptr) {
        return;
    }
    // Deleting a selected bitmap leaves its surface with none rather than a
    // dangling one.
    if (bitmap->selectedInto != nullptr) {
        bitmap->selectedInto->bitmap = nullptr;
        bitmap->selectedInto = nullptr;
    }
    desktop::Drawing& drawing = desktop::backend().drawing;
    BitmapTag* untouched = drawing.untouched;
    if (untouched == bitmap) {
        drawing.untouched = nullptr;
    } else if (untouched != nullptr && untouched->width == bitmap->width && untouched->height == bitmap->height) {
        // The canvas made before this one went, not drawn on yet: its bytes
        // stand for nothing, so it takes this one's, and with them the
        // version the window may be showing.
        std::swap(untouched->pixels, bitmap->pixels);
        std::swap(untouched->version, bitmap->version);
        std::swap(untouched->drawn, bitmap->drawn);
    }
    if (bitmap->pixels.size() > kSpareBytes) {
        delete bitmap;
        return;
    }
    // Its bytes stay as they are: the window may still show them.
    bitmap->stale = true;
    drawing.spare.reset(bitmap);
}

Bitmap selectBitmap(Dc dc, Bitmap bitmap) {
    if (dc == nullptr || dc->kind != DcTag::Kind::memory) {
        return nullptr;
    }
    Bitmap previous = dc->bitmap;
    if (previous != nullptr) {
        previous->selectedInto = nullptr;
    }
    if (bitmap != nullptr) {
        if (bitmap->selectedInto != nullptr && bitmap->selectedInto != dc) {
            bitmap->selectedInto->bitmap = nullptr;
        }
        bitmap->selectedInto = dc;
    }
    dc->bitmap = bitmap;
    return previous;
}

void setDibitsToDevice(Dc dc, int x, int y, int width, int height, int sourceX, int sourceY, int startScan,
                       int lines, const void* bits, const BitmapInfo* bitmapInfo) {
    DibLayout layout;
    if (dc == nullptr || dc->bitmap == nullptr || bits == nullptr || lines <= 0 || width <= 0 || height <= 0 ||
        !readDibLayout(bitmapInfo, layout)) {
        return;
    }
    BitmapTag& target = *dc->bitmap;
    touch(target);
    const auto* source = static_cast<const uint8_t*>(bits);
    // The columns that are both inside the bitmap and inside the DIB, and
    // the rows that are (one run: each limit is a range of rows).
    const int64_t first = std::max<int64_t>({0, -static_cast<int64_t>(x), -static_cast<int64_t>(sourceX)});
    const int64_t last = std::min<int64_t>({static_cast<int64_t>(width), static_cast<int64_t>(target.width) - x,
                                            static_cast<int64_t>(layout.width) - sourceX});
    if (first >= last) {
        return;
    }
    // Bottom-up rows are counted from the bottom, with the source origin at
    // the lower left; top-down rows from the top.
    const auto scanOf = [&](int row) {
        return layout.bottomUp ? static_cast<int64_t>(sourceY) + (height - 1 - row) : static_cast<int64_t>(sourceY) + row;
    };
    const auto drawn = [&](int row) {
        const int ty = y + row;
        const int64_t scan = scanOf(row);
        return ty >= 0 && ty < target.height && scan >= startScan && scan < static_cast<int64_t>(startScan) + lines &&
               scan >= 0 && scan < layout.height;
    };
    int top = -1;
    int bottom = -1;
    for (int row = 0; row < height; ++row) {
        if (drawn(row)) {
            top = top < 0 ? y + row : top;
            bottom = y + row + 1;
        }
    }
    if (top < 0) {
        return;
    }
    const int left = static_cast<int>(x + first);
    const int right = static_cast<int>(x + last);
    // Stale bytes all drawn over need no clearing first; the ones drawn
    // over with what they already hold keep the version.
    const Rect& stale = target.drawn;
    if (target.stale && !isEmpty(stale) &&
        (stale.left < left || stale.top < top || stale.right > right || stale.bottom > bottom)) {
        settle(target);
    }
    target.stale = false;
    bool changed = false;
    const size_t bytes = static_cast<size_t>(last - first) * 3;
    for (int ty = top; ty < bottom; ++ty) {
        const uint8_t* line = source + (scanOf(ty - y) - startScan) * layout.stride + (sourceX + first) * 3;
        uint8_t* to = &target.pixels[(static_cast<size_t>(ty) * target.width + static_cast<size_t>(left)) * 3];
        if (changed || std::memcmp(to, line, bytes) != 0) {
            std::memcpy(to, line, bytes);
            changed = true;
        }
    }
    extendBox(target.drawn, left, top, right, bottom);
    if (changed) {
        target.version = nextCount();
    }
}

Dc beginPaint(Window window) {
    if (window != nullptr) {
        window->paintPending = false;
    }
    return makeWindowDc(window, DcTag::Kind::paint);
}

void endPaint(Window window, Dc paintDc) {
    if (paintDc != nullptr && paintDc->drawn && window != nullptr) {
        presentWindow(*window);
    }
    deleteDc(paintDc);
}

void stretchBlt(Dc destination, int x, int y, int width, int height, Dc source, int sx, int sy, int sw, int sh) {
    if (destination == nullptr || source == nullptr || source->bitmap == nullptr || width <= 0 || height <= 0 ||
        sw <= 0 || sh <= 0) {
        return;
    }
    BitmapTag& from = *source->bitmap;
    settle(from);
    if (destination->kind == DcTag::Kind::memory) {
        if (destination->bitmap != nullptr && destination->bitmap != source->bitmap) {
            stretchOntoBitmap(*destination->bitmap, x, y, width, height, from, sx, sy, sw, sh);
        }
        return;
    }
    WindowTag* window = destination->window;
    if (window == nullptr || window->destroyed) {
        return;
    }
    // Nothing of an unmapped or minimised window is seen; the paint that
    // comes when it is shown again draws it.
    if ((SDL_GetWindowFlags(window->sdl) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) != 0) {
        desktop::forgetShown(*window);
        return;
    }
    SDL_Surface* surface = SDL_GetWindowSurface(window->sdl);
    if (surface == nullptr) {
        return;
    }
    WindowTag::Shown& shown = window->shown;
    const int area[8] = {x, y, width, height, sx, sy, sw, sh};
    // The same picture at the same place on a screen that still shows it:
    // neither stretched nor presented again.
    if (shown.current && shown.surface == surface && std::equal(std::begin(area), std::end(area), std::begin(shown.area)) &&
        shown.width == from.width && shown.height == from.height && shown.version == from.version) {
        return;
    }
    desktop::stretchOntoSurface(*surface, x, y, width, height, from, sx, sy, sw, sh);
    // The whole surface is the picture only when the stretch covers it.
    shown.current = x <= 0 && y <= 0 && x + width >= surface->w && y + height >= surface->h;
    shown.surface = surface;
    std::copy(std::begin(area), std::end(area), std::begin(shown.area));
    if (shown.current) {
        shown.width = from.width;
        shown.height = from.height;
        shown.version = from.version;
    }
    if (destination->kind == DcTag::Kind::paint) {
        destination->drawn = true;
    } else {
        presentWindow(*window);
    }
}

}  // namespace port
