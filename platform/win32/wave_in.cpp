// Sound input over winmm's wave-in service with a function callback, kept
// alive across a device that goes and comes back.
//
// The handle the core holds is the service's own, not winmm's: the default
// input (WAVE_MAPPER) behind it may be closed and opened again. The
// service's keeper thread watches for blocks that stop coming back while
// recording (a sound server that died, a microphone pulled) and then closes
// the device and reopens the default input, backing off up to once a
// second; it does the same while there is no input at all, from the start
// on. The buffers the core queued stay queued across that, in order, and
// are handed to the new device; each is reported once, when a device
// filled it, or handed back by a stop or reset.
//
// Locks: `queueLock` guards the queue and is taken by winmm's callback
// thread, never held across a winmm call; `deviceLock` is held by whoever
// calls winmm on the device (the core's thread, the keeper), so that their
// calls reach the device in the order made. Opening a device, which can
// take a while, runs outside both.
#include "platform/win32/win32_backend.h"

#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

// The core's header is handed to winmm as it is, so it must be WAVEHDR
// byte for byte.
static_assert(sizeof(port::WaveHeader) == sizeof(WAVEHDR));
// Equal size alone would miss two swapped fields of the same width, such as dwFlags and dwLoops.
static_assert(offsetof(port::WaveHeader, lpData) == offsetof(WAVEHDR, lpData));
static_assert(offsetof(port::WaveHeader, dwBufferLength) == offsetof(WAVEHDR, dwBufferLength));
static_assert(offsetof(port::WaveHeader, dwBytesRecorded) == offsetof(WAVEHDR, dwBytesRecorded));
static_assert(offsetof(port::WaveHeader, dwUser) == offsetof(WAVEHDR, dwUser));
static_assert(offsetof(port::WaveHeader, dwFlags) == offsetof(WAVEHDR, dwFlags));
static_assert(offsetof(port::WaveHeader, dwLoops) == offsetof(WAVEHDR, dwLoops));
static_assert(offsetof(port::WaveHeader, lpNext) == offsetof(WAVEHDR, lpNext));
static_assert(offsetof(port::WaveHeader, reserved) == offsetof(WAVEHDR, reserved));

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// How often the keeper looks at the device.
constexpr Milliseconds kWatchInterval{200};
// Blocks come every 46 ms; Wine's first one after a start can take 2 s.
// Longer than this without one while buffers wait, and the device is lost.
constexpr Milliseconds kSilenceBound{3000};
// Reopening starts soon after a loss and backs off to one attempt a second.
constexpr Milliseconds kFirstRetry{100};
constexpr Milliseconds kLongestRetry{1000};

WAVEHDR* toWavehdr(port::WaveHeader* header) { return reinterpret_cast<WAVEHDR*>(header); }

}  // namespace

struct port::WaveInTag {
    WaveInCallback callback = nullptr;
    uintptr_t instance = 0;
    WAVEFORMATEX format{};

    std::mutex queueLock;
    std::deque<WaveHeader*> queue;  // added, not yet reported, in order
    HWAVEIN device = nullptr;       // the device whose reports count; null while there is none
    std::atomic<Clock::rep> lastBlock{0};

    std::mutex deviceLock;
    std::condition_variable_any wake;
    bool recording = false;  // started and not stopped
    bool closing = false;
    std::thread keeper;
};

namespace {

void markBlock(port::WaveInTag* service) { service->lastBlock.store(Clock::now().time_since_epoch().count()); }

// winmm's callback: a filled buffer of the current device is taken off the
// queue and reported; reports of a device being let go are dropped, its
// buffers staying queued for the next one.
void CALLBACK waveInProcedure(HWAVEIN device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    auto* service = reinterpret_cast<port::WaveInTag*>(instance);
    if (message != WIM_DATA || service == nullptr) {
        return;
    }
    auto* header = reinterpret_cast<port::WaveHeader*>(param1);
    {
        std::lock_guard<std::mutex> hold(service->queueLock);
        if (device != service->device) {
            return;
        }
        const auto found = std::find(service->queue.begin(), service->queue.end(), header);
        if (found == service->queue.end()) {
            return;
        }
        service->queue.erase(found);
    }
    markBlock(service);
    service->callback(service, WIM_DATA, service->instance, reinterpret_cast<uintptr_t>(header), 0);
}

HWAVEIN openDefaultInput(port::WaveInTag* service) {
    HWAVEIN handle = nullptr;
    WAVEFORMATEX format = service->format;
    const MMRESULT result = ::waveInOpen(&handle, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&waveInProcedure),
                                         reinterpret_cast<DWORD_PTR>(service), CALLBACK_FUNCTION);
    return result == MMSYSERR_NOERROR ? handle : nullptr;
}

