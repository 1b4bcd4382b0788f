// The sound-input half of the scripted fake port: one wave-in device.
//
// Buffers added by the core wait in a queue in the order added; the test
// completes them on demand (completeBuffers), and stop and reset hand every
// queued buffer back, each with a WIM_DATA callback, as the platform does.
// Callbacks run on the caller's thread, or on a thread of their own when the
// test asks for it (that thread is joined before the call returns, so a
// test stays deterministic).
//
// Headers are named in the log by the order the fake first saw them since
// the reset: "hdr0", "hdr1", ... A misuse of the service (a call on a
// handle that is not open, a wrong header size, queueing an unprepared or
// already queued header, unpreparing a queued one, closing with buffers
// queued) counts as a sound fault and is logged as "FAULT ...".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/port.h"

namespace fake {

enum class WaveInCall { open, prepare, add, start, stop, reset, unprepare, close };

// Results of the next calls of `call`, in order; when they are used up
// every call succeeds (MMSYSERR_NOERROR).
void scriptWaveIn(WaveInCall call, std::vector<unsigned> results);

// Fills each buffer as it completes; `completion` counts from 1 since the
// reset. By default every sample of a buffer is its completion number.
using SampleSource = std::function<void(int16_t* samples, int count, int completion)>;
void setSampleSource(SampleSource source);

void deliverCallbacksOnOtherThread(bool on);

// Completes up to `count` queued buffers, in queue order, while recording:
// fills them, marks them done and calls back with WIM_DATA. Returns how many
// completed.
int completeBuffers(int count);

// What happened.
bool waveInOpened();                    // a device is open now
int waveInOpenCount();                  // successful opens since the reset
std::vector<std::string> queuedHeaders();  // names, in queue order
std::string nameOf(const port::WaveHeader* header);
int callbacksDelivered();               // every message, WIM_OPEN and WIM_CLOSE included
bool lastCallbackOnOtherThread();
int soundFaults();
std::string lastSoundFault();

}  // namespace fake
