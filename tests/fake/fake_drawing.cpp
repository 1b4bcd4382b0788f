// The fake's drawing: device contexts, memory surfaces and canvases in a
// registry, so that a handle used after it is gone, a canvas deleted while
// selected or drawing outside a paint counts as a drawing fault.
#include "tests/fake/fake_drawing.h"

#include <algorithm>
#include <utility>

#include "tests/fake/fake_backend.h"
#include "tests/fake/fake_log.h"

namespace fake {
namespace {

// Reading live through a handle that was already deleted is sound because the registry never frees
// its objects. A null or dead handle counts one fault naming the call, and the caller is expected
// to stop there.
bool liveDc(port::Dc dc, const char* call) {
    if (dc == nullptr || !dc->live) {
        fault(std::string(call) + " with a device context that does not exist");
        return false;
    }
    return true;
}

// Looks only at null and the live flag, so the stock bitmap passes as live. Callers that must
// treat the stock bitmap differently compare against its address themselves.
bool liveBitmap(port::Bitmap bitmap, const char* call) {
    if (bitmap == nullptr || !bitmap->live) {
        fault(std::string(call) + " with a bitmap that does not exist");
        return false;
    }
    return true;
}

// Numbers run on across all kinds, so a window context followed by a memory surface might be dc4
// and dc5. The registry owns the object and the returned pointer stays valid as the vector grows,
// since only the unique_ptr moves.
port::Dc newDc(port::DcTag::Kind kind, port::WindowTag* window) {
    WindowSystem& s = ws();
    auto dc = std::make_unique<port::DcTag>();
    dc->name = "dc" + std::to_string(++s.dcCount);
    dc->kind = kind;
    dc->window = window;
    // A memory surface starts with the stock bitmap, which lets the drawing calls tell a surface
    // without a canvas from one that has had a canvas selected.
    if (kind == port::DcTag::Kind::memory) dc->selected = &s.stock;
    s.dcs.push_back(std::move(dc));
    return s.dcs.back().get();
}

}  // namespace

// Sets how many of the coming canvas requests fail; a second call replaces the remaining count
// instead of adding to it.
void failCanvases(int count) { ws().failCanvasCount = count; }
// Unlike the canvas count, this flag is not used up by a failure: createCompatibleDc keeps
// returning null for as long as it is set.
void failMemorySurface() { ws().failSurface = true; }

// Counts memory surfaces not yet deleted. Window and paint contexts are left out, so a missing
// releaseDc or endPaint does not show up here.
int liveSurfaces() {
    const auto& dcs = ws().dcs;
    return static_cast<int>(std::count_if(dcs.begin(), dcs.end(), [](const auto& dc) {
        return dc->live && dc->kind == port::DcTag::Kind::memory;
    }));
}

// The stock bitmap lives outside the registry vector and is therefore not counted; zero means
// every canvas created has been deleted.
int liveBitmaps() {
    const auto& bitmaps = ws().bitmaps;
    return static_cast<int>(
        std::count_if(bitmaps.begin(), bitmaps.end(), [](const auto& bitmap) { return bitmap->live; }));
}

int drawingFaults() { return ws().faults.count; }
std::string lastDrawingFault() { return ws().faults.last; }

// Works for dead handles too, as the object keeps its name, so log lines and fault texts can still
// say which one was misused.
std::string nameOf(port::Dc dc) { return dc != nullptr ? dc->name : "null"; }
std::string nameOf(port::Bitmap bitmap) { return bitmap != nullptr ? bitmap->name : "null"; }

}  // namespace fake

