// The wave-in service over PulseAudio's client library (which also reaches
// PipeWire's pulse server): caller-owned buffers filled in the order queued,
// a WIM_DATA report per full buffer from the service's own thread, and stop
// or reset handing every queued buffer back.
//
// Everything talks to the server through libpulse's threaded main loop, on
// one thread of the service ("sound-keeper"), and nothing of it ever waits
// for the server: requests are sent and their answers come as events. So a
// server that is held still (SIGSTOP, a suspended container), gone or
// restarting holds up neither the caller nor the close, which only tells the
// loop to end. SDL's capture could not give that: its capture thread waits
// for the server without a bound, and closing the device joins that thread.
//
// The server may be missing at the open, refuse, vanish or never answer: the
// service then keeps connecting again, backing off up to once a second, and
// gives up a connection that is not ready within a bound. Queued buffers
// stay queued meanwhile and are filled on, in order, once sound is back.
#include <pthread.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop-api.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/port.h"

namespace {

// The service's own result codes, as winmm numbers them.
constexpr unsigned kErrorInvalidHandle = 5;
constexpr unsigned kErrorNoDriver = 6;
constexpr unsigned kErrorInvalidParam = 11;
constexpr unsigned kErrorBadFormat = 32;
constexpr unsigned kErrorStillPlaying = 33;
constexpr unsigned kErrorUnprepared = 34;

constexpr uint32_t kHeaderDone = 0x1;
constexpr uint32_t kHeaderPrepared = 0x2;
constexpr uint32_t kHeaderInQueue = 0x10;

constexpr uint32_t kRate = 22050;
// The server hands over about this much at a time: 1024 samples, as long
// as one of the core's buffers.
constexpr uint32_t kFragmentBytes = 2048;

// Connecting again starts soon after a loss and backs off to once a second.
constexpr pa_usec_t kFirstRetry = 100 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kLongestRetry = 1000 * PA_USEC_PER_MSEC;
// A server that takes the connection and does not answer within this is
// left, and tried again later: one held still, or hanging while it starts.
constexpr pa_usec_t kAnswerBound = 3000 * PA_USEC_PER_MSEC;

}  // namespace

// Every member is the loop's: read and written on its thread, or by a caller
// holding the loop's lock (which the loop holds while it runs an event).
struct port::WaveInTag {
    WaveInCallback callback = nullptr;
    uintptr_t instance = 0;
    pa_threaded_mainloop* loop = nullptr;
    pa_mainloop_api* api = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    // Either the next connection attempt, or the bound on the current one.
    pa_time_event* timer = nullptr;
    pa_usec_t retry = kFirstRetry;
    std::deque<WaveHeader*> queue;
    bool recording = false;
    bool closing = false;
};

namespace {

using Service = port::WaveInTag;

void connectToServer(Service* service);

void dropStream(Service* service) {
    if (service->stream != nullptr) {
        pa_stream_set_state_callback(service->stream, nullptr, nullptr);
        pa_stream_set_read_callback(service->stream, nullptr, nullptr);
        pa_stream_disconnect(service->stream);
        pa_stream_unref(service->stream);
        service->stream = nullptr;
    }
}

void dropConnection(Service* service) {
    dropStream(service);
    if (service->context != nullptr) {
        pa_context_set_state_callback(service->context, nullptr, nullptr);
        pa_context_disconnect(service->context);
        pa_context_unref(service->context);
        service->context = nullptr;
    }
}

// Either the wait before an attempt is over, or the attempt took too long.
void onTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* service = static_cast<Service*>(userdata);
    dropConnection(service);
    connectToServer(service);
}

void setTimer(Service* service, pa_usec_t after) {
    timeval when{};
    pa_timeval_add(pa_gettimeofday(&when), after);
    if (service->timer == nullptr) {
        service->timer = service->api->time_new(service->api, &when, onTimer, service);
    } else {
        service->api->time_restart(service->timer, &when);
    }
}

void cancelTimer(Service* service) {
    if (service->timer != nullptr) {
        service->api->time_restart(service->timer, nullptr);
    }
}

// The connection or its stream is lost or cannot be made: it goes, and a
// new connection is tried, after the current back-off. Dropped by the timer,
// never here: libpulse may report a failure from inside the call that made
// the object.
void connectLater(Service* service) {
    setTimer(service, service->retry);
    service->retry = std::min(service->retry * 2, kLongestRetry);
}

void corkTo(Service* service, bool corked) {
    if (service->stream != nullptr && pa_stream_get_state(service->stream) == PA_STREAM_READY) {
        if (pa_operation* operation = pa_stream_cork(service->stream, corked ? 1 : 0, nullptr, nullptr)) {
            pa_operation_unref(operation);
        }
    }
}

