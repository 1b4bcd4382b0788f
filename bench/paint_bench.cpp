// The desktop paint: the 320x240 picture put on the canvas, and the canvas
// turned into the window surface's 32-bit words, one to one and enlarged
// to a full screen. Memory surfaces only; no display is opened.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>

#include "bench/repetitions.h"
#include "image/dib_image.h"
#include "platform/desktop/desktop_backend.h"
#include "platform/port.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// The program's picture: its 24-bit image, here of noise.
struct Picture {
    DibImage image;
    Picture() {
        image.create(kWidth, kHeight);
        std::mt19937 engine(3);
        std::generate_n(image.pixels(), image.imageSize(), [&engine] { return static_cast<uint8_t>(engine()); });
    }
};

struct Canvas {
    port::Dc dc = port::createCompatibleDc(nullptr);
    port::Bitmap bitmap = port::createCompatibleBitmap(nullptr, kWidth, kHeight);
    Canvas() { port::selectBitmap(dc, bitmap); }
    ~Canvas() {
        port::deleteDc(dc);
        port::deleteBitmap(bitmap);
    }
};

void putPicture(benchmark::State& state) {
    Picture picture;
    Canvas canvas;
    for (auto _ : state) {
        port::setDibitsToDevice(canvas.dc, 0, 0, kWidth, kHeight, 0, 0, 0, kHeight, picture.image.pixels(),
                                picture.image.header());
        benchmark::ClobberMemory();
    }
}

// The X server's usual 32-bit layout, at the window's size.
void toSurface(benchmark::State& state, int width, int height) {
    Picture picture;
    Canvas canvas;
    port::setDibitsToDevice(canvas.dc, 0, 0, kWidth, kHeight, 0, 0, 0, kHeight, picture.image.pixels(),
                            picture.image.header());
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 0, SDL_PIXELFORMAT_RGB888);
    if (surface == nullptr) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    for (auto _ : state) {
        desktop::stretchOntoSurface(*surface, 0, 0, width, height, *canvas.bitmap, 0, 0, kWidth, kHeight);
        benchmark::DoNotOptimize(surface->pixels);
        benchmark::ClobberMemory();
    }
    SDL_FreeSurface(surface);
}

}  // namespace

int main(int argc, char** argv) {
    bench::withRange(benchmark::RegisterBenchmark("canvas_from_picture_320x240", putPicture));
    bench::withRange(benchmark::RegisterBenchmark("surface_320x240", toSurface, kWidth, kHeight));
    bench::withRange(benchmark::RegisterBenchmark("surface_1024x768", toSurface, 1024, 768));
    bench::SpreadReporter reporter(true);
    if (!bench::runAll(argc, argv, reporter)) {
        return 1;
    }
    std::printf("\nCPU us per paint, median [fastest-slowest repetition]\n");
    for (const char* name : {"canvas_from_picture_320x240", "surface_320x240", "surface_1024x768"}) {
        const bench::Spread s = reporter.spread(name);
        if (s.known()) std::printf("  %-36s %28s\n", name, bench::formatSpread(s, 1e6, 1).c_str());
    }
    return 0;
}
