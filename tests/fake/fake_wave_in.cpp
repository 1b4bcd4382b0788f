/*
 * Plays a wave-in device whose buffers go round: prepared, queued, filled by completeBuffers() or
 * ended by stop or reset, and returned through the program's callback. State changes happen under
 * one recursive lock, and deliver() is called after that lock is let go, so a callback can call
 * the port again from either thread. Each port call takes its result from a script, with success
 * once the script runs out. A call refused for misuse returns before it takes a scripted result,
 * so the script stays in step with the accepted calls.
 */
#include "tests/fake/fake_wave_in.h"

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "tests/fake/fake_backend.h"
#include "tests/fake/fake_log.h"
#include "tests/support/array_allocations.h"

namespace fake {
namespace {

// Bits of a header's dwFlags. Preparing sets kPrepared, queuing swaps kDone for kInQueue, and
// handing back swaps them the other way.
constexpr uint32_t kDone = 0x1;      // WHDR_DONE
constexpr uint32_t kPrepared = 0x2;  // WHDR_PREPARED
constexpr uint32_t kInQueue = 0x10;  // WHDR_INQUEUE
constexpr unsigned kStillPlaying = 33;  // WAVERR_STILLPLAYING
constexpr unsigned kUnprepared = 34;    // WAVERR_UNPREPARED
constexpr unsigned kInvalidHandle = 5;  // MMSYSERR_INVALHANDLE
constexpr unsigned kInvalidParam = 11;  // MMSYSERR_INVALPARAM

Sound& sound() { return backend().sound; }

void soundFault(const std::string& what) { sound().faults.add(what); }

// Numbers headers in the order they are first seen: hdr0, hdr1 and so on. A header keeps its
// number until resetWaveIn(), however often it is queued. The caller holds the lock, as for the
// other helpers up to usableHeader().
std::string headerName(const port::WaveHeader* header) {
    if (header == nullptr) return "null";
    Sound& s = sound();
    auto found = s.headerNames.find(header);
    if (found == s.headerNames.end()) {
        // Read before the insertion, so that the new entry does not count itself.
        const int index = static_cast<int>(s.headerNames.size());
        found = s.headerNames.emplace(header, index).first;
    }
    return "hdr" + std::to_string(found->second);
}

// Uses up one scripted result per call: after {0, 4} the calls get 0, then 4, then success from
// there on.
unsigned scripted(WaveInCall call) {
    auto& queue = sound().results[call];
    if (queue.empty()) return MMSYSERR_NOERROR;
    const unsigned result = queue.front();
    queue.pop_front();
    return result;
}

bool usableDevice(port::WaveIn device, const char* call) {
    // A closed device's tag stays allocated, so open can still be read through a stale handle.
    if (device == nullptr || !device->open) {
        soundFault(std::string(call) + " on a wave-in handle that is not open");
        return false;
    }
    return true;
}

bool usableHeader(port::WaveHeader* header, unsigned headerSize, const char* call) {
    if (header == nullptr || headerSize != sizeof(port::WaveHeader)) {
        soundFault(std::string(call) + " with a null header or a wrong header size");
        return false;
    }
    return true;
}

// Sends callbacks one after another, from here or from a thread of their own.
void deliver(port::WaveInTag* device, const std::vector<std::pair<unsigned, port::WaveHeader*>>& notices) {
    Sound& s = sound();
    // Without notices no thread is started, even in other-thread mode.
    if (device->callback == nullptr || notices.empty()) return;
    const auto run = [&](bool other) {
        for (const auto& [message, header] : notices) {
            {
                // Held for the counters only and let go before the callback, which may take as
                // long as it likes or call the port.
                std::lock_guard hold(s.lock);
                ++s.callbacks;
                s.lastOnOtherThread = other;
            }
            // The header travels as the first message parameter; for WIM_OPEN and WIM_CLOSE it is
            // null and arrives as 0.
            device->callback(device, message, device->instance, reinterpret_cast<uintptr_t>(header), 0);
        }
    };
    if (s.otherThread) {
        std::thread service(run, true);
        // Waiting here means every callback has finished when deliver() returns, in both modes. It
        // is also why the calling thread must not hold the lock: the service thread needs it and
        // would never finish.
        service.join();
    } else {
        run(false);
    }
}

std::vector<std::pair<unsigned, port::WaveHeader*>> handBack(size_t count) {
    Sound& s = sound();
    std::vector<std::pair<unsigned, port::WaveHeader*>> notices;
    // Takes buffers from the front, oldest first, and stops early when the queue runs out.
    while (count-- > 0 && !s.queue.empty()) {
        port::WaveHeader* header = s.queue.front();
        s.queue.pop_front();
        // A prepared, queued header goes from 0x12 to 0x3. kPrepared stays set, so the program can
        // queue it again without preparing it. The byte count is left alone: completeBuffers()
        // fills it in beforehand, and otherwise it keeps the 0 from waveInAddBuffer().
        header->dwFlags = (header->dwFlags & ~kInQueue) | kDone;
        notices.emplace_back(WIM_DATA, header);
    }
    return notices;
}

std::string result(unsigned code) { return " -> " + std::to_string(code); }

// Stop and reset both end recording: stop hands back only the buffer being
// filled, partly filled, and leaves the rest queued; reset hands back all.
unsigned endRecording(port::WaveIn device, const char* call, WaveInCall which, bool wholeQueue) {
    Sound& s = sound();
    std::vector<std::pair<unsigned, port::WaveHeader*>> notices;
    unsigned code = 0;
    {
        std::lock_guard hold(s.lock);
        if (!usableDevice(device, call)) {
            record(call + result(kInvalidHandle));
            return kInvalidHandle;
        }
        code = scripted(which);
        record(call + result(code));
        // Looks at recording before the next line clears it. With three buffers queued while
        // recording, stop returns one and leaves two, and reset returns three; stop while not
        // recording returns none. The scripted code plays no part: buffers come back even when it
        // reports a failure.
        notices = handBack(wholeQueue ? s.queue.size() : (s.recording ? 1 : 0));
        s.recording = false;
    }
    deliver(device, notices);
    return code;
}

}  // namespace

void resetWaveIn() {
    Sound& s = sound();
    std::lock_guard hold(s.lock);
    // Closed but kept, so that using a handle from before the reset is counted as a fault.
    for (auto& device : s.devices) device->open = false;
    s.results.clear();
    s.headerNames.clear();
    // Dropped without a callback and without touching the headers, whose memory belongs to the
    // program and may be gone by now.
    s.queue.clear();
    s.current = nullptr;
    s.recording = false;
    s.otherThread = false;
    s.source = nullptr;
    s.completions = 0;
    s.opens = 0;
    s.callbacks = 0;
    s.lastOnOtherThread = false;
    s.faults = {};
    support::resetMemory();
}

void scriptWaveIn(WaveInCall call, std::vector<unsigned> results) {
    std::lock_guard hold(sound().lock);
    // Replaces whatever was left of an earlier script for this call.
    sound().results[call] = std::deque<unsigned>(results.begin(), results.end());
}

void setSampleSource(SampleSource source) {
    std::lock_guard hold(sound().lock);
    // An empty source brings back the default filling in completeBuffers().
    sound().source = std::move(source);
}

void deliverCallbacksOnOtherThread(bool on) {
    std::lock_guard hold(sound().lock);
    sound().otherThread = on;
}

int completeBuffers(int count) {
    Sound& s = sound();
    std::vector<std::pair<unsigned, port::WaveHeader*>> notices;
    port::WaveInTag* device = nullptr;
    {
        std::lock_guard hold(s.lock);
        if (s.current == nullptr || !s.recording) {
            record("completeBuffers " + std::to_string(count) + " -> 0 (not recording)");
            return 0;
        }
        device = s.current;
        for (int i = 0; i < count && !s.queue.empty(); ++i) {
            port::WaveHeader* header = s.queue.front();
            // Counts from 1 after a reset and runs on across calls and devices. Without a source
            // each sample holds this number, so the first buffer is all 1s and the second all 2s,
            // which tells them apart.
            const int completion = ++s.completions;
            auto* samples = reinterpret_cast<int16_t*>(header->lpData);
            // The length is in bytes and a sample takes two, so an 8-byte buffer holds 4 samples.
            const int sampleCount = static_cast<int>(header->dwBufferLength / 2);
            if (s.source) {
                // Runs with the lock held; as the lock is recursive, the source can still call the
                // query functions on this thread.
                s.source(samples, sampleCount, completion);
            } else {
                for (int k = 0; k < sampleCount; ++k) samples[k] = static_cast<int16_t>(completion);
            }
            header->dwBytesRecorded = header->dwBufferLength;
            // Takes the very header just filled, which is still at the front of the queue.
            for (auto& notice : handBack(1)) notices.push_back(notice);
        }
        // Asking for 5 with 2 queued logs "completeBuffers 5 -> 2".
        record("completeBuffers " + std::to_string(count) + " -> " + std::to_string(notices.size()));
    }
    // Callbacks start only after all the filling is done, so a buffer that a callback queues again
    // waits for the next completeBuffers() call.
    deliver(device, notices);
    return static_cast<int>(notices.size());
}

bool waveInOpened() {
    std::lock_guard hold(sound().lock);
    return sound().current != nullptr;
}

int waveInOpenCount() {
    std::lock_guard hold(sound().lock);
    // Successful opens since the reset; closing does not lower it.
    return sound().opens;
}

std::vector<std::string> queuedHeaders() {
    std::lock_guard hold(sound().lock);
    std::vector<std::string> names;
    for (const port::WaveHeader* header : sound().queue) names.push_back(headerName(header));
    return names;
}

std::string nameOf(const port::WaveHeader* header) {
    std::lock_guard hold(sound().lock);
    // More than a query: a header not seen before gets the next number here, which moves the
    // numbers of those that follow.
    return headerName(header);
}

int callbacksDelivered() {
    std::lock_guard hold(sound().lock);
    return sound().callbacks;
}

bool lastCallbackOnOtherThread() {
    std::lock_guard hold(sound().lock);
    return sound().lastOnOtherThread;
}

int soundFaults() {
    std::lock_guard hold(sound().lock);
    return sound().faults.count;
}

std::string lastSoundFault() {
    std::lock_guard hold(sound().lock);
    return sound().faults.last;
}

}  // namespace fake

