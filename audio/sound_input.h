// Sound input: eight 2048-byte buffers circulating through the platform's
// wave-in service, the sample history, and the backlog rule.
#pragma once

#include <cstdint>

#include "platform/port.h"

class DibImage;
struct SpectrumBars;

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

// The wave-in service's completion callback: runs on the service's thread
// and only posts WM_AUDIOBLOCK to the window in `instance`.
void soundInputCallback(port::WaveIn device, unsigned message, uintptr_t instance, uintptr_t param1,
                        uintptr_t param2);

// The operations on one sound input, each on the input it is handed; none
// keeps state of its own.
namespace sound {

// What one completed block is assembled into and analysed with.
struct Analysis {
    int16_t* history;  // kHistorySamples; null: no history, the block only asks for a repaint
    SpectrumBars& bars;
    DibImage& mask;
};

void reset(AudioInput& input);  // start-up state: not open, no slots, no handle, no block
int open(AudioInput& input, port::Window window);  // 1 when open, else 0
void start(AudioInput& input);
// One WM_AUDIOBLOCK: the history assembled oldest first, the buffer handed
// back, the bars updated, the backlog handed back unanalysed, a repaint
// asked for. Returns how many bars moved (0 when none was analysed).
int onBlock(AudioInput& input, const Analysis& analysis, port::Window window, port::WaveHeader* header);
void stop(AudioInput& input);  // a second stop does nothing

}  // namespace sound
