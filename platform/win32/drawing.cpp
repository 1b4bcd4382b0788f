// Drawing over GDI: the memory surface, the canvas bitmaps, the picture
// copy and the stretch onto the window.
#include "platform/win32/win32_backend.h"

using win32::toBitmap;
using win32::toBitmapinfo;
using win32::toDc;
using win32::toHbitmap;
using win32::toHdc;
using win32::toHwnd;

namespace {

// One PAINTSTRUCT serves every paint, so beginPaint and endPaint must pair without nesting: a
// second begin would overwrite what the first end needs.
PAINTSTRUCT& currentPaint() { return win32::backend().drawing.currentPaint; }

}  // namespace

namespace port {

Dc getDc(Window window) { return toDc(GetDC(toHwnd(window))); }

void releaseDc(Window window, Dc dc) { ReleaseDC(toHwnd(window), toHdc(dc)); }

Dc createCompatibleDc(Dc dc) { return toDc(CreateCompatibleDC(toHdc(dc))); }

// For contexts from createCompatibleDc; one from getDc goes back through releaseDc instead.
void deleteDc(Dc dc) {
    if (dc != nullptr) {
        DeleteDC(toHdc(dc));
    }
}

// Pass the window's context: a new memory context holds a monochrome bitmap, and a bitmap made
// compatible with it would be monochrome too.
Bitmap createCompatibleBitmap(Dc dc, int width, int height) {
    return toBitmap(CreateCompatibleBitmap(toHdc(dc), width, height));
}

void deleteBitmap(Bitmap bitmap) {
    if (bitmap != nullptr) {
        DeleteObject(toHbitmap(bitmap));
    }
}

// Keep the returned bitmap and select it back before deleting the current one, as GDI does not
// delete a bitmap still selected into a context.
Bitmap selectBitmap(Dc dc, Bitmap bitmap) { return toBitmap(SelectObject(toHdc(dc), toHbitmap(bitmap))); }

void setDibitsToDevice(Dc dc, int x, int y, int width, int height, int sourceX, int sourceY, int startScan,
                       int lines, const void* bits, const BitmapInfo* bitmapInfo) {
    SetDIBitsToDevice(toHdc(dc), x, y, static_cast<DWORD>(width), static_cast<DWORD>(height), sourceX, sourceY,
                      static_cast<UINT>(startScan), static_cast<UINT>(lines), bits,
                      toBitmapinfo(bitmapInfo), DIB_RGB_COLORS);
}

Dc beginPaint(Window window) { return toDc(BeginPaint(toHwnd(window), &currentPaint())); }

// EndPaint works from the stored PAINTSTRUCT, so the context passed in is not used.
void endPaint(Window window, Dc /*paintDc*/) { EndPaint(toHwnd(window), &currentPaint()); }

void stretchBlt(Dc destination, int x, int y, int width, int height, Dc source, int sx, int sy, int sw,
                int sh) {
    StretchBlt(toHdc(destination), x, y, width, height, toHdc(source), sx, sy, sw, sh, SRCCOPY);
}

}  // namespace port
