// The wave-in service over SDL's capture of the default input: caller-owned
// buffers filled in the order queued, a WIM_DATA report per full buffer from
// SDL's capture thread, and stop or reset handing every queued buffer back.
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/port.h"

namespace {

// The service's own result codes, as winmm numbers them.
constexpr unsigned kErrorGeneric = 1;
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

}  // namespace

struct port::WaveInTag {
    SDL_AudioDeviceID device = 0;
    WaveInCallback callback = nullptr;
    uintptr_t instance = 0;
    std::mutex lock;  // the queue, between the capture thread and the caller
    std::deque<WaveHeader*> queue;
};

namespace {

// Runs on SDL's capture thread.
void captureArrived(void* userdata, Uint8* stream, int length) {
    auto* service = static_cast<port::WaveInTag*>(userdata);
    // A device that went away keeps delivering silence; the buffers then stay
    // as they were last filled.
    if (SDL_GetAudioDeviceStatus(service->device) != SDL_AUDIO_PLAYING) {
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
    for (port::WaveHeader* header : completed) {
        service->callback(service, WIM_DATA, service->instance, reinterpret_cast<uintptr_t>(header), 0);
    }
}

// Every queued buffer back to the caller, each reported as done.
void handBackAll(port::WaveInTag& service) {
    SDL_LockAudioDevice(service.device);
    std::deque<port::WaveHeader*> returned;
    {
        std::lock_guard<std::mutex> hold(service.lock);
        returned.swap(service.queue);
    }
    SDL_UnlockAudioDevice(service.device);
    for (port::WaveHeader* header : returned) {
        header->dwFlags = (header->dwFlags & ~kHeaderInQueue) | kHeaderDone;
        if (service.callback != nullptr) {
            service.callback(&service, WIM_DATA, service.instance, reinterpret_cast<uintptr_t>(header), 0);
        }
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
    SDL_AudioSpec wanted{};
    wanted.freq = kRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = kChunkSamples;
    wanted.callback = captureArrived;
    wanted.userdata = service;
    SDL_AudioSpec obtained{};
    // No changes allowed: SDL converts whatever the server gives.
    service->device = SDL_OpenAudioDevice(nullptr, 1, &wanted, &obtained, 0);
    if (service->device == 0) {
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

unsigned waveInStart(WaveIn device) {
    if (device == nullptr) {
        return kErrorInvalidHandle;
    }
    SDL_PauseAudioDevice(device->device, 0);
    return SDL_GetAudioDeviceStatus(device->device) == SDL_AUDIO_PLAYING ? MMSYSERR_NOERROR : kErrorGeneric;
}

unsigned waveInStop(WaveIn device) {
    if (device == nullptr) {
        return kErrorInvalidHandle;
    }
    SDL_PauseAudioDevice(device->device, 1);
    handBackAll(*device);
    return MMSYSERR_NOERROR;
}

unsigned waveInReset(WaveIn device) {
    if (device == nullptr) {
        return kErrorInvalidHandle;
    }
    SDL_PauseAudioDevice(device->device, 1);
    handBackAll(*device);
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
    // Joins the capture thread, so no callback can follow the close notice.
    SDL_CloseAudioDevice(device->device);
    device->callback(device, WIM_CLOSE, device->instance, 0, 0);
    delete device;
    return MMSYSERR_NOERROR;
}

}  // namespace port
