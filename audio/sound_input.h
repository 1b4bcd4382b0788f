// Sound input: eight 2048-byte buffers circulating through the platform's
// wave-in service, the sample history, and the backlog rule.
#pragma once

#include <cstdint>

#include "platform/port.h"

inline constexpr int kSoundBuffers = 8;
inline constexpr int kSoundBufferBytes = 2048;
inline constexpr int kHistorySamples = 8192;

struct AudioInput {
    port::WaveIn device = nullptr;
    port::WaveHeader* slots[kSoundBuffers] = {};
    uint8_t* block = nullptr;  // eight records: a WaveHeader, then its data area
    int open = 0;
};

// The sample history: kHistorySamples, oldest first; owned by start-up and
// shutdown.
int sampleHistoryAllocate(int16_t*& history);  // 0, or -1 when it cannot be allocated
void sampleHistoryFree(int16_t*& history);

// The operations on one sound input. The application core binds them to its
// own state (app/app.h); none of them keeps state of its own.
void soundInputReset(AudioInput& input);  // start-up state: not open, no slots, no handle, no block
int soundInputOpen(AudioInput& input, port::Window window);
void soundInputStart(AudioInput& input);
void soundInputCallback(port::WaveIn device, unsigned message, uintptr_t instance, uintptr_t param1,
                        uintptr_t param2);
// `analyse` runs once the history holds the completed block.
intptr_t onAudioBlock(AudioInput& input, int16_t* history, port::Window window, port::WaveHeader* header,
                      void (*analyse)());
void soundInputStop(AudioInput& input);
