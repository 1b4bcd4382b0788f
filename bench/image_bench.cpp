// The frame path's image work (resize to 320x240, masked grey) against
// libswscale's bilinear scaler plus its grey conversion, from the same BGR24
// source, in one run. Prints ns per destination pixel, median and range over
// the repetitions, and the ratio of the medians.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bench/repetitions.h"
#include "image/composite.h"
#include "image/dib_image.h"
#include "image/picture_size.h"
#include "image/resample.h"

// Counts every C++ allocation so the runs can show that a call allocates
// nothing once the shapes are set.
namespace {
std::atomic<long> allocations{0};

void* countedAlloc(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

// Replacement operators pair with malloc/free by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (void* p = countedAlloc(size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAlloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

constexpr int kWidth = kPictureWidth;
constexpr int kHeight = kPictureHeight;
constexpr double kDestinationPixels = static_cast<double>(kWidth) * kHeight;

struct Size {
    int width;
    int height;
};
// Integer ratios (640x480, 1280x720) sample whole source pixels, 1920x1080
// blends only vertically on every other row, 352x288 and 160x120 blend in
// both directions.
const Size kSources[] = {{640, 480}, {1280, 720}, {1920, 1080}, {352, 288}, {160, 120}};

void fillRandom(DibImage& image, uint32_t seed) {
    std::mt19937 random(seed);
    for (int32_t i = 0; i < image.imageSize(); ++i) {
        image.pixels()[i] = static_cast<uint8_t>(random());
    }
}

// Every mask pixel lit: the grey sum runs for all 76,800 pixels.
void lightAll(DibImage& mask) {
    for (int32_t i = 0; i < mask.imageSize(); ++i) {
        mask.pixels()[i] = 255;
    }
}

// 32 bars 10 pixels wide rising from the bottom to assorted heights, the
// mask's usual look: most of it dark, lit and dark runs in every row.
void drawBars(DibImage& mask) {
    mask.clear();
    std::mt19937 random(4);
    std::uniform_int_distribution<int32_t> level(0, kHeight);
    for (int32_t bar = 0; bar < 32; ++bar) {
        const int32_t height = level(random);
        for (int32_t y = kHeight - height; y < kHeight; ++y) {
            for (int32_t x = 10 * bar; x < 10 * bar + 10; ++x) {
                mask.row(y)[3 * x + 2] = 255;
            }
        }
    }
}

// One bar lit, as a single tone draws it: nearly every group is dark.
void drawOneBar(DibImage& mask) {
    mask.clear();
    constexpr int32_t kBar = 12;
    for (int32_t y = kHeight / 4; y < kHeight; ++y) {
        for (int32_t x = 10 * kBar + 2; x < 10 * kBar + 10; ++x) {
            mask.row(y)[3 * x + 2] = 255;
        }
    }
}

enum class MaskLook { lit, bars, oneBar };

void addCounters(benchmark::State& state, long allocationsBefore) {
    // Read before the counters map allocates its own entries.
    const long made = allocations.load() - allocationsBefore;
    // Seconds per destination pixel; the console shows it as e.g. "10.8ns".
    state.counters["time/px"] = benchmark::Counter(kDestinationPixels,
                                                 benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
    state.counters["allocs/call"] = static_cast<double>(made) / static_cast<double>(state.iterations());
}

void ourResize(benchmark::State& state, Size source) {
    DibImage frame;
    frame.create(source.width, source.height);
    fillRandom(frame, 1);
    DibImage scaled;
    resizeImage(frame, scaled, kWidth, kHeight);  // shapes the destination once
    const long before = allocations.load();
    for (auto _ : state) {
        resizeImage(frame, scaled, kWidth, kHeight);
        benchmark::DoNotOptimize(scaled.pixels());
        benchmark::ClobberMemory();
    }
    addCounters(state, before);
}

void ourComposite(benchmark::State& state, MaskLook look) {
    DibImage source, mask, output;
    source.create(kWidth, kHeight);
    mask.create(kWidth, kHeight);
    output.create(kWidth, kHeight);
    fillRandom(source, 2);
    switch (look) {
    case MaskLook::lit:
        lightAll(mask);
        break;
    case MaskLook::bars:
        drawBars(mask);
        break;
    case MaskLook::oneBar:
        drawOneBar(mask);
        break;
    }
    const long before = allocations.load();
    for (auto _ : state) {
        compositeMaskedGrey(source, mask, output);
        benchmark::DoNotOptimize(output.pixels());
        benchmark::ClobberMemory();
    }
    addCounters(state, before);
}

void ourFrame(benchmark::State& state, Size source) {
    DibImage frame, scaled, mask, output;
    frame.create(source.width, source.height);
    fillRandom(frame, 3);
    mask.create(kWidth, kHeight);
    output.create(kWidth, kHeight);
    lightAll(mask);
    resizeImage(frame, scaled, kWidth, kHeight);
    const long before = allocations.load();
    for (auto _ : state) {
        resizeImage(frame, scaled, kWidth, kHeight);
        compositeMaskedGrey(scaled, mask, output);
        benchmark::DoNotOptimize(output.pixels());
        benchmark::ClobberMemory();
    }
    addCounters(state, before);
}

// A camera hands over a new frame each time: a ring of frames too large
// together for the processor's caches, one after the other, as the copy out
// of the camera's buffer leaves them.
constexpr int kRingFrames = 8;

struct FrameRing {
    DibImage frames[kRingFrames];
    explicit FrameRing(Size source) {
        for (int i = 0; i < kRingFrames; ++i) {
            frames[i].create(source.width, source.height);
            fillRandom(frames[i], 10 + static_cast<uint32_t>(i));
        }
    }
};

void ourNewFrames(benchmark::State& state, Size source) {
    FrameRing ring(source);
    DibImage scaled, mask, output;
    mask.create(kWidth, kHeight);
    output.create(kWidth, kHeight);
    lightAll(mask);
    resizeImage(ring.frames[0], scaled, kWidth, kHeight);
    const long before = allocations.load();
    int next = 0;
    for (auto _ : state) {
        resizeImage(ring.frames[next], scaled, kWidth, kHeight);
        compositeMaskedGrey(scaled, mask, output);
        benchmark::DoNotOptimize(output.pixels());
        benchmark::ClobberMemory();
        next = (next + 1) % kRingFrames;
    }
    addCounters(state, before);
}

// The peer works on the very bytes of a DibImage block, with its stride.
struct SwsPlanes {
    const uint8_t* data[4] = {};
    int stride[4] = {};
};

SwsPlanes planesOf(const DibImage& image) {
    SwsPlanes p;
    p.data[0] = image.pixels();
    p.stride[0] = static_cast<int>(rowStride(image.width()));
    return p;
}

struct SwsScaler {
    SwsContext* context = nullptr;
    SwsScaler(Size from, AVPixelFormat fromFormat, Size to, AVPixelFormat toFormat) {
        context = sws_getContext(from.width, from.height, fromFormat, to.width, to.height, toFormat, SWS_BILINEAR,
                                 nullptr, nullptr, nullptr);
    }
    ~SwsScaler() { sws_freeContext(context); }
    SwsScaler(const SwsScaler&) = delete;
    SwsScaler& operator=(const SwsScaler&) = delete;
};

void peerResize(benchmark::State& state, Size source) {
    DibImage frame, scaled;
    frame.create(source.width, source.height);
    scaled.create(kWidth, kHeight);
    fillRandom(frame, 1);
    SwsScaler scaler(source, AV_PIX_FMT_BGR24, {kWidth, kHeight}, AV_PIX_FMT_BGR24);
    if (scaler.context == nullptr) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    const SwsPlanes in = planesOf(frame);
    SwsPlanes out = planesOf(scaled);
    const long before = allocations.load();
    for (auto _ : state) {
        sws_scale(scaler.context, in.data, in.stride, 0, source.height, const_cast<uint8_t* const*>(out.data),
                  out.stride);
        benchmark::ClobberMemory();
    }
    addCounters(state, before);
}

void peerGrey(benchmark::State& state) {
    DibImage source;
    source.create(kWidth, kHeight);
    fillRandom(source, 2);
    std::vector<uint8_t> grey(static_cast<size_t>(kWidth) * kHeight);
    SwsScaler converter({kWidth, kHeight}, AV_PIX_FMT_BGR24, {kWidth, kHeight}, AV_PIX_FMT_GRAY8);
    if (converter.context == nullptr) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    const SwsPlanes in = planesOf(source);
    uint8_t* outData[4] = {grey.data(), nullptr, nullptr, nullptr};
    int outStride[4] = {kWidth, 0, 0, 0};
    const long before = allocations.load();
    for (auto _ : state) {
        sws_scale(converter.context, in.data, in.stride, 0, kHeight, outData, outStride);
        benchmark::ClobberMemory();
    }
    addCounters(state, before);
}

// The peer's whole frame: scaled to the picture's size, then made grey.
struct PeerFrameChain {
    DibImage scaled;
    std::vector<uint8_t> grey = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight);
    SwsScaler scaler;
    SwsScaler converter{{kWidth, kHeight}, AV_PIX_FMT_BGR24, {kWidth, kHeight}, AV_PIX_FMT_GRAY8};
    Size source;

    explicit PeerFrameChain(Size from)
        : scaler(from, AV_PIX_FMT_BGR24, {kWidth, kHeight}, AV_PIX_FMT_BGR24), source(from) {
        scaled.create(kWidth, kHeight);
    }
    bool ready() const { return scaler.context != nullptr && converter.context != nullptr; }
    void run(const DibImage& frame) {
        const SwsPlanes in = planesOf(frame);
        SwsPlanes mid = planesOf(scaled);
        uint8_t* outData[4] = {grey.data(), nullptr, nullptr, nullptr};
        int outStride[4] = {kWidth, 0, 0, 0};
        sws_scale(scaler.context, in.data, in.stride, 0, source.height, const_cast<uint8_t* const*>(mid.data),
                  mid.stride);
        sws_scale(converter.context, mid.data, mid.stride, 0, kHeight, outData, outStride);
    }
};

void peerFrame(benchmark::State& state, Size source) {
    DibImage frame;
    frame.create(source.width, source.height);
    fillRandom(frame, 3);
    PeerFrameChain chain(source);
    if (!chain.ready()) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    const long before = allocations.load();
    for (auto _ : state) {
        chain.run(frame);
        benchmark::ClobberMemory();
    }
    addCounters(state, before);
}

void peerNewFrames(benchmark::State& state, Size source) {
    FrameRing ring(source);
    PeerFrameChain chain(source);
    if (!chain.ready()) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    const long before = allocations.load();
    int next = 0;
    for (auto _ : state) {
        chain.run(ring.frames[next]);
        benchmark::ClobberMemory();
        next = (next + 1) % kRingFrames;
    }
    addCounters(state, before);
}

std::string sizeName(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// ns per destination pixel of each of our runs beside the peer's of the same work.
void printSummary(const bench::SpreadReporter& reporter) {
    std::printf("\n%-24s %26s %26s %10s\n", "work (to 320x240)", "ours ns/px median [range]",
                "swscale ns/px median [range]", "ours/peer");
    const double perPixel = 1e9 / kDestinationPixels;
    for (const auto& [name, ours] : reporter.spreads()) {
        const std::string suffix = "/ours";
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        const std::string work = name.substr(0, name.size() - suffix.size());
        const bench::Spread peer = reporter.spread(work + "/swscale");
        if (!ours.known() || !peer.known()) {
            continue;
        }
        std::printf("%-24s %26s %26s %10.3f\n", work.c_str(), bench::formatSpread(ours, perPixel, 3).c_str(),
                    bench::formatSpread(peer, perPixel, 3).c_str(), ours.median / peer.median);
    }
}

}  // namespace

int main(int argc, char** argv) {
    auto add = [](const std::string& name, auto&&... args) {
        bench::withRange(benchmark::RegisterBenchmark(name.c_str(), args...));
    };
    for (const Size& s : kSources) {
        add("resize_" + sizeName(s) + "/ours", ourResize, s);
        add("resize_" + sizeName(s) + "/swscale", peerResize, s);
    }
    // The peer's side of compositing is its plain grey conversion.
    add("grey_320x240/ours", ourComposite, MaskLook::lit);
    add("grey_320x240/swscale", peerGrey);
    add("grey_bars_320x240/ours", ourComposite, MaskLook::bars);
    add("grey_bars_320x240/swscale", peerGrey);
    add("grey_one_bar_320x240/ours", ourComposite, MaskLook::oneBar);
    add("grey_one_bar_320x240/swscale", peerGrey);
    // The same frame again and again, from the caches...
    for (const Size& s : kSources) {
        add("frame_" + sizeName(s) + "/ours", ourFrame, s);
        add("frame_" + sizeName(s) + "/swscale", peerFrame, s);
    }
    // ...and a new one each time, as a camera delivers them.
    for (const Size& s : kSources) {
        add("new_frame_" + sizeName(s) + "/ours", ourNewFrames, s);
        add("new_frame_" + sizeName(s) + "/swscale", peerNewFrames, s);
    }
    bench::SpreadReporter reporter(false);
    if (!bench::runAll(argc, argv, reporter)) {
        return 1;
    }
    printSummary(reporter);
    return 0;
}
