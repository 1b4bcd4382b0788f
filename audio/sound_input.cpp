#include "audio/sound_input.h"

#include <cstring>
#include <new>

#include "audio/spectrum_bars.h"

namespace {

constexpr unsigned kHeaderSize = sizeof(port::WaveHeader);
constexpr size_t kRecordBytes = sizeof(port::WaveHeader) + kSoundBufferBytes;

// Prepares a completed header again and queues it; 0 when both calls succeeded.
int requeue(AudioInput& input, port::WaveHeader* header) {
    if (port::waveInPrepareHeader(input.device, header, kHeaderSize) != MMSYSERR_NOERROR) return -1;
    if (port::waveInAddBuffer(input.device, header, kHeaderSize) != MMSYSERR_NOERROR) return -1;
    return 0;
}

}  // namespace

void soundInputCallback(port::WaveIn, unsigned message, uintptr_t instance, uintptr_t param1, uintptr_t) {
    if (message != WIM_DATA) return;
    port::postMessage(reinterpret_cast<port::Window>(instance), WM_AUDIOBLOCK, 0,
                      static_cast<intptr_t>(param1));
}

int sampleHistoryAllocate(int16_t*& history) {
    // Freeing first lets a repeated call replace the old array, so the pointer must be null or
    // come from an earlier call.
    sampleHistoryFree(history);
    history = new (std::nothrow) int16_t[kHistorySamples]();
    return history != nullptr ? 0 : -1;
}

void sampleHistoryFree(int16_t*& history) {
    delete[] history;
    history = nullptr;
}

namespace sound {

void reset(AudioInput& input) {
    delete[] input.block;
    input = AudioInput{};
}

int open(AudioInput& input, port::Window window) {
    input.device = nullptr;
    port::WaveFormat format;
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 22050;
    format.nAvgBytesPerSec = 44100;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    const unsigned result = port::waveInOpen(&input.device, WAVE_MAPPER, &format, soundInputCallback,
                                             reinterpret_cast<uintptr_t>(window), CALLBACK_FUNCTION);
    input.open = result == MMSYSERR_NOERROR ? 1 : 0;
    // A failed open may have written anything into the handle; it is not ours.
    if (input.open == 0) input.device = nullptr;
    return input.open;
}

void start(AudioInput& input) {
    if (input.device == nullptr) return;
    input.block = new (std::nothrow) uint8_t[kSoundBuffers * kRecordBytes]();
    if (input.block == nullptr) {
        port::waveInClose(input.device);
        input.device = nullptr;
        input.open = 0;
        return;
    }
    for (int i = 0; i < kSoundBuffers; ++i) {
        uint8_t* record = input.block + static_cast<size_t>(i) * kRecordBytes;
        auto* header = new (record) port::WaveHeader{};
        header->lpData = reinterpret_cast<char*>(record + sizeof(port::WaveHeader));
        header->dwBufferLength = kSoundBufferBytes;
        input.slots[i] = header;
    }
    bool failed = false;
    for (port::WaveHeader* header : input.slots) {
        if (requeue(input, header) != 0) failed = true;
    }
    if (failed || port::waveInStart(input.device) != MMSYSERR_NOERROR) stop(input);
}

int onBlock(AudioInput& input, const Analysis& analysis, port::Window window, port::WaveHeader* header) {
    int16_t* history = analysis.history;
    int moved = 0;
    // Messages for buffers handed back by a stop, or arriving after shutdown,
    // may carry freed headers: they only ask for a repaint.
    if (history != nullptr && input.open != 0 && input.block != nullptr && header != nullptr) {
        int completed = 0;
        while (completed < kSoundBuffers && input.slots[completed]->lpData != header->lpData) ++completed;

        auto* bytes = reinterpret_cast<uint8_t*>(history);
        for (int k = 0; k < kSoundBuffers; ++k) {
            const port::WaveHeader* slot = input.slots[(completed + 1 + k) % kSoundBuffers];
            std::memcpy(bytes + static_cast<size_t>(k) * kSoundBufferBytes, slot->lpData, kSoundBufferBytes);
        }

        if (requeue(input, header) != 0) stop(input);
        // Even after that stop: the history is still there.
        moved = spectrumUpdate(analysis.bars, history, analysis.mask);

        // Blocks that piled up meanwhile are only handed back, so one
        // dispatched message costs at most one analysis.
        port::Message pending;
        while (port::peekMessage(pending, window, WM_AUDIOBLOCK, WM_AUDIOBLOCK, PM_REMOVE) != 0) {
            if (input.open == 0) break;
            if (requeue(input, reinterpret_cast<port::WaveHeader*>(pending.lParam)) != 0) {
                stop(input);
                break;
            }
        }
    }
    port::invalidateWindow(window);
    return moved;
}

void stop(AudioInput& input) {
    if (input.device != nullptr) {
        port::waveInStop(input.device);
        port::waveInReset(input.device);
        for (port::WaveHeader* header : input.slots) {
            if (header != nullptr) port::waveInUnprepareHeader(input.device, header, kHeaderSize);
        }
        port::waveInClose(input.device);
        input.device = nullptr;
    }
    delete[] input.block;
    input.block = nullptr;
    input.open = 0;
    for (port::WaveHeader*& slot : input.slots) slot = nullptr;
}

}  // namespace sound
