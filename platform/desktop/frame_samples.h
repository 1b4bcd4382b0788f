// The device-facing half of a frame copy, with no chain behind it (the fuzz
// target drives it alone): where a frame's planes lie in a mapped buffer,
// checked, and the copy of the pixels the picture's resize reads.
#pragma once

#include <gst/video/video.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/resize_samples.h"
#include "platform/shared/yuy2.h"

namespace desktop {

// The largest frame side a camera's caps or frames are believed for.
constexpr int kMaxFrameSide = 16384;

// Where each plane of a frame lies in a mapped buffer. Device data: every
// field is checked before a byte is read.
struct FramePlanes {
    GstVideoFormat format = GST_VIDEO_FORMAT_UNKNOWN;
    int width = 0;
    int height = 0;
    int count = 0;
    const uint8_t* data[3] = {};
    int64_t stride[3] = {};
};

// The planes of a frame of `info`'s layout (BGR, RGB, YUY2 or I420) in the
// `size` bytes at `data`, at the offsets and strides of the buffer's video
// meta when it has one (a camera's own row padding), else the layout's.
// False when the meta is of another format, size or plane count, or any
// plane's offset is negative, its stride negative or short of its row, or
// its last row ends past the buffer.
bool framePlanes(const GstVideoInfo& info, const GstVideoMeta* meta, const uint8_t* data, size_t size,
                 FramePlanes& planes);

// The frame's pixels at the samples (of resizeSamples for its size) into
// `target`, `size` bytes of a bottom-up 24-bit DIB of the frame's size, as
// BGR (RGB's bytes swapped, YUY2 and I420 converted); no other byte is
// written. -1, the block untouched, when the block is short of the frame
// or a sample lies outside it; 1 when the block held the scratch's last
// frame (`holdsLast`) and this one's samples are the same, nothing
// written; else 0. The scratch keeps a hash of each row of samples copied,
// so that a camera sending the same picture again costs no write, and the
// block is only written, never read.
struct CopyScratch {
    std::vector<uint8_t> row;
    camera::SamplePlan plan;
    std::vector<uint64_t> last;  // the hash of each row of samples last copied
    // The hash of the source bytes each of those rows was made from (0:
    // none), and what they were read as: bytes equal to last time need no
    // conversion to know that the row's samples are too.
    std::vector<uint64_t> lastSource;
    uint64_t sourceLayout = 0;
    // The block they went to and the frame they came from (0: none).
    const uint8_t* lastBlock = nullptr;
    uint64_t lastFrame = 0;
    uint64_t lastPicture = 0;  // that frame's picture number (ChainState::latestPicture)
};
int copySamples(const FramePlanes& planes, const ResizeSamples& samples, const camera::Yuy2Conversion& conversion,
                int32_t size, uint8_t* target, CopyScratch& scratch, bool holdsLast);

}  // namespace desktop
