// The wave-in service over SDL's capture of the default input: caller-owned
// buffers filled in the order queued, a WIM_DATA report per full buffer from
// SDL's capture thread, and stop or reset handing every queued buffer back.
//
// The capture device can go away under us: the sound server restarts, or
// every source is removed. SDL then marks the device stopped; the service's
// own thread closes it and keeps reopening the default input, backing off up
// to once a second, while the queued buffers stay queued, to be filled on in
// order once a device is back. Opening and closing run only on that thread:
// against a sound server that is starting or held still either can block. An
// SDL open waits 30 s for a server that takes the connection and never
// answers, so before reopening through PulseAudio (or PipeWire's pulse
// server) the keeper first asks the server itself whether it answers, a wait
// of its own that is bounded and given up at once when the service closes.
// A stream that merely stops delivering (a suspended source, a server held
// still) is left alone: SDL cannot close it before it delivers again, and
// then it simply goes on.
#include <SDL.h>
#include <pthread.h>
#include <pulse/context.h>
#include <pulse/mainloop.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <string_view>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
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

constexpr int kRate = 22050;
constexpr Uint16 kChunkSamples = 1024;

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// How often the keeper looks at the device while it is there.
constexpr Milliseconds kWatchInterval{200};
// Reopening starts soon after a loss and backs off to one attempt a second.
constexpr Milliseconds kFirstRetry{100};
constexpr Milliseconds kLongestRetry{1000};
// How long a reopening waits for the sound server to answer before it tries
// again later, and how often meanwhile it looks whether the service closes.
constexpr Milliseconds kAnswerBound{3000};
constexpr int kAnswerSliceMicroseconds = 50000;

}  // namespace

struct port::WaveInTag {
    WaveInCallback callback = nullptr;
    uintptr_t instance = 0;
    std::mutex lock;  // the queue, between the capture thread and the caller
    std::deque<WaveHeader*> queue;

    // The current device and what is asked of it, between the caller and the
    // keeper. SDL's capture thread never takes it, so SDL calls that wait for
    // a callback to finish may be made while holding it.
    std::mutex deviceLock;
    std::condition_variable wake;
    std::atomic<SDL_AudioDeviceID> device{0};  // 0 while reopening
    bool recording = false;
    std::atomic<bool> closing{false};  // set under the lock, read without it too
    std::thread keeper;
};

namespace {

// Runs on SDL's capture thread, only for the current device: a device is
// paused before it stops being current, and a new one unpaused only after.
void captureArrived(void* userdata, Uint8* stream, int length) {
    auto* service = static_cast<port::WaveInTag*>(userdata);
    // After a disconnect SDL may still hand over a chunk of silence.
    if (SDL_GetAudioDeviceStatus(service->device.load()) != SDL_AUDIO_PLAYING) {
        return;
    }
    std::vector<port::WaveHeader*> completed;
    {
        std::lock_guard<std::mutex> hold(service->lock);
        size_t offset = 0;
        const auto total = static_cast<size_t>(std::max(length, 0));
        while (offset < total && !service->queue.empty()) {
            port::WaveHeader* header = service->queue.front();
            const size_t room = header->dwBufferLength - header->dwBytesRecorded;
            const size_t take = std::min(room, total - offset);
            std::memcpy(header->lpData + header->dwBytesRecorded, stream + offset, take);
            header->dwBytesRecorded += static_cast<uint32_t>(take);
            offset += take;
            if (header->dwBytesRecorded == header->dwBufferLength) {
                service->queue.pop_front();
                header->dwFlags = (header->dwFlags & ~kHeaderInQueue) | kHeaderDone;
                completed.push_back(header);
            }
        }
    }
    // Still under SDL's device lock: a stop, which pauses the device first,
    // cannot hand buffers back ahead of these.
    for (port::WaveHeader* header : completed) {
        service->callback(service, WIM_DATA, service->instance, reinterpret_cast<uintptr_t>(header), 0);
    }
}

// The default input, opened paused; 0 when there is none.
SDL_AudioDeviceID openDefaultInput(port::WaveInTag* service) {
    SDL_AudioSpec wanted{};
    wanted.freq = kRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = kChunkSamples;
    wanted.callback = captureArrived;
    wanted.userdata = service;
    SDL_AudioSpec obtained{};
    // No changes allowed: SDL converts whatever the server gives.
    return SDL_OpenAudioDevice(nullptr, 1, &wanted, &obtained, 0);
}

// Whether the PulseAudio server answers a connection now; false once
// `closing` is set or after kAnswerBound.
bool pulseServerAnswers(const std::atomic<bool>& closing) {
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr) {
        return false;
    }
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Lumenwick");
    bool ready = false;
    // The same server SDL would reach: libpulse's own defaults.
    if (context != nullptr && pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0) {
        const auto deadline = Clock::now() + kAnswerBound;
        while (!closing.load() && Clock::now() < deadline) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_prepare(loop, kAnswerSliceMicroseconds) < 0 ||
                pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
                break;
            }
        }
        pa_context_disconnect(context);
    }
    if (context != nullptr) {
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return ready;
}

