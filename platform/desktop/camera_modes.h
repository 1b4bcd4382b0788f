// What the desktop backend asks a camera for: its caps as the shared mode
// rule's plain modes, the rule's choice back as fixed caps, and the device
// node two listings of one camera share.
#pragma once

#include <gst/gst.h>

#include <string>

namespace desktop {

// Of the modes in `offered` (a camera's caps: structures with width,
// height and framerate, each a value, a list or a range), the one
// camera::chooseMode takes, as fixed caps, or null when none names a size.
// Ranges count at the value nearest 320x240 and 30 fps.
GstCaps* chooseCameraMode(const GstCaps* offered);

// The structures of a camera's caps that the chain can turn into BGR: raw
// ones, and compressed ones some installed decoder takes.
GstCaps* decodableModes(const GstCaps* offered);

// The mode to ask of a listed device: chooseCameraMode over its
// decodableModes; null when they name none.
GstCaps* modeToAsk(GstDevice* device);

// The kinds ("video/x-bayer") a device offers when none of its modes can be
// turned into BGR, or "" for one that can, or that lists nothing.
std::string undecodableKinds(GstDevice* device);

// The device node a listing names ("/dev/video0"), under whichever of the
// properties its provider uses, or "" when it names none.
std::string devicePath(const GstStructure* properties);

// Whether a listing is PipeWire's: opened through it, a camera stays free
// for other programs at the same time.
bool listedByPipeWire(const GstStructure* properties);

}  // namespace desktop
