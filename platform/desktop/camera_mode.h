// The camera mode the desktop backend asks a camera for, and the device
// node two listings of one camera share.
#pragma once

#include <gst/gst.h>

#include <string>

namespace desktop {

// Of the modes in `offered` (a camera's caps: structures with width,
// height and framerate, each a value, a list or a range), the one this
// program wants, as fixed caps, or null when none names a size:
// - the smallest mode of at least 320x240 that runs at 25 fps or more,
//   raw before compressed at the same size, then the lower rate;
// - else, of the modes of at least 320x240, the fastest, then the smallest;
// - else the largest mode, then the fastest.
// Ties keep the camera's own order. Ranges count at the value nearest
// 320x240 and 30 fps.
GstCaps* chooseCameraMode(const GstCaps* offered);

// The device node a listing names ("/dev/video0"), under whichever of the
// properties its provider uses, or "" when it names none.
std::string devicePath(const GstStructure* properties);

}  // namespace desktop
