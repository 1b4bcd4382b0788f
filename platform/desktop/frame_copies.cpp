#include "platform/desktop/frame_copies.h"

#include <cstring>

#include "image/picture_size.h"
#include "platform/desktop/camera_chain.h"

using desktop::ChainState;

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
    uint64_t picture = 0;
    {
        std::lock_guard<std::mutex> hold(chain.lock);
        if (chain.latest != nullptr) {
            sample = gst_sample_ref(chain.latest);
            number = chain.latestNumber;
            picture = chain.latestPicture;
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
    desktop::CopyScratch& scratch = chain.copyScratch;
    auto* target = static_cast<uint8_t*>(buffer);
    const bool holdsLast = held != nullptr && *held != 0 && *held == scratch.lastFrame && scratch.lastBlock == target;
    // So is the block last copied into when the sample repeats its picture.
    if (holdsLast && picture == scratch.lastPicture) {
        gst_sample_unref(sample);
        *held = number;
        scratch.lastFrame = number;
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
        if (!desktop::chainLayout(chain, caps, chain.layout)) {
            chain.layout = GstVideoInfo{};
        } else if (chain.yuy2 || chain.i420) {
            chain.conversion = desktop::yuy2Conversion(chain.layout);
        }
    }
    const GstVideoInfo& info = chain.layout;
    GstBuffer* frameBuffer = gst_sample_get_buffer(sample);
    // Only a frame of the size the core was told of is copied: one of any
    // other layout would garble the block it was shaped for.
    const bool sized = chain.reported && GST_VIDEO_INFO_WIDTH(&info) == chain.width &&
                       GST_VIDEO_INFO_HEIGHT(&info) == chain.height;
    if (sized && (chain.samplesWidth != chain.width || chain.samplesHeight != chain.height)) {
        resizeSamples(chain.width, chain.height, kPictureWidth, kPictureHeight, chain.samples);
        chain.samplesWidth = chain.width;
        chain.samplesHeight = chain.height;
    }
    GstMapInfo map;
    if (frameBuffer != nullptr && caps != nullptr && sized && gst_buffer_map(frameBuffer, &map, GST_MAP_READ)) {
        desktop::FramePlanes planes;
        const int copied =
            desktop::framePlanes(info, gst_buffer_get_video_meta(frameBuffer), map.data, map.size, planes)
                ? desktop::copySamples(planes, chain.samples, chain.conversion, size, target, scratch, holdsLast)
                : -1;
        gst_buffer_unmap(frameBuffer, &map);
        if (copied >= 0) {
            scratch.lastBlock = target;
            scratch.lastFrame = number;
            scratch.lastPicture = picture;
            // A block left as it was holds this frame too (a camera that
            // sends the same picture again).
            result = copied;
            if (held != nullptr) {
                *held = number;
            }
        }
    }
    gst_sample_unref(sample);
    return result;
}

}  // namespace port