// The keeper: watches the device, replaces a lost one, and closes the last
// one when the service closes.
void keepDevice(port::WaveInTag* service) {
    const char* driver = SDL_GetCurrentAudioDriver();
    const bool throughPulse = driver != nullptr && std::string_view(driver) == "pulseaudio";
    std::unique_lock<std::mutex> hold(service->deviceLock);
    Milliseconds retry = kFirstRetry;
    auto closing = [service] { return service->closing.load(); };
    while (!service->closing) {
        if (service->device.load() != 0) {
            if (service->wake.wait_for(hold, kWatchInterval, closing)) {
                break;
            }
            // Stopped is how SDL reports a lost stream or server.
            if (SDL_GetAudioDeviceStatus(service->device.load()) != SDL_AUDIO_STOPPED) {
                continue;
            }
            const SDL_AudioDeviceID dead = service->device.load();
            SDL_PauseAudioDevice(dead, 1);  // no callback of it runs after this
            service->device.store(0);
            hold.unlock();
            SDL_CloseAudioDevice(dead);
            hold.lock();
            retry = kFirstRetry;
            continue;
        }
        if (service->wake.wait_for(hold, retry, closing)) {
            break;
        }
        hold.unlock();
        const bool answers = !throughPulse || pulseServerAnswers(service->closing);
        const SDL_AudioDeviceID fresh = answers && !service->closing.load() ? openDefaultInput(service) : 0;
        hold.lock();
        if (fresh == 0) {
            retry = std::min(retry * 2, kLongestRetry);
            continue;
        }
        service->device.store(fresh);
        if (service->recording && !service->closing) {
            SDL_PauseAudioDevice(fresh, 0);
        }
    }
    const SDL_AudioDeviceID last = service->device.exchange(0);
    hold.unlock();
    if (last != 0) {
        // Joins SDL's capture thread, so no callback can follow.
        SDL_CloseAudioDevice(last);
    }
}

// Ends recording and hands every queued buffer back, each reported as done.
void stopAndHandBack(port::WaveInTag& service) {
    std::deque<port::WaveHeader*> returned;
    {
        std::lock_guard<std::mutex> device(service.deviceLock);
        service.recording = false;
        if (service.device.load() != 0) {
            // Waits for a callback in progress, whose reports come first.
            SDL_PauseAudioDevice(service.device.load(), 1);
        }
        std::lock_guard<std::mutex> hold(service.lock);
        returned.swap(service.queue);
    }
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
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return kErrorNoDriver;
    }
    auto* service = new WaveInTag;
    service->callback = callback;
    service->instance = instance;
    // The first open is the caller's answer: no input now, no service.
    service->device.store(openDefaultInput(service));
    if (service->device.load() == 0) {
        delete service;
        return kErrorNoDriver;
    }
    try {
        service->keeper = std::thread(keepDevice, service);
        // Named here, not by itself, so that it bears its name from the start.
        pthread_setname_np(service->keeper.native_handle(), "sound-keeper");
    } catch (const std::system_error&) {
        SDL_CloseAudioDevice(service->device.load());
        delete service;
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
    std::lock_guard<std::mutex> hold(device->lock);
    if ((header->dwFlags & kHeaderInQueue) != 0) {
        return kErrorStillPlaying;
    }
    header->dwBytesRecorded = 0;
    header->dwFlags = (header->dwFlags & ~kHeaderDone) | kHeaderInQueue;
    device->queue.push_back(header);
    return MMSYSERR_NOERROR;
}

// Recording is on from here; while the input is being reopened it begins as
// soon as a device is back.
unsigned waveInStart(WaveIn device) {
    if (device == nullptr) {
        return kErrorInvalidHandle;
    }
    std::lock_guard<std::mutex> hold(device->deviceLock);
    device->recording = true;
    if (device->device.load() != 0) {
        SDL_PauseAudioDevice(device->device.load(), 0);
    }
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
    if ((header->dwFlags & kHeaderInQueue) != 0) {
        return kErrorStillPlaying;
    }
    header->dwFlags &= ~kHeaderPrepared;
    return MMSYSERR_NOERROR;
}

unsigned waveInClose(WaveIn device) {
    if (device == nullptr) {
        return kErrorInvalidHandle;
    }
    {
        std::lock_guard<std::mutex> hold(device->lock);
        if (!device->queue.empty()) {
            return kErrorStillPlaying;
        }
    }
    {
        std::lock_guard<std::mutex> hold(device->deviceLock);
        device->closing.store(true);
    }
    device->wake.notify_all();
    // The keeper closes the device last, joining SDL's capture thread, so no
    // callback can follow the close notice. Its wait for a server to answer
    // ends at once; an SDL open follows only a server that just answered.
    device->keeper.join();
    device->callback(device, WIM_CLOSE, device->instance, 0, 0);
    delete device;
    return MMSYSERR_NOERROR;
}

}  // namespace port