// Fills the queued buffers from `bytes` (silence when `data` is null) and
// reports each one that is full, in queue order.
void fill(Service* service, const uint8_t* data, size_t bytes) {
    size_t offset = 0;
    while (offset < bytes && !service->queue.empty()) {
        port::WaveHeader* header = service->queue.front();
        const size_t room = header->dwBufferLength - header->dwBytesRecorded;
        const size_t take = std::min(room, bytes - offset);
        char* into = header->lpData + header->dwBytesRecorded;
        if (data != nullptr) {
            std::memcpy(into, data + offset, take);
        } else {
            std::memset(into, 0, take);
        }
        header->dwBytesRecorded += static_cast<uint32_t>(take);
        offset += take;
        if (header->dwBytesRecorded == header->dwBufferLength) {
            service->queue.pop_front();
            header->dwFlags = (header->dwFlags & ~kHeaderInQueue) | kHeaderDone;
            // Under the loop's lock: a stop cannot hand buffers back ahead of it.
            service->callback(service, WIM_DATA, service->instance, reinterpret_cast<uintptr_t>(header), 0);
        }
    }
}

void onReadable(pa_stream* stream, size_t, void* userdata) {
    auto* service = static_cast<Service*>(userdata);
    for (;;) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
            return;
        }
        // Sound that arrives while not recording is dropped, as a stopped
        // device records nothing; a hole in the stream becomes silence.
        if (service->recording) {
            fill(service, static_cast<const uint8_t*>(data), bytes);
        }
        pa_stream_drop(stream);
    }
}

void onStreamState(pa_stream* stream, void* userdata) {
    auto* service = static_cast<Service*>(userdata);
    switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            service->retry = kFirstRetry;
            corkTo(service, !service->recording);
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            // The source went and the server has none to move the stream to.
            connectLater(service);
            break;
        default:
            break;
    }
}

void openStream(Service* service) {
    dropStream(service);
    const pa_sample_spec format{PA_SAMPLE_S16NE, kRate, 1};
    service->stream = pa_stream_new(service->context, "Lumenwick", &format, nullptr);
    if (service->stream == nullptr) {
        connectLater(service);
        return;
    }
    pa_stream_set_state_callback(service->stream, onStreamState, service);
    pa_stream_set_read_callback(service->stream, onReadable, service);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.fragsize = kFragmentBytes;
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                      (service->recording ? 0 : PA_STREAM_START_CORKED));
    // The default source, followed by the server when the default changes.
    if (pa_stream_connect_record(service->stream, nullptr, &attributes, flags) < 0) {
        connectLater(service);
    }
}

void onContextState(pa_context* context, void* userdata) {
    auto* service = static_cast<Service*>(userdata);
    switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            cancelTimer(service);
            openStream(service);
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            connectLater(service);
            break;
        default:
            break;
    }
}

void connectToServer(Service* service) {
    if (service->closing) {
        return;
    }
    service->context = pa_context_new(service->api, "Lumenwick");
    if (service->context == nullptr) {
        connectLater(service);
        return;
    }
    // The bound first: a failure reported from inside the connect sets the
    // timer to the back-off instead.
    setTimer(service, kAnswerBound);
    pa_context_set_state_callback(service->context, onContextState, service);
    // The session's server, by libpulse's own defaults; never one spawned by
    // us, which would outlive the program.
    if (pa_context_connect(service->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 &&
        pa_context_get_state(service->context) != PA_CONTEXT_FAILED) {
        connectLater(service);
    }
}

void firstConnect(pa_mainloop_api*, void* userdata) { connectToServer(static_cast<Service*>(userdata)); }

// With the loop's thread ended or never started.
void destroy(Service* service) {
    dropConnection(service);
    if (service->timer != nullptr) {
        service->api->time_free(service->timer);
        service->timer = nullptr;
    }
    if (service->loop != nullptr) {
        pa_threaded_mainloop_free(service->loop);
    }
    delete service;
}

// Ends recording and hands every queued buffer back, each reported as done.
void stopAndHandBack(Service& service) {
    std::deque<port::WaveHeader*> returned;
    pa_threaded_mainloop_lock(service.loop);
    service.recording = false;
    corkTo(&service, true);
    returned.swap(service.queue);
    pa_threaded_mainloop_unlock(service.loop);
    for (port::WaveHeader* header : returned) {
        header->dwFlags = (header->dwFlags & ~kHeaderInQueue) | kHeaderDone;
        service.callback(&service, WIM_DATA, service.instance, reinterpret_cast<uintptr_t>(header), 0);
    }
}

}  // namespace

