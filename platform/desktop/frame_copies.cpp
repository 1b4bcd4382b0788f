#include "platform/desktop/frame_copies.h"

#include <cstring>

#include "platform/desktop/camera_chain.h"

using desktop::ChainState;

namespace {

// A YUY2 frame of the chain's layout into the block as bottom-up BGR, or
// false, the block untouched, when the block or the buffer is short of it.
// The plane's offset and stride are the buffer's video meta's when it has
// one (a camera's own row padding), else the layout's.
bool copyYuy2(const ChainState& chain, GstBuffer* frameBuffer, int32_t size, uint8_t* target) {
    const GstVideoInfo& info = chain.layout;
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    const int64_t stride = rowStride(width);
    if (stride * height > size) {
        return false;
    }
    int64_t offset = static_cast<int64_t>(GST_VIDEO_INFO_PLANE_OFFSET(&info, 0));
    int64_t sourceStride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    const GstVideoMeta* meta = gst_buffer_get_video_meta(frameBuffer);
    if (meta != nullptr) {
        if (meta->format != GST_VIDEO_FORMAT_YUY2 || static_cast<int>(meta->width) != width ||
            static_cast<int>(meta->height) != height) {
            return false;
        }
        offset = static_cast<int64_t>(meta->offset[0]);
        sourceStride = meta->stride[0];
    }
    const auto rowBytes = static_cast<int64_t>(camera::yuy2RowBytes(width));
    if (sourceStride < rowBytes || offset < 0) {
        return false;
    }
    GstMapInfo map;
    if (!gst_buffer_map(frameBuffer, &map, GST_MAP_READ)) {
        return false;
    }
    bool copied = false;
    if (offset + sourceStride * (height - 1) + rowBytes <= static_cast<int64_t>(map.size)) {
        const uint8_t* source = map.data + offset;
        const auto bgrBytes = static_cast<size_t>(width) * 3;
        // GStreamer's rows run top-down, a DIB's bottom-up.
        for (int row = 0; row < height; ++row) {
            uint8_t* line = target + (height - 1 - row) * stride;
            camera::yuy2RowToBgr(source + row * sourceStride, line, width, chain.conversion);
            std::memset(line + bgrBytes, 0, static_cast<size_t>(stride) - bgrBytes);
        }
        copied = true;
    }
    gst_buffer_unmap(frameBuffer, &map);
    return copied;
}

// A BGR frame of the layout into the block as bottom-up rows, or false, the
// block untouched, when the block is short of it or the frame cannot be mapped.
bool copyBgr(const GstVideoInfo& info, GstBuffer* frameBuffer, int32_t size, uint8_t* target) {
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    const int64_t stride = rowStride(width);
    GstVideoFrame frame;
    if (stride * height > size || !gst_video_frame_map(&frame, &info, frameBuffer, GST_MAP_READ)) {
        return false;
    }
    const auto* source = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int sourceStride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    const auto rowBytes = static_cast<size_t>(width) * 3;
    // GStreamer's rows run top-down, a DIB's bottom-up.
    for (int row = 0; row < height; ++row) {
        uint8_t* line = target + (height - 1 - row) * stride;
        std::memcpy(line, source + static_cast<ptrdiff_t>(row) * sourceStride, rowBytes);
        std::memset(line + rowBytes, 0, static_cast<size_t>(stride) - rowBytes);
    }
    gst_video_frame_unmap(&frame);
    return true;
}

}  // namespace

namespace desktop {

bool frameLayout(GstCaps* caps, GstVideoFormat format, GstVideoInfo& info) {
    if (caps == nullptr || !gst_video_info_from_caps(&info, caps)) {
        return false;
    }
    return GST_VIDEO_INFO_FORMAT(&info) == format && GST_VIDEO_INFO_WIDTH(&info) > 0 &&
           GST_VIDEO_INFO_HEIGHT(&info) > 0 && GST_VIDEO_INFO_WIDTH(&info) <= kMaxFrameSide &&
           GST_VIDEO_INFO_HEIGHT(&info) <= kMaxFrameSide;
}

camera::Yuy2Conversion yuy2Conversion(const GstVideoInfo& info) {
    camera::Yuy2Colorimetry colorimetry;
    gdouble kr = 0.299;
    gdouble kb = 0.114;
    if (gst_video_color_matrix_get_Kr_Kb(info.colorimetry.matrix, &kr, &kb)) {
        colorimetry.kr = kr;
        colorimetry.kb = kb;
    }
    colorimetry.fullRange = info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    colorimetry.cosited = (info.chroma_site & GST_VIDEO_CHROMA_SITE_H_COSITED) != 0;
    return camera::yuy2Conversion(colorimetry);
}

}  // namespace desktop

namespace port {

int copyCurrentFrame(Grabber grabber, int32_t size, void* buffer, uint64_t* held) {
    if (grabber == nullptr || buffer == nullptr || size <= 0) {
        return -1;
    }
    ChainState& chain = *grabber->chain;
    desktop::keepChain(chain);
    GstSample* sample = nullptr;
    uint64_t number = 0;
    {
        std::lock_guard<std::mutex> hold(chain.lock);
        if (chain.latest != nullptr) {
            sample = gst_sample_ref(chain.latest);
            number = chain.latestNumber;
        }
    }
    if (sample == nullptr) {
        // A camera that failed, ended or went shows black, not its last frame.
        return desktop::copyLostFrame(chain, size, buffer, held);
    }
    // The caller polls every 10 ms, faster than cameras deliver: a block
    // already holding this sample is left as it is.
    if (held != nullptr && *held == number) {
        gst_sample_unref(sample);
        return 1;
    }
    int result = -1;
    GstCaps* caps = gst_sample_get_caps(sample);
    if (caps != nullptr && caps != chain.layoutCaps) {
        if (chain.layoutCaps != nullptr) {
            gst_caps_unref(chain.layoutCaps);
        }
        // Held, so that the address cannot come back as other caps.
        chain.layoutCaps = gst_caps_ref(caps);
        if (!desktop::frameLayout(caps, desktop::chainFormat(chain), chain.layout)) {
            chain.layout = GstVideoInfo{};
        } else if (chain.yuy2) {
            chain.conversion = desktop::yuy2Conversion(chain.layout);
        }
    }
    const GstVideoInfo& info = chain.layout;
    GstBuffer* frameBuffer = gst_sample_get_buffer(sample);
    // Only a frame of the size the core was told of is copied: one of any
    // other layout would garble the block it was shaped for.
    const bool sized = chain.reported && GST_VIDEO_INFO_WIDTH(&info) == chain.width &&
                       GST_VIDEO_INFO_HEIGHT(&info) == chain.height;
    if (frameBuffer != nullptr && caps != nullptr && sized) {
        auto* target = static_cast<uint8_t*>(buffer);
        bool copied = false;
        if (GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_YUY2) {
            copied = copyYuy2(chain, frameBuffer, size, target);
        } else if (GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGR) {
            copied = copyBgr(info, frameBuffer, size, target);
        }
        if (copied) {
            if (held != nullptr) {
                *held = number;
            }
            result = 0;
        }
    }
    gst_sample_unref(sample);
    return result;
}

}  // namespace port
