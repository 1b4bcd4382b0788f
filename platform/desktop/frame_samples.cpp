#include "platform/desktop/frame_samples.h"

#include <algorithm>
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

// A row's samples are decided by the bytes from its first sampled column to
// its last (and the chroma rows' for I420); hashing those is cheaper than
// converting the samples while they are at most this many times the bytes
// the samples make.
constexpr int64_t kSourceSpanFactor = 4;

// The source bytes of plane `plane` that one row's samples read: the
// sampled columns and, for YUY2 and I420, the chroma pairs the plan takes
// (each sample's own and its neighbour).
void sampledSpan(const desktop::FramePlanes& planes, const camera::SamplePlan& plan, int plane, int32_t first, int32_t last,
                 int64_t& begin, int64_t& end) {
    if (planes.format == GST_VIDEO_FORMAT_YUY2 || planes.format == GST_VIDEO_FORMAT_I420) {
        int32_t low = first / 2;
        int32_t high = last / 2;
        for (const std::vector<int32_t>* pairs : {&plan.pair, &plan.neighbour}) {
            if (!pairs->empty()) {
                low = std::min(low, *std::min_element(pairs->begin(), pairs->end()));
                high = std::max(high, *std::max_element(pairs->begin(), pairs->end()));
            }
        }
        if (planes.format == GST_VIDEO_FORMAT_YUY2) {
            begin = 4 * static_cast<int64_t>(low);
            end = std::min<int64_t>(4 * (static_cast<int64_t>(high) + 1), planeRowBytes(planes.format, 0, planes.width));
        } else {
            begin = plane == 0 ? first : low;
            end = plane == 0 ? last + 1 : high + 1;
        }
        return;
    }
    begin = 3 * static_cast<int64_t>(first);
    end = 3 * (static_cast<int64_t>(last) + 1);
}

// How many sampled rows ahead of the one at work their bytes are asked of
// memory: sampled rows lie apart, where the hardware's own prefetch does
// not follow, and a camera's frame comes from its DMA, in no cache.
constexpr size_t kPrefetchRows = 2;

void prefetchRow(const desktop::FramePlanes& planes, int32_t y, const int64_t* begin, const int64_t* end) {
    for (int plane = 0; plane < planes.count; ++plane) {
        const uint8_t* row = planes.data[plane] + (plane == 0 ? y : y / 2) * planes.stride[plane];
        for (int64_t at = begin[plane]; at < end[plane]; at += 64) {
            __builtin_prefetch(row + at);
        }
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
    // Which source bytes the rows' source hashes cover; any change of
    // format, width or samples makes them incomparable.
    const int32_t firstColumn = samples.columns.front();
    const int32_t lastColumn = samples.columns.back();
    int64_t spanBytes = 0;
    int64_t spanBegin[3] = {};
    int64_t spanEnd[3] = {};
    for (int plane = 0; plane < planes.count; ++plane) {
        sampledSpan(planes, plan, plane, firstColumn, lastColumn, spanBegin[plane], spanEnd[plane]);
        spanBytes += spanEnd[plane] - spanBegin[plane];
    }
    const bool bySource = spanBytes <= kSourceSpanFactor * static_cast<int64_t>(rowBytes);
    uint64_t layout = static_cast<uint64_t>(planes.format);
    for (const uint64_t term : {static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                                static_cast<uint64_t>(samples.columns.size()), static_cast<uint64_t>(firstColumn),
                                static_cast<uint64_t>(lastColumn), contentHash(reinterpret_cast<const uint8_t*>(samples.columns.data()),
                                                                               samples.columns.size() * sizeof(int32_t)),
                                static_cast<uint64_t>(static_cast<uint16_t>(conversion.luma)) |
                                    static_cast<uint64_t>(static_cast<uint16_t>(conversion.lumaOffset)) << 16 |
                                    static_cast<uint64_t>(static_cast<uint16_t>(conversion.redFromV)) << 32 |
                                    static_cast<uint64_t>(static_cast<uint16_t>(conversion.greenFromU)) << 48,
                                static_cast<uint64_t>(static_cast<uint16_t>(conversion.greenFromV)) |
                                    static_cast<uint64_t>(static_cast<uint16_t>(conversion.blueFromU)) << 16 |
                                    static_cast<uint64_t>(conversion.cosited) << 32}) {
        layout = (layout ^ term) * 0x9E3779B97F4A7C15ull;
    }
    if (scratch.lastSource.size() != samples.rows.size() || scratch.sourceLayout != layout || !holdsLast) {
        scratch.lastSource.assign(samples.rows.size(), 0);
        scratch.sourceLayout = layout;
    }
    bool changed = !holdsLast;
    uint64_t* last = scratch.last.data();
    uint64_t* lastSource = scratch.lastSource.data();
    // Only spans read whole are fetched ahead; a sparse one would bring in
    // lines no sample reads.
    const size_t rowCount = samples.rows.size();
    for (size_t ahead = 0; bySource && ahead < std::min(kPrefetchRows, rowCount); ++ahead) {
        prefetchRow(planes, samples.rows[ahead], spanBegin, spanEnd);
    }
    for (size_t at = 0; at < rowCount; ++at) {
        const int32_t y = samples.rows[at];
        if (bySource && at + kPrefetchRows < rowCount) {
            prefetchRow(planes, samples.rows[at + kPrefetchRows], spanBegin, spanEnd);
        }
        const uint8_t* source = planes.data[0] + y * planes.stride[0];
        uint64_t sourceHash = 0;
        if (bySource) {
            sourceHash = contentHash(source + spanBegin[0], static_cast<size_t>(spanEnd[0] - spanBegin[0]));
            for (int plane = 1; plane < planes.count; ++plane) {
                const uint8_t* chroma = planes.data[plane] + (y / 2) * planes.stride[plane];
                sourceHash = (sourceHash ^ contentHash(chroma + spanBegin[plane],
                                                       static_cast<size_t>(spanEnd[plane] - spanBegin[plane]))) *
                             0x9E3779B97F4A7C15ull;
            }
            // 0 stays "none".
            sourceHash |= 1;
            if (holdsLast && *lastSource == sourceHash) {
                ++last;
                ++lastSource;
                continue;
            }
        }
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
        *lastSource++ = sourceHash;
        ++last;
    }
    return changed ? 0 : 1;
}

}  // namespace desktop
