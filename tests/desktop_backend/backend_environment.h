// The environment the desktop backend's own tests run in: the virtual
// camera plugin on GStreamer's plugin path and a scratch registry.
#pragma once

#include <cstdint>
#include <string>

namespace backend_test {

// The cameras the virtual camera plugin offers from now on.
void offerCameras(const std::string& devices);

}  // namespace backend_test