namespace port {

using fake::record;
using fake::recordResult;

Dc getDc(Window window) {
    if (!fake::usable(window, "getDc")) {
        recordResult("getDc " + fake::nameOf(window), {}, "null");
        return nullptr;
    }
    Dc dc = fake::newDc(DcTag::Kind::window, window);
    recordResult("getDc " + fake::nameOf(window), {}, dc->name);
    return dc;
}

void releaseDc(Window window, Dc dc) {
    record("releaseDc " + fake::nameOf(window) + " " + fake::nameOf(dc));
    if (!fake::liveDc(dc, "releaseDc")) return;
    // The context must come from getDc on this same window. On a mismatch it stays live, so the
    // right call can still end it.
    if (dc->kind != DcTag::Kind::window || dc->window != window) {
        fake::fault("releaseDc of " + dc->name + ", not a device context of " + fake::nameOf(window));
        return;
    }
    dc->live = false;
}

Dc createCompatibleDc(Dc dc) {
    fake::WindowSystem& s = fake::ws();
    if (!fake::liveDc(dc, "createCompatibleDc") || s.failSurface) {
        recordResult("createCompatibleDc " + fake::nameOf(dc), {}, "null");
        return nullptr;
    }
    Dc made = fake::newDc(DcTag::Kind::memory, nullptr);
    recordResult("createCompatibleDc " + dc->name, {}, made->name);
    return made;
}

void deleteDc(Dc dc) {
    record("deleteDc " + fake::nameOf(dc));
    if (!fake::liveDc(dc, "deleteDc")) return;
    if (dc->kind != DcTag::Kind::memory) {
        fake::fault("deleteDc of " + dc->name + ", not a memory surface");
        return;
    }
    // Detaching the canvas lets deleteBitmap accept it afterwards, even if the caller never
    // selected the previous bitmap back.
    if (dc->selected != nullptr) dc->selected->selectedInto = nullptr;
    dc->selected = nullptr;
    dc->live = false;
}

Bitmap createCompatibleBitmap(Dc dc, int width, int height) {
    fake::WindowSystem& s = fake::ws();
    const std::string call = "createCompatibleBitmap " + fake::nameOf(dc) + " " + std::to_string(width) + " " +
                             std::to_string(height);
    const std::vector<int64_t> numbers{width, height};
    if (!fake::liveDc(dc, "createCompatibleBitmap")) {
        recordResult(call, numbers, "null");
        return nullptr;
    }
    if (width <= 0 || height <= 0) {
        recordResult(call, numbers, "null");
        fake::fault("createCompatibleBitmap of " + std::to_string(width) + "x" + std::to_string(height));
        return nullptr;
    }
    // Reached only by a request with a live context and a positive size, so invalid requests do
    // not use up the count. With a count of 2, the next two valid requests return null and the
    // third succeeds. Failures take no bitmap number, so names stay consecutive.
    if (s.failCanvasCount > 0) {
        --s.failCanvasCount;
        recordResult(call, numbers, "null");
        return nullptr;
    }
    auto bitmap = std::make_unique<BitmapTag>();
    bitmap->name = "bitmap" + std::to_string(++s.bitmapCount);
    bitmap->width = width;
    bitmap->height = height;
    s.bitmaps.push_back(std::move(bitmap));
    recordResult(call, numbers, s.bitmaps.back()->name);
    return s.bitmaps.back().get();
}

void deleteBitmap(Bitmap bitmap) {
    record("deleteBitmap " + fake::nameOf(bitmap));
    // Must come before the liveness check, which the stock bitmap would pass; it would then be
    // marked dead although every new surface shares it.
    if (bitmap == &fake::ws().stock) {
        fake::fault("deleteBitmap of the stock bitmap");
        return;
    }
    if (!fake::liveBitmap(bitmap, "deleteBitmap")) return;
    if (bitmap->selectedInto != nullptr && bitmap->selectedInto->live) {
        // The platform refuses, and the bitmap leaks.
        fake::fault("deleteBitmap of " + bitmap->name + " while selected into " + bitmap->selectedInto->name);
        return;
    }
    bitmap->live = false;
}

// Returns the bitmap that was selected before, so the caller can put it back. Selecting the stock
// bitmap again is what frees a canvas for deleteBitmap while its surface lives on.
Bitmap selectBitmap(Dc dc, Bitmap bitmap) {
    const std::string call = "selectBitmap " + fake::nameOf(dc) + " " + fake::nameOf(bitmap);
    if (!fake::liveDc(dc, "selectBitmap") ||
        (bitmap != &fake::ws().stock && !fake::liveBitmap(bitmap, "selectBitmap"))) {
        recordResult(call, {}, "null");
        return nullptr;
    }
    if (dc->kind != DcTag::Kind::memory) {
        fake::fault("selectBitmap into " + dc->name + ", not a memory surface");
        recordResult(call, {}, "null");
        return nullptr;
    }
    // A canvas may sit in one live surface at a time. Selecting it again into the surface that
    // already holds it is allowed.
    if (bitmap->selectedInto != nullptr && bitmap->selectedInto != dc && bitmap->selectedInto->live &&
        bitmap != &fake::ws().stock) {
        fake::fault("selectBitmap of " + bitmap->name + ", already selected into " + bitmap->selectedInto->name);
        recordResult(call, {}, "null");
        return nullptr;
    }
    // The stock bitmap is shared by every surface; only canvases track theirs.
    Bitmap previous = dc->selected;
    // Clearing the old link has to precede setting the new one: when the same canvas is selected
    // twice, previous and bitmap are the same object, and the reverse order would leave it looking
    // unselected.
    if (previous != nullptr && previous != &fake::ws().stock) previous->selectedInto = nullptr;
    dc->selected = bitmap;
    if (bitmap != &fake::ws().stock) bitmap->selectedInto = dc;
    recordResult(call, {}, fake::nameOf(previous));
    return previous;
}

// Copies no pixels; it logs the call and checks that the target holds a canvas and the source lies
// within the picture.
void setDibitsToDevice(Dc dc, int x, int y, int width, int height, int sourceX, int sourceY, int startScan,
                       int lines, const void* bits, const BitmapInfo* bitmapInfo) {
    // The second group in the text is sourceX, sourceY, startScan and lines, not a rectangle,
    // although rectText formats it.
    record("setDibitsToDevice " + fake::nameOf(dc) + " " + fake::rectText(x, y, width, height) + " " +
               fake::rectText(sourceX, sourceY, startScan, lines),
           {x, y, width, height, sourceX, sourceY, startScan, lines});
    if (!fake::liveDc(dc, "setDibitsToDevice")) return;
    if (dc->kind != DcTag::Kind::memory || dc->selected == &fake::ws().stock) {
        fake::fault("setDibitsToDevice onto " + dc->name + ", which holds no canvas");
        return;
    }
    if (bits == nullptr || bitmapInfo == nullptr) {
        fake::fault("setDibitsToDevice without a picture");
        return;
    }
    // The source rows must exist in the bitmap the header describes.
    const int32_t dibWidth = bitmapInfo->bmiHeader.biWidth;
    const int32_t dibHeight = bitmapInfo->bmiHeader.biHeight;
    // Ending exactly on the edge is fine: for a picture 40 rows high, startScan 10 with 30 lines
    // passes, and 31 lines is a fault.
    if (sourceX + width > dibWidth || startScan + lines > dibHeight) {
        fake::fault("setDibitsToDevice beyond a " + std::to_string(dibWidth) + "x" + std::to_string(dibHeight) +
                    " picture");
    }
}

Dc beginPaint(Window window) {
    if (!fake::usable(window, "beginPaint")) {
        recordResult("beginPaint " + fake::nameOf(window), {}, "null");
        return nullptr;
    }
    // Beginning the paint is what settles the pending request, and a window that is not usable
    // keeps its flag.
    window->paintPending = false;
    Dc dc = fake::newDc(DcTag::Kind::paint, window);
    recordResult("beginPaint " + window->name, {}, dc->name);
    return dc;
}

void endPaint(Window window, Dc paintDc) {
    record("endPaint " + fake::nameOf(window) + " " + fake::nameOf(paintDc));
    // A second endPaint with the same context is caught here, because the first one marked it
    // dead.
    if (!fake::liveDc(paintDc, "endPaint")) return;
    if (paintDc->kind != DcTag::Kind::paint || paintDc->window != window) {
        fake::fault("endPaint of " + paintDc->name + ", not a paint of " + fake::nameOf(window));
        return;
    }
    paintDc->live = false;
}

void stretchBlt(Dc destination, int x, int y, int width, int height, Dc source, int sx, int sy, int sw, int sh) {
    record("stretchBlt " + fake::nameOf(destination) + " " + fake::rectText(x, y, width, height) + " " +
               fake::nameOf(source) + " " + fake::rectText(sx, sy, sw, sh),
           {x, y, width, height, sx, sy, sw, sh});
    // The check stops at the first dead handle, so two bad contexts count as one fault.
    if (!fake::liveDc(destination, "stretchBlt") || !fake::liveDc(source, "stretchBlt")) return;
    // No return here, so the source is still checked and one call can count two faults.
    if (destination->kind != DcTag::Kind::paint) {
        fake::fault("stretchBlt onto " + destination->name + ", not a paint");
    }
    const Bitmap canvas = source->selected;
    if (source->kind != DcTag::Kind::memory || canvas == nullptr || canvas == &fake::ws().stock) {
        fake::fault("stretchBlt from " + source->name + ", which holds no canvas");
        return;
    }
    // For a canvas 100 wide, sx 60 with sw 40 reaches exactly 100 and passes; sw 41 is a fault.
    // The destination rectangle is logged but not checked.
    if (sx < 0 || sy < 0 || sx + sw > canvas->width || sy + sh > canvas->height) {
        fake::fault("stretchBlt beyond the " + std::to_string(canvas->width) + "x" + std::to_string(canvas->height) +
                    " canvas");
    }
}

}  // namespace port
