// Defined together so that C++ constructs them in this order before the
// entry point and destroys them in reverse after it: the capture graph
// outlives the images.
#include "app/globals.h"

CaptureGraph captureGraph;
DibImage frameImage;
DibImage scaledImage;
DibImage maskImage;
DibImage outputImage;
