#include "platform/desktop/frame_samples.h"

#include <cstring>

#include "image/row_stride.h"
#include "platform/desktop/content_hash.h"

namespace {

// The bytes one row of a plane holds.
int64_t planeRowBytes(GstVideoFormat format, int plane, int width) {
    switch (format) {
        case GST_VIDEO_FORMAT_BGR:
        case GST_VIDEO_FORMAT_RGB:
            return 3 * static_cast<int64_t>(width);
        case GST_VIDEO_FORMAT_YUY2:
            return static_cast<int64_t>(camera::yuy2RowBytes(width));
        case GST_VIDEO_FORMAT_I420:
            return plane == 0 ? width : (static_cast<int64_t>(width) + 1) / 2;
        default:
            return -1;
    }
}

int planeRows(GstVideoFormat format, int plane, int height) {
    return format == GST_VIDEO_FORMAT_I420 && plane > 0 ? (height + 1) / 2 : height;
}

// Puts `pixels` (3 bytes each, one per column of the samples) into a DIB
// row, writing and never reading the row.
void storeSamples(const uint8_t* pixels, const std::vector<int32_t>& columns, uint8_t* line) {
    for (size_t i = 0; i < columns.size(); ++i) {
        std::memcpy(line + 3 * static_cast<ptrdiff_t>(columns[i]), pixels + 3 * i, 3);
    }
}

}  // namespace

namespace desktop {

bool framePlanes(const GstVideoInfo& info, const GstVideoMeta* meta, const uint8_t* data, size_t size,
                 FramePlanes& planes) {
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    const int count = format == GST_VIDEO_FORMAT_I420 ? 3 : 1;
    if (planeRowBytes(format, 0, width) < 0 || width <= 0 || height <= 0 || width > kMaxFrameSide ||
        height > kMaxFrameSide || data == nullptr) {
        return false;
    }
    if (meta != nullptr && (meta->format != format || static_cast<int64_t>(meta->width) != width ||
                            static_cast<int64_t>(meta->height) != height || meta->n_planes < static_cast<guint>(count))) {
        return false;
    }
    planes = FramePlanes{};
    planes.format = format;
    planes.width = width;
    planes.height = height;
    planes.count = count;
    for (int plane = 0; plane < count; ++plane) {
        const int64_t offset = meta != nullptr ? static_cast<int64_t>(meta->offset[plane])
                                               : static_cast<int64_t>(GST_VIDEO_INFO_PLANE_OFFSET(&info, plane));
        const int64_t stride = meta != nullptr ? meta->stride[plane] : GST_VIDEO_INFO_PLANE_STRIDE(&info, plane);
        const int64_t rowBytes = planeRowBytes(format, plane, width);
        const int rows = planeRows(format, plane, height);
        // Each term is bounded (offset by the 64-bit size, stride by 32
        // bits, rows by kMaxFrameSide), so the sum cannot overflow.
        if (offset < 0 || stride < rowBytes || static_cast<uint64_t>(offset) > size ||
            offset + stride * (rows - 1) + rowBytes > static_cast<int64_t>(size)) {
            return false;
        }
        planes.data[plane] = data + offset;
        planes.stride[plane] = stride;
    }
    return true;
}

int copySamples(const FramePlanes& planes, const ResizeSamples& samples, const camera::Yuy2Conversion& conversion,
                int32_t size, uint8_t* target, CopyScratch& scratch, bool holdsLast) {
    const int width = planes.width;
    const int height = planes.height;
    const int64_t stride = rowStride(width);
    if (width <= 0 || height <= 0 || stride * height > size || target == nullptr ||
        (!samples.columns.empty() && (samples.columns.front() < 0 || samples.columns.back() >= width)) ||
        (!samples.rows.empty() && (samples.rows.front() < 0 || samples.rows.back() >= height))) {
        return -1;
    }
    // A frame the resize reads nothing of (a side of one pixel) leaves
    // nothing to copy.
    if (samples.columns.empty() || samples.rows.empty()) {
        return holdsLast ? 1 : 0;
    }
    const size_t rowBytes = 3 * samples.columns.size();
    std::vector<uint8_t>& row = scratch.row;
    camera::SamplePlan& plan = scratch.plan;
    row.resize(rowBytes + 1);  // room for a 4-byte move at the last pixel
    if (scratch.last.size() != samples.rows.size()) {
        scratch.last.assign(samples.rows.size(), 0);
        holdsLast = false;
    }
    if (planes.format == GST_VIDEO_FORMAT_YUY2 || planes.format == GST_VIDEO_FORMAT_I420) {
        camera::planSamples(samples.columns.data(), samples.columns.size(), width, conversion, plan);
    }
    bool changed = !holdsLast;
    uint64_t* last = scratch.last.data();
    for (int32_t y : samples.rows) {
        const uint8_t* source = planes.data[0] + y * planes.stride[0];
        switch (planes.format) {
            case GST_VIDEO_FORMAT_BGR: {
                // Four bytes a pixel, its fourth overwritten by the next one;
                // the last sample by three, as four could pass the row's end.
                const size_t count = samples.columns.size();
                const int32_t* columns = samples.columns.data();
                uint8_t* to = row.data();
                for (size_t i = 0; i + 1 < count; ++i) {
                    std::memcpy(to + 3 * i, source + 3 * static_cast<ptrdiff_t>(columns[i]), 4);
                }
                std::memcpy(to + 3 * (count - 1), source + 3 * static_cast<ptrdiff_t>(columns[count - 1]), 3);
                break;
            }
            case GST_VIDEO_FORMAT_RGB:
                for (size_t i = 0; i < samples.columns.size(); ++i) {
                    const uint8_t* pixel = source + 3 * static_cast<ptrdiff_t>(samples.columns[i]);
                    row[3 * i] = pixel[2];
                    row[3 * i + 1] = pixel[1];
                    row[3 * i + 2] = pixel[0];
                }
                break;
            case GST_VIDEO_FORMAT_YUY2:
                camera::yuy2SamplesToBgr(source, plan, conversion, row.data());
                break;
            case GST_VIDEO_FORMAT_I420: {
                camera::I420Rows rows;
                rows.y = source;
                rows.u = planes.data[1] + (y / 2) * planes.stride[1];
                rows.v = planes.data[2] + (y / 2) * planes.stride[2];
                camera::i420SamplesToBgr(rows, plan, conversion, row.data());
                break;
            }
            default:
                return -1;
        }
        // GStreamer's rows run top-down, a DIB's bottom-up.
        const uint64_t hash = contentHash(row.data(), rowBytes);
        if (!holdsLast || *last != hash) {
            *last = hash;
            storeSamples(row.data(), samples.columns, target + (height - 1 - y) * stride);
            changed = true;
        }
        ++last;
    }
    return changed ? 0 : 1;
}

}  // namespace desktop
