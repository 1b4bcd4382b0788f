// Video devices: the video-input category as a list of candidates, one
// graph of capture chains, each ending in a grabber of 24-bit RGB frames
// that keeps the latest. Every stub answers as a machine with no camera.
#include "platform/template/template_backend.h"

namespace port {

// Per-thread set-up and take-down of the device platform.
void videoInitialize() {}
void videoUninitialize() {}

DeviceEnumerator createDeviceEnumerator() { return nullptr; }

// The devices of the video-input category; null when there is none.
MonikerEnum enumerateVideoInputs(DeviceEnumerator /*enumerator*/) { return nullptr; }

// 0 when a device was taken into `moniker`.
int nextMoniker(MonikerEnum /*monikers*/, Moniker& /*moniker*/) { return -1; }

// The name the user knows the device by, in UTF-8.
int readFriendlyName(Moniker /*moniker*/, std::string& /*name*/) { return -1; }

// The device, ready to be added to a graph.
Filter bindMoniker(Moniker /*moniker*/) { return nullptr; }

Graph createGraph() { return nullptr; }
MediaControl queryMediaControl(Graph /*graph*/) { return nullptr; }
void runGraph(MediaControl /*control*/) {}
void stopGraph(MediaControl /*control*/) {}

// The device's chain on `graph`: a converter to 24-bit RGB if the
// platform needs one, and a grabber that keeps the latest frame.
void buildChain(Graph /*graph*/, Filter /*deviceFilter*/, Chain& /*chain*/) {}

// The frames' format: 24-bit, bottom-up, biSizeImage = rowStride(width) x height.
int readConnectedFormat(Grabber /*grabber*/, BitmapInfoHeader& /*header*/) { return -1; }

// The latest frame, bottom-up, into `buffer`; see the port for `held`.
int copyCurrentFrame(Grabber /*grabber*/, int32_t /*size*/, void* /*buffer*/, uint64_t* /*held*/) { return -1; }

void setBufferSamples(Grabber /*grabber*/, bool /*on*/) {}

void release(DeviceEnumerator /*enumerator*/) {}
void release(MonikerEnum /*monikers*/) {}
void release(Moniker /*moniker*/) {}
void release(Filter /*filter*/) {}
void release(Graph /*graph*/) {}
void release(MediaControl /*control*/) {}
void release(CaptureBuilder /*builder*/) {}
void release(Grabber /*grabber*/) {}

}  // namespace port