// With deviceLock held: the device let go; its buffers stay queued.
void letGo(port::WaveInTag* service) {
    HWAVEIN old = nullptr;
    {
        std::lock_guard<std::mutex> hold(service->queueLock);
        old = service->device;
        service->device = nullptr;
    }
    if (old == nullptr) {
        return;
    }
    ::waveInStop(old);
    ::waveInReset(old);
    std::deque<port::WaveHeader*> queued;
    {
        std::lock_guard<std::mutex> hold(service->queueLock);
        queued = service->queue;
    }
    for (port::WaveHeader* header : queued) {
        ::waveInUnprepareHeader(old, toWavehdr(header), sizeof(WAVEHDR));
    }
    ::waveInClose(old);
}

// With deviceLock held: a freshly opened device takes the queued buffers, in
// order, from their start, and records if the core asked for it.
void takeOver(port::WaveInTag* service, HWAVEIN fresh) {
    std::deque<port::WaveHeader*> queued;
    {
        std::lock_guard<std::mutex> hold(service->queueLock);
        queued = service->queue;
    }
    for (port::WaveHeader* header : queued) {
        header->dwBytesRecorded = 0;
        header->dwFlags = 0;
        ::waveInPrepareHeader(fresh, toWavehdr(header), sizeof(WAVEHDR));
        ::waveInAddBuffer(fresh, toWavehdr(header), sizeof(WAVEHDR));
    }
    {
        std::lock_guard<std::mutex> hold(service->queueLock);
        service->device = fresh;
    }
    markBlock(service);
    if (service->recording) {
        ::waveInStart(fresh);
    }
}

bool silentTooLong(port::WaveInTag* service) {
    const Clock::time_point last{Clock::duration{service->lastBlock.load()}};
    std::lock_guard<std::mutex> hold(service->queueLock);
    return service->device != nullptr && !service->queue.empty() && Clock::now() - last > kSilenceBound;
}

void keepDevice(port::WaveInTag* service) {
    Milliseconds retry = kFirstRetry;
    std::unique_lock<std::mutex> device(service->deviceLock);
    while (!service->closing) {
        service->wake.wait_for(device, kWatchInterval);
        if (service->closing) {
            break;
        }
        if (service->recording && silentTooLong(service)) {
            letGo(service);
            retry = kFirstRetry;
        }
        bool absent = false;
        {
            std::lock_guard<std::mutex> hold(service->queueLock);
            absent = service->device == nullptr;
        }
        if (!absent) {
            continue;
        }
        // Opened without the lock, so that the core's calls (a stop, a
        // close) never wait for it.
        device.unlock();
        HWAVEIN fresh = openDefaultInput(service);
        device.lock();
        if (fresh != nullptr && !service->closing) {
            takeOver(service, fresh);
            retry = kFirstRetry;
            continue;
        }
        if (fresh != nullptr) {
            ::waveInClose(fresh);
            break;
        }
        service->wake.wait_for(device, retry, [service] { return service->closing; });
        retry = std::min(retry * 2, kLongestRetry);
    }
}

HWAVEIN currentDevice(port::WaveInTag* service) {
    std::lock_guard<std::mutex> hold(service->queueLock);
    return service->device;
}

}  // namespace

