// The script of the fake's drawing (fake_drawing.cpp).
//
// Every drawing object lives in a registry: using or deleting one that was
// already deleted, deleting a bitmap that is still selected into a live
// surface, or drawing outside a paint counts as a drawing fault. A use of a
// window that does not exist counts too. resetWindowSystem() resets it.
#pragma once

#include <string>

#include "platform/port.h"

namespace fake {

// --- Script, set before the run.

// The next `count` canvases (createCompatibleBitmap) cannot be made.
void failCanvases(int count);
void failMemorySurface();

// --- What happened.

int liveSurfaces();  // memory surfaces not deleted
int liveBitmaps();   // canvases not deleted
int drawingFaults();
std::string lastDrawingFault();

// Each object's name in the call log: "dc2", "bitmap3"...
std::string nameOf(port::Dc dc);
std::string nameOf(port::Bitmap bitmap);

}  // namespace fake
