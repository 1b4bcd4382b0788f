// How a chain's frames are read: their layout from a sample's caps, and the
// colorimetry of a YUY2 layout for the shared converter. The copy itself is
// the port's copyCurrentFrame.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include "platform/shared/yuy2.h"

namespace desktop {

// The frame layout a sample of the chain's format (BGR, or YUY2) is in, or
// false for anything else.
bool frameLayout(GstCaps* caps, GstVideoFormat format, GstVideoInfo& info);

// The converter's factors for a YUY2 layout. A matrix GStreamer gives no
// factors for (unknown, RGB) is taken as BT.601, as are limited and unknown
// ranges as limited.
camera::Yuy2Conversion yuy2Conversion(const GstVideoInfo& info);

}  // namespace desktop
