// Sound input as a wave-in service: 22050 Hz mono 16-bit, caller-owned
// buffers filled in the order queued, each full one reported on the
// service's own thread. Every stub fails as a machine with no microphone.
#include "platform/template/template_backend.h"

namespace port {

// Open the default input and send WIM_OPEN to the callback.
unsigned waveInOpen(WaveIn* device, unsigned /*deviceId*/, const WaveFormat* /*format*/,
                    WaveInCallback /*callback*/, uintptr_t /*instance*/, unsigned /*flags*/) {
    if (device != nullptr) {
        *device = nullptr;
    }
    return 1;
}

unsigned waveInPrepareHeader(WaveIn /*device*/, WaveHeader* /*header*/, unsigned /*headerSize*/) { return 1; }

// Queue a buffer; it is filled after those queued before it.
unsigned waveInAddBuffer(WaveIn /*device*/, WaveHeader* /*header*/, unsigned /*headerSize*/) { return 1; }

// Start filling; each full buffer goes to the callback as WIM_DATA.
unsigned waveInStart(WaveIn /*device*/) { return 1; }

// Stop filling; a partly filled buffer is handed back.
unsigned waveInStop(WaveIn /*device*/) { return 1; }

// Stop and hand back every queued buffer.
unsigned waveInReset(WaveIn /*device*/) { return 1; }

unsigned waveInUnprepareHeader(WaveIn /*device*/, WaveHeader* /*header*/, unsigned /*headerSize*/) { return 1; }

// Close the input, after which the callback is never called again.
unsigned waveInClose(WaveIn /*device*/) { return 1; }

}  // namespace port