namespace port {

// Succeeds also while there is no input: the keeper opens one once it
// appears, and until then nothing is recorded, as without sound input.
unsigned waveInOpen(WaveIn* device, unsigned deviceId, const WaveFormat* format, WaveInCallback callback,
                    uintptr_t instance, unsigned flags) {
    if (device == nullptr || format == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    *device = nullptr;
    if (deviceId != WAVE_MAPPER || (flags & CALLBACK_FUNCTION) == 0 || callback == nullptr) {
        return MMSYSERR_INVALPARAM;  // the program asks only for this
    }
    auto* service = new WaveInTag;
    service->callback = callback;
    service->instance = instance;
    service->format.wFormatTag = format->wFormatTag;
    service->format.nChannels = format->nChannels;
    service->format.nSamplesPerSec = format->nSamplesPerSec;
    service->format.nAvgBytesPerSec = format->nAvgBytesPerSec;
    service->format.nBlockAlign = format->nBlockAlign;
    service->format.wBitsPerSample = format->wBitsPerSample;
    service->format.cbSize = format->cbSize;
    service->device = openDefaultInput(service);
    markBlock(service);
    try {
        service->keeper = std::thread(keepDevice, service);
    } catch (const std::system_error&) {
        if (service->device != nullptr) {
            ::waveInClose(service->device);
        }
        delete service;
        return MMSYSERR_NOMEM;
    }
    *device = service;
    return MMSYSERR_NOERROR;
}

unsigned waveInPrepareHeader(WaveIn device, WaveHeader* header, unsigned headerSize) {
    if (device == nullptr || header == nullptr || headerSize < sizeof(WAVEHDR)) {
        return MMSYSERR_INVALPARAM;
    }
    std::lock_guard<std::mutex> hold(device->deviceLock);
    if (HWAVEIN current = currentDevice(device)) {
        return ::waveInPrepareHeader(current, toWavehdr(header), headerSize);
    }
    header->dwFlags |= WHDR_PREPARED;  // prepared on the device to come
    return MMSYSERR_NOERROR;
}

unsigned waveInAddBuffer(WaveIn device, WaveHeader* header, unsigned headerSize) {
    if (device == nullptr || header == nullptr || headerSize < sizeof(WAVEHDR)) {
        return MMSYSERR_INVALPARAM;
    }
    std::lock_guard<std::mutex> hold(device->deviceLock);
    HWAVEIN current = currentDevice(device);
    {
        std::lock_guard<std::mutex> queue(device->queueLock);
        if (std::find(device->queue.begin(), device->queue.end(), header) != device->queue.end()) {
            return WAVERR_STILLPLAYING;
        }
        device->queue.push_back(header);
    }
    if (current == nullptr) {
        header->dwBytesRecorded = 0;
        return MMSYSERR_NOERROR;
    }
    const MMRESULT result = ::waveInAddBuffer(current, toWavehdr(header), headerSize);
    if (result != MMSYSERR_NOERROR) {
        std::lock_guard<std::mutex> queue(device->queueLock);
        device->queue.erase(std::remove(device->queue.begin(), device->queue.end(), header), device->queue.end());
    }
    return result;
}

unsigned waveInStart(WaveIn device) {
    if (device == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    std::lock_guard<std::mutex> hold(device->deviceLock);
    device->recording = true;
    markBlock(device);
    HWAVEIN current = currentDevice(device);
    return current != nullptr ? ::waveInStart(current) : MMSYSERR_NOERROR;
}

unsigned waveInStop(WaveIn device) {
    if (device == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    std::lock_guard<std::mutex> hold(device->deviceLock);
    device->recording = false;
    HWAVEIN current = currentDevice(device);
    return current != nullptr ? ::waveInStop(current) : MMSYSERR_NOERROR;
}

// Every queued buffer is handed back: by the device, or, with none, here.
unsigned waveInReset(WaveIn device) {
    if (device == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    std::lock_guard<std::mutex> hold(device->deviceLock);
    device->recording = false;
    MMRESULT result = MMSYSERR_NOERROR;
    if (HWAVEIN current = currentDevice(device)) {
        result = ::waveInReset(current);
    }
    std::deque<WaveHeader*> left;
    {
        std::lock_guard<std::mutex> queue(device->queueLock);
        left.swap(device->queue);
    }
    for (WaveHeader* header : left) {
        header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        device->callback(device, WIM_DATA, device->instance, reinterpret_cast<uintptr_t>(header), 0);
    }
    return result;
}

unsigned waveInUnprepareHeader(WaveIn device, WaveHeader* header, unsigned headerSize) {
    if (device == nullptr || header == nullptr || headerSize < sizeof(WAVEHDR)) {
        return MMSYSERR_INVALPARAM;
    }
    std::lock_guard<std::mutex> hold(device->deviceLock);
    if (HWAVEIN current = currentDevice(device)) {
        return ::waveInUnprepareHeader(current, toWavehdr(header), headerSize);
    }
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

unsigned waveInClose(WaveIn device) {
    if (device == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    {
        std::lock_guard<std::mutex> hold(device->deviceLock);
        device->closing = true;
        device->recording = false;
    }
    device->wake.notify_all();
    device->keeper.join();
    MMRESULT result = MMSYSERR_NOERROR;
    if (HWAVEIN current = currentDevice(device)) {
        result = ::waveInClose(current);
    }
    delete device;
    return result;
}

}  // namespace port