namespace port {

unsigned waveInOpen(WaveIn* device, unsigned deviceId, const WaveFormat* format, WaveInCallback callback,
                    uintptr_t instance, unsigned flags) {
    fake::Sound& s = fake::sound();
    port::WaveInTag* made = nullptr;
    {
        std::lock_guard hold(s.lock);
        std::string call = "waveInOpen";
        // Room enough for a 32-bit value: " 0xFFFFFFFF" is 11 characters and the terminator.
        char id[16];
        std::snprintf(id, sizeof id, " 0x%X", deviceId);
        call += id;
        if (format != nullptr) {
            call += " " + std::to_string(format->wFormatTag) + " " + std::to_string(format->nChannels) + " " +
                    std::to_string(format->nSamplesPerSec) + " " + std::to_string(format->nAvgBytesPerSec) +
                    " " + std::to_string(format->nBlockAlign) + " " + std::to_string(format->wBitsPerSample) +
                    " " + std::to_string(format->cbSize);
        }
        std::snprintf(id, sizeof id, " 0x%X", flags);
        call += id;
        if (device == nullptr || format == nullptr || callback == nullptr) {
            fake::soundFault("waveInOpen without a handle, a format or a callback");
            fake::record(call + fake::result(fake::kInvalidParam));
            return fake::kInvalidParam;
        }
        // Counted as a fault only; the open goes on, and the new device takes over as the current
        // one.
        if (s.current != nullptr) fake::soundFault("waveInOpen while a device is open");
        const unsigned code = fake::scripted(fake::WaveInCall::open);
        fake::record(call + fake::result(code));
        // A scripted failure leaves *device unwritten and sends no callback.
        if (code != MMSYSERR_NOERROR) return code;
        auto tag = std::make_unique<port::WaveInTag>();
        // Devices stay in the list over a reset, so the numbers go on rising and no name is used
        // twice.
        tag->name = "wavein" + std::to_string(s.devices.size() + 1);
        tag->callback = callback;
        tag->instance = instance;
        made = tag.get();
        s.devices.push_back(std::move(tag));
        s.current = made;
        // Opening does not start recording; completeBuffers() fills nothing until waveInStart()
        // succeeds.
        s.recording = false;
        ++s.opens;
        *device = made;
    }
    // Sent after *device is written and the lock is free, so the callback can already use the
    // handle, before waveInOpen() returns.
    fake::deliver(made, {{WIM_OPEN, nullptr}});
    return MMSYSERR_NOERROR;
}

unsigned waveInPrepareHeader(WaveIn device, WaveHeader* header, unsigned headerSize) {
    fake::Sound& s = fake::sound();
    std::lock_guard hold(s.lock);
    // Named before the checks, so a refused call still shows which header it was given, or "null".
    const std::string call = "waveInPrepareHeader " + fake::headerName(header);
    if (!fake::usableDevice(device, "waveInPrepareHeader") ||
        !fake::usableHeader(header, headerSize, "waveInPrepareHeader")) {
        fake::record(call + fake::result(fake::kInvalidHandle));
        return fake::kInvalidHandle;
    }
    // Counted as a fault, but the call goes on and still takes its scripted result.
    if (header->lpData == nullptr || header->dwBufferLength == 0) {
        fake::soundFault("waveInPrepareHeader of a header without data");
    }
    const unsigned code = fake::scripted(fake::WaveInCall::prepare);
    fake::record(call + fake::result(code));
    // Set only on success, so queuing a header whose preparation failed is refused as unprepared.
    if (code == MMSYSERR_NOERROR) header->dwFlags |= fake::kPrepared;
    return code;
}

unsigned waveInAddBuffer(WaveIn device, WaveHeader* header, unsigned headerSize) {
    fake::Sound& s = fake::sound();
    std::lock_guard hold(s.lock);
    const std::string call = "waveInAddBuffer " + fake::headerName(header);
    if (!fake::usableDevice(device, "waveInAddBuffer") || !fake::usableHeader(header, headerSize, "waveInAddBuffer")) {
        fake::record(call + fake::result(fake::kInvalidHandle));
        return fake::kInvalidHandle;
    }
    if ((header->dwFlags & fake::kPrepared) == 0) {
        fake::soundFault("waveInAddBuffer of an unprepared " + fake::headerName(header));
        fake::record(call + fake::result(fake::kUnprepared));
        return fake::kUnprepared;
    }
    if ((header->dwFlags & fake::kInQueue) != 0) {
        fake::soundFault("waveInAddBuffer of " + fake::headerName(header) + " that is already queued");
        fake::record(call + fake::result(fake::kStillPlaying));
        return fake::kStillPlaying;
    }
    const unsigned code = fake::scripted(fake::WaveInCall::add);
    fake::record(call + fake::result(code));
    if (code == MMSYSERR_NOERROR) {
        // A header that comes round again goes from 0x3 to 0x12. After a scripted failure its
        // flags and its byte count stay as they were.
        header->dwFlags = (header->dwFlags & ~fake::kDone) | fake::kInQueue;
        header->dwBytesRecorded = 0;
        // Only the pointer is kept, so the header and its data must outlive their stay in the
        // queue. Recording need not have started yet.
        s.queue.push_back(header);
    }
    return code;
}

unsigned waveInStart(WaveIn device) {
    fake::Sound& s = fake::sound();
    std::lock_guard hold(s.lock);
    if (!fake::usableDevice(device, "waveInStart")) {
        fake::record("waveInStart" + fake::result(fake::kInvalidHandle));
        return fake::kInvalidHandle;
    }
    const unsigned code = fake::scripted(fake::WaveInCall::start);
    fake::record("waveInStart" + fake::result(code));
    // Fills nothing by itself: buffers advance only when the test calls completeBuffers(). A
    // failed start leaves recording unchanged.
    if (code == MMSYSERR_NOERROR) s.recording = true;
    return code;
}

unsigned waveInStop(WaveIn device) {
    return fake::endRecording(device, "waveInStop", fake::WaveInCall::stop, false);
}

unsigned waveInReset(WaveIn device) {
    return fake::endRecording(device, "waveInReset", fake::WaveInCall::reset, true);
}

unsigned waveInUnprepareHeader(WaveIn device, WaveHeader* header, unsigned headerSize) {
    fake::Sound& s = fake::sound();
    std::lock_guard hold(s.lock);
    const std::string call = "waveInUnprepareHeader " + fake::headerName(header);
    if (!fake::usableDevice(device, "waveInUnprepareHeader") ||
        !fake::usableHeader(header, headerSize, "waveInUnprepareHeader")) {
        fake::record(call + fake::result(fake::kInvalidHandle));
        return fake::kInvalidHandle;
    }
    // The program has to get the buffer back first, through a completion, stop or reset.
    if ((header->dwFlags & fake::kInQueue) != 0) {
        fake::soundFault("waveInUnprepareHeader of " + fake::headerName(header) + " that is still queued");
        fake::record(call + fake::result(fake::kStillPlaying));
        return fake::kStillPlaying;
    }
    const unsigned code = fake::scripted(fake::WaveInCall::unprepare);
    fake::record(call + fake::result(code));
    // Clearing the bit on a header that was not prepared changes nothing, so such a call passes
    // without a fault.
    if (code == MMSYSERR_NOERROR) header->dwFlags &= ~fake::kPrepared;
    return code;
}

unsigned waveInClose(WaveIn device) {
    fake::Sound& s = fake::sound();
    {
        std::lock_guard hold(s.lock);
        if (!fake::usableDevice(device, "waveInClose")) {
            fake::record("waveInClose" + fake::result(fake::kInvalidHandle));
            return fake::kInvalidHandle;
        }
        // Stop alone may not be enough before closing: with three buffers queued it leaves two,
        // and the close is refused with kStillPlaying. Reset empties the queue.
        if (!s.queue.empty()) {
            fake::soundFault("waveInClose with buffers still queued");
            fake::record("waveInClose" + fake::result(fake::kStillPlaying));
            return fake::kStillPlaying;
        }
        const unsigned code = fake::scripted(fake::WaveInCall::close);
        fake::record("waveInClose" + fake::result(code));
        // After a scripted failure the device stays open and current, so the close can be tried
        // again.
        if (code != MMSYSERR_NOERROR) return code;
        device->open = false;
        if (s.current == device) s.current = nullptr;
        s.recording = false;
    }
    // The handle is already closed when the callback runs, so using it there is a fault. The tag
    // itself is still allocated, which lets deliver() read its callback.
    fake::deliver(device, {{WIM_CLOSE, nullptr}});
    return MMSYSERR_NOERROR;
}

}  // namespace port
