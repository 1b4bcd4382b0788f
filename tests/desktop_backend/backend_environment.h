// The environment the desktop backend's own tests run in: the virtual
// camera plugin on GStreamer's plugin path, a scratch registry, and SDL's
// disk audio driver recording from a file the tests write.
#pragma once

#include <cstdint>
#include <string>

namespace backend_test {

// The file SDL's disk driver records from, written before sound opens.
const std::string& recordingFile();

// Samples of the recording: sample n is this value, so that any stretch of
// it tells where in the file it came from.
inline int16_t recordedSample(long n) { return static_cast<int16_t>((n * 7) % 30011 - 15005); }

// The cameras the virtual camera plugin offers from now on.
void offerCameras(const std::string& devices);

}  // namespace backend_test
