// Drawing: device contexts, the memory surface and its bitmaps, the 24-bit
// picture put onto a bitmap, and the stretch onto the window.
#include "platform/template/template_backend.h"

namespace port {

// The window's context, for making a compatible memory surface.
Dc getDc(Window /*window*/) { return nullptr; }

void releaseDc(Window /*window*/, Dc /*dc*/) {}

// A memory surface that bitmaps are selected into.
Dc createCompatibleDc(Dc /*dc*/) { return nullptr; }

void deleteDc(Dc /*dc*/) {}

// A black bitmap of the given size.
Bitmap createCompatibleBitmap(Dc /*dc*/, int /*width*/, int /*height*/) { return nullptr; }

void deleteBitmap(Bitmap /*bitmap*/) {}

// Returns the bitmap selected before.
Bitmap selectBitmap(Dc /*dc*/, Bitmap /*bitmap*/) { return nullptr; }

// Copy rows of the 24-bit picture described by `bitmapInfo` (rows of
// rowStride(width) bytes, bottom-up when biHeight > 0) onto the bitmap.
void setDibitsToDevice(Dc /*dc*/, int /*x*/, int /*y*/, int /*width*/, int /*height*/, int /*sourceX*/,
                       int /*sourceY*/, int /*startScan*/, int /*lines*/, const void* /*bits*/,
                       const BitmapInfo* /*bitmapInfo*/) {}

// A context for painting the window; the paint is shown at endPaint.
Dc beginPaint(Window /*window*/) { return nullptr; }

void endPaint(Window /*window*/, Dc /*paintDc*/) {}

// Nearest-neighbour stretch of a source rectangle onto a destination one.
void stretchBlt(Dc /*destination*/, int /*x*/, int /*y*/, int /*width*/, int /*height*/, Dc /*source*/, int /*sx*/,
                int /*sy*/, int /*sw*/, int /*sh*/) {}

}  // namespace port
