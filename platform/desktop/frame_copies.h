// How a chain's frames are read: their layout from a sample's caps and the
// colorimetry of a YUY2 or I420 layout for the shared converter. The port's
// copyCurrentFrame puts them together with the sampled copy
// (frame_samples.h).
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include "platform/desktop/frame_samples.h"
#include "platform/shared/yuy2.h"

namespace desktop {

// The frame layout a sample of `format` (BGR, RGB, YUY2 or I420) is in, or
// false for anything else.
bool frameLayout(GstCaps* caps, GstVideoFormat format, GstVideoInfo& info);

// The converter's factors for a YUY2 layout. A matrix GStreamer gives no
// factors for (unknown, RGB) is taken as BT.601, as are limited and unknown
// ranges as limited.
camera::Yuy2Conversion yuy2Conversion(const GstVideoInfo& info);

}  // namespace desktop
