#include "audio/sound_input.h"

#include <cstring>
#include <new>

#include "audio/spectrum_bars.h"

AudioInput audioInput;
int16_t* sampleHistory = nullptr;

namespace {

constexpr unsigned kHeaderSize = sizeof(port::WaveHeader);
constexpr size_t kRecordBytes = sizeof(port::WaveHeader) + kSoundBufferBytes;

// Prepares a completed header again and queues it; 0 when both calls succeeded.
int requeue(port::WaveHeader* header) {
    if (port::waveInPrepareHeader(audioInput.device, header, kHeaderSize) != MMSYSERR_NOERROR) return -1;
    if (port::waveInAddBuffer(audioInput.device, header, kHeaderSize) != MMSYSERR_NOERROR) return -1;
    return 0;
}

}  // namespace

int sampleHistoryAllocate() {
    sampleHistoryFree();
    sampleHistory = new (std::nothrow) int16_t[kHistorySamples]();
    return sampleHistory != nullptr ? 0 : -1;
}

void sampleHistoryFree() {
    delete[] sampleHistory;
    sampleHistory = nullptr;
}

void soundInputReset() {
    delete[] audioInput.block;
    audioInput = AudioInput{};
}

int soundInputOpen(port::Window window) {
    audioInput.device = nullptr;
    port::WaveFormat format;
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 22050;
    format.nAvgBytesPerSec = 44100;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    const unsigned result = port::waveInOpen(&audioInput.device, WAVE_MAPPER, &format, soundInputCallback,
                                             reinterpret_cast<uintptr_t>(window), CALLBACK_FUNCTION);
    audioInput.open = result == MMSYSERR_NOERROR ? 1 : 0;
    // A failed open may have written anything into the handle; it is not ours.
    if (audioInput.open == 0) audioInput.device = nullptr;
    return audioInput.open;
}

void soundInputStart() {
    if (audioInput.device == nullptr) return;
    audioInput.block = new (std::nothrow) uint8_t[kSoundBuffers * kRecordBytes]();
    if (audioInput.block == nullptr) {
        port::waveInClose(audioInput.device);
        audioInput.device = nullptr;
        audioInput.open = 0;
        return;
    }
    for (int i = 0; i < kSoundBuffers; ++i) {
        uint8_t* record = audioInput.block + static_cast<size_t>(i) * kRecordBytes;
        auto* header = new (record) port::WaveHeader{};
        header->lpData = reinterpret_cast<char*>(record + sizeof(port::WaveHeader));
        header->dwBufferLength = kSoundBufferBytes;
        audioInput.slots[i] = header;
    }
    bool failed = false;
    for (port::WaveHeader* header : audioInput.slots) {
        if (requeue(header) != 0) failed = true;
    }
    if (failed || port::waveInStart(audioInput.device) != MMSYSERR_NOERROR) soundInputStop();
}

void soundInputCallback(port::WaveIn, unsigned message, uintptr_t instance, uintptr_t param1, uintptr_t) {
    if (message != WIM_DATA) return;
    port::postMessage(reinterpret_cast<port::Window>(instance), WM_AUDIOBLOCK, 0,
                      static_cast<intptr_t>(param1));
}

intptr_t onAudioBlock(port::Window window, port::WaveHeader* header) {
    // Messages for buffers handed back by a stop, or arriving after shutdown,
    // may carry freed headers: they only ask for a repaint.
    if (sampleHistory != nullptr && audioInput.open != 0 && audioInput.block != nullptr && header != nullptr) {
        int completed = 0;
        while (completed < kSoundBuffers && audioInput.slots[completed]->lpData != header->lpData) ++completed;

        auto* history = reinterpret_cast<uint8_t*>(sampleHistory);
        for (int k = 0; k < kSoundBuffers; ++k) {
            const port::WaveHeader* slot = audioInput.slots[(completed + 1 + k) % kSoundBuffers];
            std::memcpy(history + static_cast<size_t>(k) * kSoundBufferBytes, slot->lpData, kSoundBufferBytes);
        }

        if (requeue(header) != 0) soundInputStop();
        spectrumUpdate();

        // Blocks that piled up meanwhile are only handed back, so one
        // dispatched message costs at most one analysis.
        port::Message pending;
        while (port::peekMessage(pending, window, WM_AUDIOBLOCK, WM_AUDIOBLOCK, PM_REMOVE) != 0) {
            if (audioInput.open == 0) break;
            if (requeue(reinterpret_cast<port::WaveHeader*>(pending.lParam)) != 0) {
                soundInputStop();
                break;
            }
        }
    }
    port::invalidateWindow(window);
    return 0;
}

void soundInputStop() {
    if (audioInput.device != nullptr) {
        port::waveInStop(audioInput.device);
        port::waveInReset(audioInput.device);
        for (port::WaveHeader* header : audioInput.slots) {
            if (header != nullptr) port::waveInUnprepareHeader(audioInput.device, header, kHeaderSize);
        }
        port::waveInClose(audioInput.device);
        audioInput.device = nullptr;
    }
    delete[] audioInput.block;
    audioInput.block = nullptr;
    audioInput.open = 0;
    for (port::WaveHeader*& slot : audioInput.slots) slot = nullptr;
}
