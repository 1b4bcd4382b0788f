// The global objects that live for the whole run.
#pragma once

#include "capture/capture_graph.h"
#include "image/dib_image.h"

extern CaptureGraph captureGraph;
extern DibImage frameImage;
extern DibImage scaledImage;
extern DibImage maskImage;
extern DibImage outputImage;