namespace port {

unsigned waveInOpen(WaveIn* device, unsigned deviceId, const WaveFormat* format, WaveInCallback callback,
                    uintptr_t instance, unsigned flags) {
    if (device == nullptr || format == nullptr) {
        return kErrorInvalidParam;
    }
    *device = nullptr;
    if (deviceId != WAVE_MAPPER) {
        return kErrorNoDriver;  // only the default input is offered
    }
    if (format->wFormatTag != WAVE_FORMAT_PCM || format->nChannels != 1 || format->nSamplesPerSec != kRate ||
        format->wBitsPerSample != 16 || format->nBlockAlign != 2) {
        return kErrorBadFormat;
    }
    if ((flags & CALLBACK_FUNCTION) == 0 || callback == nullptr) {
        return kErrorInvalidParam;
    }
    auto* service = new WaveInTag;
    service->callback = callback;
    service->instance = instance;
    service->loop = pa_threaded_mainloop_new();
    if (service->loop == nullptr) {
        destroy(service);
        return kErrorNoDriver;
    }
    service->api = pa_threaded_mainloop_get_api(service->loop);
    pa_threaded_mainloop_set_name(service->loop, "sound-keeper");
    // The open waits for no server: the first connection is the loop's
    // first event, and sound comes whenever a server answers.
    pa_mainloop_api_once(service->api, firstConnect, service);
    if (pa_threaded_mainloop_start(service->loop) < 0) {
        destroy(service);
        return kErrorNoDriver;
    }
    *device = service;
    callback(service, WIM_OPEN, instance, 0, 0);
    return MMSYSERR_NOERROR;
}

unsigned waveInPrepareHeader(WaveIn device, WaveHeader* header, unsigned headerSize) {
    if (device == nullptr) {
        return kErrorInvalidHandle;
    }
    if (header == nullptr || headerSize < sizeof(WaveHeader) || header->lpData == nullptr) {
        return kErrorInvalidParam;
    }
    header->dwFlags |= kHeaderPrepared;
    return MMSYSERR_NOERROR;
}

unsigned waveInAddBuffer(WaveIn device, WaveHeader* header, unsigned headerSize) {
    if (device == nullptr) {
        return kErrorInvalidHandle;
    }
    if (header == nullptr || headerSize < sizeof(WaveHeader) || header->dwBufferLength == 0) {
        return kErrorInvalidParam;
    }
    if ((header->dwFlags & kHeaderPrepared) == 0) {
        return kErrorUnprepared;
    }
    pa_threaded_mainloop_lock(device->loop);
    const bool queued = (header->dwFlags & kHeaderInQueue) != 0;
    if (!queued) {
        header->dwBytesRecorded = 0;
        header->dwFlags = (header->dwFlags & ~kHeaderDone) | kHeaderInQueue;
        device->queue.push_back(header);
    }
    pa_threaded_mainloop_unlock(device->loop);
    return queued ? kErrorStillPlaying : MMSYSERR_NOERROR;
}

// Recording is on from here; while the input is being reopened it begins as
// soon as a stream is back.
unsigned waveInStart(WaveIn device) {
    if (device == nullptr) {
        return kErrorInvalidHandle;
    }
    pa_threaded_mainloop_lock(device->loop);
    device->recording = true;
    corkTo(device, false);
    pa_threaded_mainloop_unlock(device->loop);
    return MMSYSERR_NOERROR;
}

unsigned waveInStop(WaveIn device) {
    if (device == nullptr) {
        return kErrorInvalidHandle;
    }
    stopAndHandBack(*device);
    return MMSYSERR_NOERROR;
}

unsigned waveInReset(WaveIn device) {
    if (device == nullptr) {
        return kErrorInvalidHandle;
    }
    stopAndHandBack(*device);
    return MMSYSERR_NOERROR;
}

unsigned waveInUnprepareHeader(WaveIn device, WaveHeader* header, unsigned headerSize) {
    if (device == nullptr) {
        return kErrorInvalidHandle;
    }
    if (header == nullptr || headerSize < sizeof(WaveHeader)) {
        return kErrorInvalidParam;
    }
    pa_threaded_mainloop_lock(device->loop);
    const bool queued = (header->dwFlags & kHeaderInQueue) != 0;
    if (!queued) {
        header->dwFlags &= ~kHeaderPrepared;
    }
    pa_threaded_mainloop_unlock(device->loop);
    return queued ? kErrorStillPlaying : MMSYSERR_NOERROR;
}

unsigned waveInClose(WaveIn device) {
    if (device == nullptr) {
        return kErrorInvalidHandle;
    }
    pa_threaded_mainloop_lock(device->loop);
    if (!device->queue.empty()) {
        pa_threaded_mainloop_unlock(device->loop);
        return kErrorStillPlaying;
    }
    device->recording = false;
    device->closing = true;
    dropConnection(device);
    pa_threaded_mainloop_unlock(device->loop);
    // Ends and joins the loop's thread, which waits on nothing but its own
    // sockets: no report can follow the close notice.
    pa_threaded_mainloop_stop(device->loop);
    device->callback(device, WIM_CLOSE, device->instance, 0, 0);
    destroy(device);
    return MMSYSERR_NOERROR;
}

}  // namespace port
