// Sound input over winmm's wave-in service with a function callback.
#include "platform/win32/win32_backend.h"

#include <mmsystem.h>

#include <atomic>
#include <cstddef>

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

// The core's callback, called from winmm's thread through a procedure of
// the system's own calling convention. The program opens one device.
std::atomic<port::WaveInCallback> coreCallback{nullptr};

// Runs on winmm's thread, where calling wave functions can deadlock; that limit binds the core's
// callback too. The pointer is loaded once, so the test and the call see the same value.
void CALLBACK waveInProcedure(HWAVEIN device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                              DWORD_PTR param2) {
    const port::WaveInCallback callback = coreCallback.load();
    if (callback != nullptr) {
        callback(reinterpret_cast<port::WaveIn>(device), message, instance, param1, param2);
    }
}

HWAVEIN toHwavein(port::WaveIn device) { return reinterpret_cast<HWAVEIN>(device); }
WAVEHDR* toWavehdr(port::WaveHeader* header) { return reinterpret_cast<WAVEHDR*>(header); }

}  // namespace

namespace port {

// `device` and `format` must not be null. `flags` must include CALLBACK_FUNCTION, since the
// address handed over is a procedure's. Returns 0 on success.
unsigned waveInOpen(WaveIn* device, unsigned deviceId, const WaveFormat* format, WaveInCallback callback,
                    uintptr_t instance, unsigned flags) {
    // Copied field by field, because only WaveHeader is asserted to match the system's layout.
    WAVEFORMATEX waveFormat{};
    waveFormat.wFormatTag = format->wFormatTag;
    waveFormat.nChannels = format->nChannels;
    waveFormat.nSamplesPerSec = format->nSamplesPerSec;
    waveFormat.nAvgBytesPerSec = format->nAvgBytesPerSec;
    waveFormat.nBlockAlign = format->nBlockAlign;
    waveFormat.wBitsPerSample = format->wBitsPerSample;
    waveFormat.cbSize = format->cbSize;
    // Stored before the open, since WIM_OPEN can arrive before the call returns.
    coreCallback.store(callback);
    HWAVEIN handle = nullptr;
    const MMRESULT result = ::waveInOpen(&handle, deviceId, &waveFormat,
                                         reinterpret_cast<DWORD_PTR>(&waveInProcedure), instance, flags);
    *device = result == MMSYSERR_NOERROR ? reinterpret_cast<WaveIn>(handle) : nullptr;
    return result;
}

// Needs lpData, dwBufferLength and dwFlags set beforehand, and must succeed before the header is
// queued.
unsigned waveInPrepareHeader(WaveIn device, WaveHeader* header, unsigned headerSize) {
    return ::waveInPrepareHeader(toHwavein(device), toWavehdr(header), headerSize);
}

// From here until the buffer comes back, header and data must stay in place and untouched.
unsigned waveInAddBuffer(WaveIn device, WaveHeader* header, unsigned headerSize) {
    return ::waveInAddBuffer(toHwavein(device), toWavehdr(header), headerSize);
}

unsigned waveInStart(WaveIn device) { return ::waveInStart(toHwavein(device)); }

unsigned waveInStop(WaveIn device) { return ::waveInStop(toHwavein(device)); }

unsigned waveInReset(WaveIn device) { return ::waveInReset(toHwavein(device)); }

// Fails while the buffer is still queued, so it belongs after the buffer's return and before its
// memory is freed.
unsigned waveInUnprepareHeader(WaveIn device, WaveHeader* header, unsigned headerSize) {
    return ::waveInUnprepareHeader(toHwavein(device), toWavehdr(header), headerSize);
}

// Fails while buffers are queued, so waveInReset comes first. coreCallback stays set until the
// next open replaces it.
unsigned waveInClose(WaveIn device) { return ::waveInClose(toHwavein(device)); }

}  // namespace port
