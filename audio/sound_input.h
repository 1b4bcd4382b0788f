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

extern AudioInput audioInput;

// 8192 samples, oldest first; owned by start-up and shutdown.
extern int16_t* sampleHistory;

int sampleHistoryAllocate();  // 0, or -1 when it cannot be allocated
void sampleHistoryFree();

void soundInputReset();  // start-up state: not open, no slots, no handle, no block
int soundInputOpen(port::Window window);
void soundInputStart();
void soundInputCallback(port::WaveIn device, unsigned message, uintptr_t instance, uintptr_t param1,
                        uintptr_t param2);
intptr_t onAudioBlock(port::Window window, port::WaveHeader* header);
void soundInputStop();
