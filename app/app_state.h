// The program's state, all of it, in one object. Its members are built in
// the order they are declared, before the entry point, and torn down in
// reverse after it: the capture graph outlives the images. Only app/ names
// `app`; every subsystem is handed the members it works on.
#pragma once

#include <cstdint>

#include "app/presentation.h"
#include "audio/sound_input.h"
#include "audio/spectrum_bars.h"
#include "capture/capture_graph.h"
#include "image/dib_image.h"

struct AppState {
    CaptureGraph captureGraph;
    DibImage frameImage;   // the camera's own size
    DibImage scaledImage;  // the frame at 320x240, for cameras of any other size
    DibImage maskImage;    // the bars
    DibImage outputImage;  // what is painted

    int16_t* sampleHistory = nullptr;  // kHistorySamples, from start-up to shutdown
    AudioInput audioInput;
    SpectrumBars spectrumBars = {};
    Presentation presentation;

    int frameBusy = 0;  // 1 while a frame tick runs
    // What changed since the tick last resized and composited: both are
    // deterministic in their inputs, so a tick with neither skips them.
    bool frameChanged = true;
    bool maskChangedSinceComposite = true;
};

extern AppState app;
