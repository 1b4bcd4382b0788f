// What a camera's buffers can hand the desktop backend's frame copy, fuzzed:
// any format of the chain's, any size, a buffer of any length, a video meta
// with any plane count, offsets and strides (huge, negative, past the end),
// and a block of any size; then the sampled copy of the checked planes, and
// the YUY2 converter on rows of the bytes given.
//
// Input: one byte of format, two of width and two of height (little-endian,
// cut to kMaxSide), a byte of flags, three (offset, stride) pairs of 32-bit
// values for the meta, a 32-bit difference from the block size the frame
// needs, then the buffer's bytes.
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/picture_size.h"
#include "image/resize_samples.h"
#include "image/row_stride.h"
#include "platform/desktop/frame_samples.h"
#include "platform/shared/yuy2.h"

namespace {

// Sides past a few hundred pixels find nothing more, and cost blocks.
constexpr int kMaxSide = 700;

const GstVideoFormat kFormats[] = {GST_VIDEO_FORMAT_BGR, GST_VIDEO_FORMAT_RGB, GST_VIDEO_FORMAT_YUY2,
                                   GST_VIDEO_FORMAT_I420};

enum Flags : uint8_t {
    kHasMeta = 1,
    kFullRange = 2,
    kCosited = 4,
    kMetaOtherFormat = 8,
    kMetaOtherSize = 16,
    kMetaOnePlane = 32,
    kHoldsLast = 64,
};

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    template <typename T>
    T take() {
        T value{};
        const size_t n = std::min(sizeof value, size - std::min(at, size));
        if (n > 0) std::memcpy(&value, data + at, n);
        at += sizeof value;
        return value;
    }
    const uint8_t* rest() const { return data + std::min(at, size); }
    size_t restSize() const { return size - std::min(at, size); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gst_init(nullptr, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const GstVideoFormat format = kFormats[in.take<uint8_t>() % 4];
    const int width = in.take<uint16_t>() % (kMaxSide + 1);
    const int height = in.take<uint16_t>() % (kMaxSide + 1);
    const uint8_t flags = in.take<uint8_t>();
    uint32_t offsets[3];
    int32_t strides[3];
    for (int plane = 0; plane < 3; ++plane) {
        offsets[plane] = in.take<uint32_t>();
        strides[plane] = in.take<int32_t>();
    }
    const int32_t blockDifference = in.take<int32_t>();
    if (width == 0 || height == 0) return 0;

    // The buffer: exactly the input's remaining bytes, so that any read past
    // them is a read past a heap block.
    const size_t bytes = in.restSize();
    auto* copy = static_cast<uint8_t*>(g_malloc(bytes > 0 ? bytes : 1));
    if (bytes > 0) std::memcpy(copy, in.rest(), bytes);
    GstBuffer* buffer = gst_buffer_new_wrapped(copy, bytes);

    GstVideoInfo info;
    gst_video_info_set_format(&info, format, static_cast<guint>(width), static_cast<guint>(height));
    if ((flags & kHasMeta) != 0) {
        gsize metaOffsets[GST_VIDEO_MAX_PLANES] = {offsets[0], offsets[1], offsets[2], 0};
        gint metaStrides[GST_VIDEO_MAX_PLANES] = {strides[0], strides[1], strides[2], 0};
        const GstVideoFormat metaFormat = (flags & kMetaOtherFormat) != 0 ? GST_VIDEO_FORMAT_NV12 : format;
        const guint metaWidth = static_cast<guint>(width + ((flags & kMetaOtherSize) != 0 ? 1 : 0));
        const guint planes = (flags & kMetaOnePlane) != 0 ? 1 : GST_VIDEO_INFO_N_PLANES(&info);
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, metaFormat, metaWidth,
                                       static_cast<guint>(height), planes, metaOffsets, metaStrides);
    }
    camera::Yuy2Colorimetry colorimetry;
    colorimetry.fullRange = (flags & kFullRange) != 0;
    colorimetry.cosited = (flags & kCosited) != 0;
    const camera::Yuy2Conversion conversion = camera::yuy2Conversion(colorimetry);

    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        desktop::FramePlanes planes;
        if (desktop::framePlanes(info, gst_buffer_get_video_meta(buffer), map.data, map.size, planes)) {
            ResizeSamples samples;
            resizeSamples(width, height, kPictureWidth, kPictureHeight, samples);
            const int64_t needed = rowStride(width) * height;
            const int64_t blockSize = std::clamp<int64_t>(needed + blockDifference % 4096, 1, needed + 4096);
            std::vector<uint8_t> block(static_cast<size_t>(blockSize), 0);
            desktop::CopyScratch scratch;
            // Twice: the second copy compares with the first's samples.
            desktop::copySamples(planes, samples, conversion, static_cast<int32_t>(blockSize), block.data(), scratch,
                                 false);
            desktop::copySamples(planes, samples, conversion, static_cast<int32_t>(blockSize), block.data(), scratch,
                                 (flags & kHoldsLast) != 0);
        }
        // The YUY2 converter on every whole row the bytes hold, as a row of
        // `width` pixels, whole and at the samples.
        const size_t rowBytes = camera::yuy2RowBytes(width);
        std::vector<uint8_t> out(3 * static_cast<size_t>(width));
        ResizeSamples samples;
        resizeSamples(width, height, kPictureWidth, kPictureHeight, samples);
        camera::SamplePlan plan;
        camera::planSamples(samples.columns.data(), samples.columns.size(), width, conversion, plan);
        for (size_t at = 0; at + rowBytes <= map.size && at < 8 * rowBytes; at += rowBytes) {
            camera::yuy2RowToBgr(map.data + at, out.data(), width, conversion);
            camera::yuy2SamplesToBgr(map.data + at, plan, conversion, out.data());
        }
        gst_buffer_unmap(buffer, &map);
    }
    gst_buffer_unref(buffer);
    return 0;
}
