// A camera for the end-to-end tests: a DirectShow video source filter with
// one output pin of the capture category, delivering uncompressed 24-bit RGB
// (FORMAT_VideoInfo) from a thread of its own. The frame size comes from
// LUMENWICK_TEST_CAMERA_SIZE ("640x480", default 320x240); the friendly name
// it registers under from LUMENWICK_TEST_CAMERA_NAME at registration time.
//
// The picture: the top half is test colour A, the bottom half test colour B
// (test_picture.h, which the checks read too).
#ifndef STRSAFE_NO_DEPRECATE
#define STRSAFE_NO_DEPRECATE
#endif
#include <windows.h>

#include <dshow.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "image/bitmap_info.h"
#include "test_picture.h"

namespace {

// {92667209-42A7-41E8-9923-3F40FFDB08D9}
const CLSID kCameraClsid = {0x92667209, 0x42a7, 0x41e8, {0x99, 0x23, 0x3f, 0x40, 0xff, 0xdb, 0x08, 0xd9}};
// The same identifier as `kCameraClsid` in registry form. The two must stay equal: this one names
// the key COM looks up, the other is what `DllGetClassObject` compares with.
const wchar_t kCameraClsidText[] = L"{92667209-42A7-41E8-9923-3F40FFDB08D9}";
// Serves as both the pin's name and its id, so what `QueryId` returns can be passed back to
// `FindPin`.
const wchar_t kPinName[] = L"Capture";

constexpr REFERENCE_TIME kFrameTime = 333333;  // 30 frames a second, in 100 ns units

// Set when the DLL is loaded and read by `registerServerKeys`, which needs the path of this module
// and not of the process that loaded it.
HMODULE thisModule = nullptr;

// `stride` and `size` follow from width and height and have to be changed together with them. At
// 320x240 a row takes 960 bytes and a frame 230400.
struct FrameFormat {
    LONG width = 320;
    LONG height = 240;
    LONG stride = static_cast<LONG>(rowStride(320));
    LONG size = static_cast<LONG>(rowStride(320)) * 240;
};

// Both numbers must parse and lie between 2 and 4096, otherwise the default pair is kept as a
// whole: "640x1" gives 320x240, not 640x240. The minimum height of 2 leaves one row for each
// colour.
FrameFormat formatFromEnvironment() {
    FrameFormat format;
    const char* text = std::getenv("LUMENWICK_TEST_CAMERA_SIZE");
    int width = 0;
    int height = 0;
    if (text != nullptr && std::sscanf(text, "%dx%d", &width, &height) == 2 && width >= 2 && width <= 4096 &&
        height >= 2 && height <= 4096) {
        format.width = width;
        format.height = height;
    }
    // Worked out again after the choice above, because the initial values belong to the default
    // size.
    format.stride = static_cast<LONG>(rowStride(format.width));
    format.size = format.stride * format.height;
    return format;
}

// Fills `type` with the pin's one media type; pbFormat is the caller's to free.
bool fillMediaType(AM_MEDIA_TYPE& type, const FrameFormat& format) {
    // Clearing first leaves `pbFormat` and `pUnk` null if the allocation below fails, so the
    // caller has nothing to free in that case.
    std::memset(&type, 0, sizeof type);
    auto* info = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
    if (info == nullptr) {
        return false;
    }
    std::memset(info, 0, sizeof *info);
    info->AvgTimePerFrame = kFrameTime;
    info->dwBitRate = static_cast<DWORD>(format.size) * 8 * 30;
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = format.width;
    info->bmiHeader.biHeight = format.height;  // bottom-up
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 24;
    info->bmiHeader.biCompression = BI_RGB;
    info->bmiHeader.biSizeImage = static_cast<DWORD>(format.size);
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB24;
    type.bFixedSizeSamples = TRUE;
    type.bTemporalCompression = FALSE;
    // Frames are uncompressed, so all samples have this one size. It is also the size
    // `decideAllocator` asks for and `stream` reports.
    type.lSampleSize = static_cast<ULONG>(format.size);
    type.formattype = FORMAT_VideoInfo;
    type.cbFormat = sizeof(VIDEOINFOHEADER);
    type.pbFormat = reinterpret_cast<BYTE*>(info);
    return true;
}

// Frees what the structure points to, not the structure itself, which may be on the stack as in
// `Connect`. The cleared fields make a second call harmless.
void freeMediaType(AM_MEDIA_TYPE& type) {
    CoTaskMemFree(type.pbFormat);
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    if (type.pUnk != nullptr) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

// A type the pin can deliver: every field given must agree with ours.
bool matchesOurs(const AM_MEDIA_TYPE* type, const FrameFormat& format, bool partialAllowed) {
    // GUID_NULL means "any" in a partial media type. `Connect` allows that, while `QueryAccept`
    // passes false and wants the three identifiers given in full.
    auto agrees = [partialAllowed](const GUID& given, const GUID& ours) {
        return given == ours || (partialAllowed && given == GUID_NULL);
    };
    if (!agrees(type->majortype, MEDIATYPE_Video) || !agrees(type->subtype, MEDIASUBTYPE_RGB24) ||
        !agrees(type->formattype, FORMAT_VideoInfo)) {
        return false;
    }
    if (type->formattype != FORMAT_VideoInfo) {
        return true;  // only reachable for a partial type
    }
    // Here the format type is ours but its block is missing or too short to compare. A partial
    // type may leave the size open like this, a complete one may not.
    if (type->pbFormat == nullptr || type->cbFormat < sizeof(VIDEOINFOHEADER)) {
        return partialAllowed;
    }
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    // The height is compared with its sign, so a top-down type with -240 does not match our 240.
    return info->bmiHeader.biWidth == format.width && info->bmiHeader.biHeight == format.height &&
           info->bmiHeader.biBitCount == 24;
}

// Writes height times stride bytes without checking the buffer, so the caller has to know that a
// whole frame fits. `stream` compares the sample's size first.
void paintFrame(BYTE* data, const FrameFormat& format) {
    for (LONG row = 0; row < format.height; ++row) {
        // Row 0 of the buffer is the bottom of the picture.
        const bool topHalf = format.height - 1 - row < format.height / 2;
        // With height 240, buffer rows 120 to 239 get colour A and rows 0 to 119 get colour B.
        // With an odd height the middle row goes to the bottom half: height 5 gives two rows of A
        // and three of B.
        const unsigned char* colour = topHalf ? test_picture::kColourA : test_picture::kColourB;
        BYTE* line = data + row * format.stride;
        for (LONG x = 0; x < format.width; ++x) {
            // RGB24 stores blue, green, red in memory, while the colour tables are in red, green,
            // blue order.
            line[3 * x] = colour[2];
            line[3 * x + 1] = colour[1];
            line[3 * x + 2] = colour[0];
        }
        // Sample buffers are used again and again, so the padding is cleared to keep leftover
        // bytes out of the frame.
        for (LONG pad = 3 * format.width; pad < format.stride; ++pad) {
            line[pad] = 0;
        }
    }
}

// Needed because the two classes refer to each other: the pin points to its filter, and the filter
// holds the pin by value.
class CameraFilter;

// The output pin makes the connection, agrees on the allocator and runs the thread that delivers
// frames. The connection is changed under the filter's lock while the filter is stopped, which is
// what lets the streaming thread read it without locking.
class CapturePin final : public IPin, public IKsPropertySet {
public:
    // The filter pointer is kept without a reference. The pin is a member of the filter, so a
    // counted reference would keep the filter alive for ever.
    explicit CapturePin(CameraFilter* filter) : filter_(filter) {}
    // Runs after the body of the filter's destructor has deleted the lock, so `releaseConnection`
    // must not try to enter it.
    ~CapturePin() { releaseConnection(); }

    // IUnknown: the pin lives and dies with its filter.
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPin
    STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    // In DirectShow the output side calls the input side, so being called here means the caller
    // has the direction wrong. The end-of-stream and flush calls are refused for the same reason.
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override {
        if (direction == nullptr) {
            return E_POINTER;
        }
        *direction = PINDIR_OUTPUT;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // IKsPropertySet: the pin category, which is how a capture pin is found.
    STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD dataSize, DWORD* returned) override;
    STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

    HRESULT startStreaming();
    void stopStreaming();

private:
    HRESULT decideAllocator();
    void releaseConnection();
    static DWORD WINAPI streamingThread(void* pin);
    void stream();

    CameraFilter* filter_;
    // The connected input pin, with a reference of our own. Null means not connected, and the
    // other methods test for that.
    IPin* connected_ = nullptr;
    // The transport interface of the same input pin, through which samples are delivered. Held
    // from `decideAllocator` until `releaseConnection`.
    IMemInputPin* input_ = nullptr;
    // Source of the samples. It is committed when streaming starts and decommitted when it stops.
    IMemAllocator* allocator_ = nullptr;
    // Doubles as the sign that streaming is on: set by `startStreaming`, closed and cleared by
    // `stopStreaming`.
    HANDLE thread_ = nullptr;
    // Atomic because the stopping thread writes it while the streaming thread polls it without a
    // lock.
    std::atomic<bool> stopRequested_{false};
};

// The filter holds the state, the lock and the frame format that its pin works with. A change of
// state starts or stops the pin's thread, and references to the pin are counted here too.
class CameraFilter final : public IBaseFilter {
public:
    // The pin just stores the pointer at this point, so it does no harm that the filter is not yet
    // fully built.
    CameraFilter() : format_(formatFromEnvironment()), pin_(this) { InitializeCriticalSection(&lock_); }
    ~CameraFilter() {
        if (clock_ != nullptr) {
            clock_->Release();
        }
        DeleteCriticalSection(&lock_);
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        // All four interfaces lie on one inheritance line, so a single pointer serves for each of
        // them. The pin's interfaces are not offered here and are reached through `EnumPins` or
        // `FindPin`.
        if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter || iid == IID_IBaseFilter) {
            *object = static_cast<IBaseFilter*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        // Kept in a local because the object, and the counter with it, may be gone by the time of
        // the return.
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    STDMETHODIMP GetClassID(CLSID* clsid) override {
        if (clsid == nullptr) {
            return E_POINTER;
        }
        *clsid = kCameraClsid;
        return S_OK;
    }

    STDMETHODIMP Stop() override {
        EnterCriticalSection(&lock_);
        if (state_ != State_Stopped) {
            // The state changes before the thread is stopped, so a thread that is between two
            // frames already sees that it should not deliver another.
            state_ = State_Stopped;
            pin_.stopStreaming();
        }
        LeaveCriticalSection(&lock_);
        return S_OK;
    }
    STDMETHODIMP Pause() override {
        EnterCriticalSection(&lock_);
        HRESULT hr = S_OK;
        // The thread starts on the way out of the stopped state. Coming from running, just the
        // state changes: the thread goes on but skips its frames until `Run` is called again.
        if (state_ == State_Stopped) {
            hr = pin_.startStreaming();
        }
        if (SUCCEEDED(hr)) {
            state_ = State_Paused;
        }
        LeaveCriticalSection(&lock_);
        return hr;
    }
    STDMETHODIMP Run(REFERENCE_TIME) override {
        EnterCriticalSection(&lock_);
        HRESULT hr = S_OK;
        if (state_ == State_Stopped) {
            // Going from stopped to running passes through `Pause`, which starts the thread. It
            // enters the lock a second time, which a critical section allows on the same thread.
            hr = Pause();
        }
        if (SUCCEEDED(hr)) {
            state_ = State_Running;
        }
        LeaveCriticalSection(&lock_);
        return hr;
    }
    // The timeout is ignored because a change of state is complete when `Stop`, `Pause` or `Run`
    // returns, so there is no transition to wait for.
    STDMETHODIMP GetState(DWORD, FILTER_STATE* state) override {
        if (state == nullptr) {
            return E_POINTER;
        }
        *state = state_;
        // A live source has nothing to cue while paused.
        return state_ == State_Paused ? VFW_S_CANT_CUE : S_OK;
    }
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override {
        EnterCriticalSection(&lock_);
        // The new clock gets its reference before the old one is released. In the other order,
        // setting the same clock again could destroy it in between.
        if (clock != nullptr) {
            clock->AddRef();
        }
        if (clock_ != nullptr) {
            clock_->Release();
        }
        clock_ = clock;
        LeaveCriticalSection(&lock_);
        return S_OK;
    }
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override {
        if (clock == nullptr) {
            return E_POINTER;
        }
        EnterCriticalSection(&lock_);
        *clock = clock_;
        if (clock_ != nullptr) {
            clock_->AddRef();
        }
        LeaveCriticalSection(&lock_);
        return S_OK;
    }

    STDMETHODIMP EnumPins(IEnumPins** pins) override;
    // An unknown id clears the output pointer. A known one returns the pin with a reference, which
    // the caller has to release.
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override {
        if (id == nullptr || pin == nullptr) {
            return E_POINTER;
        }
        if (std::wcscmp(id, kPinName) != 0) {
            *pin = nullptr;
            return VFW_E_NOT_FOUND;
        }
        *pin = &pin_;
        pin_.AddRef();
        return S_OK;
    }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override {
        if (info == nullptr) {
            return E_POINTER;
        }
        EnterCriticalSection(&lock_);
        std::wcsncpy(info->achName, name_, MAX_FILTER_NAME - 1);
        info->achName[MAX_FILTER_NAME - 1] = L'\0';
        // The graph pointer goes out with a reference, as the interface demands, although the
        // filter itself holds none.
        info->pGraph = graph_;
        if (graph_ != nullptr) {
            graph_->AddRef();
        }
        LeaveCriticalSection(&lock_);
        return S_OK;
    }
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
        EnterCriticalSection(&lock_);
        graph_ = graph;  // not owned: the graph owns its filters
        // Cleared first so that a null name, as passed when the filter leaves a graph, does not
        // leave the former one behind.
        name_[0] = L'\0';
        if (name != nullptr) {
            std::wcsncpy(name_, name, MAX_FILTER_NAME - 1);
            name_[MAX_FILTER_NAME - 1] = L'\0';
        }
        LeaveCriticalSection(&lock_);
        return S_OK;
    }
    STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

    // Read by the streaming thread without the lock, which works because the field is atomic.
    // Taking the lock there would block against a `Stop` that holds it while waiting for the
    // thread.
    FILTER_STATE state() const { return state_; }
    // The format is set in the constructor and not changed afterwards, so the reference can be
    // used from both threads without the lock.
    const FrameFormat& format() const { return format_; }
    CRITICAL_SECTION* lock() { return &lock_; }
    IPin* pin() { return &pin_; }

private:
    // Starts at 1 for whoever creates the object. `CreateInstance` gives up that reference once
    // the caller has its own.
    std::atomic<ULONG> references_{1};
    CRITICAL_SECTION lock_{};
    std::atomic<FILTER_STATE> state_{State_Stopped};
    IReferenceClock* clock_ = nullptr;
    IFilterGraph* graph_ = nullptr;
    WCHAR name_[MAX_FILTER_NAME] = {};
    FrameFormat format_;
    CapturePin pin_;
};

// A COM enumerator over the filter's single item: its pin, or the one media
// type that pin offers. `take` hands out a new reference or a new copy.
template <class Interface, class Item>
class SingleItemEnumerator final : public Interface {
public:
    using Take = HRESULT (*)(CameraFilter* filter, Item** item);

    // The reference to the filter keeps it, and the pin inside it, alive as long as the enumerator
    // exists. A position of 0 means the item is still to come, 1 that it has been passed.
    SingleItemEnumerator(CameraFilter* filter, const IID& iid, Take take, ULONG position)
        : filter_(filter), iid_(iid), take_(take), position_(position) {
        filter_->AddRef();
    }
    ~SingleItemEnumerator() { filter_->Release(); }

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == iid_) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    // At most one item can be returned. On a fresh enumerator a count of 3 stores one item,
    // reports 1 and returns S_FALSE, while a count of 1 returns S_OK. After that, any count above
    // 0 yields nothing and S_FALSE.
    STDMETHODIMP Next(ULONG count, Item** items, ULONG* fetched) override {
        if (items == nullptr) {
            return E_POINTER;
        }
        ULONG taken = 0;
        if (count > 0 && position_ == 0) {
            const HRESULT result = take_(filter_, &items[0]);
            // The position has not moved yet, so after a failure such as lack of memory the same
            // item can be asked for again.
            if (FAILED(result)) {
                return result;
            }
            position_ = 1;
            taken = 1;
        }
        if (fetched != nullptr) {
            *fetched = taken;
        }
        return taken == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        // From the start, skipping 1 moves to the end with S_OK, and skipping 2 also stops at the
        // end but returns S_FALSE. At the end just a skip of 0 succeeds.
        const ULONG left = 1 - position_;
        position_ = count >= left ? 1 : position_ + count;
        return count <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        position_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(Interface** clone) override {
        if (clone == nullptr) {
            return E_POINTER;
        }
        *clone = new (std::nothrow) SingleItemEnumerator(filter_, iid_, take_, position_);
        return *clone == nullptr ? E_OUTOFMEMORY : S_OK;
    }

private:
    std::atomic<ULONG> references_{1};
    CameraFilter* filter_;
    // A reference, not a copy, so it has to name something that outlives the enumerator. Both
    // users pass global interface constants.
    const IID& iid_;
    Take take_;
    ULONG position_;
};

using PinEnumerator = SingleItemEnumerator<IEnumPins, IPin>;
using MediaTypeEnumerator = SingleItemEnumerator<IEnumMediaTypes, AM_MEDIA_TYPE>;

HRESULT takePin(CameraFilter* filter, IPin** pin) {
    *pin = filter->pin();
    (*pin)->AddRef();
    return S_OK;
}

// The caller receives two allocations, the structure and the format block inside it, and has to
// free both with the COM task allocator.
HRESULT takeMediaType(CameraFilter* filter, AM_MEDIA_TYPE** type) {
    auto* made = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (made == nullptr) {
        return E_OUTOFMEMORY;
    }
    if (!fillMediaType(*made, filter->format())) {
        // `fillMediaType` has left no format block behind when it fails, so the structure is all
        // there is to free.
        CoTaskMemFree(made);
        return E_OUTOFMEMORY;
    }
    *type = made;
    return S_OK;
}

STDMETHODIMP CameraFilter::EnumPins(IEnumPins** pins) {
    if (pins == nullptr) {
        return E_POINTER;
    }
    *pins = new (std::nothrow) PinEnumerator(this, IID_IEnumPins, takePin, 0);
    return *pins == nullptr ? E_OUTOFMEMORY : S_OK;
}

// IUnknown is inherited twice, through IPin and through IKsPropertySet. The answer for IUnknown
// goes through IPin in both cases, because COM compares objects by that one pointer.
STDMETHODIMP CapturePin::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_IPin) {
        *object = static_cast<IPin*>(this);
    } else if (iid == IID_IKsPropertySet) {
        *object = static_cast<IKsPropertySet*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// Counting on the filter means that a caller who holds just the pin still keeps the whole filter
// alive.
STDMETHODIMP_(ULONG) CapturePin::AddRef() { return filter_->AddRef(); }
STDMETHODIMP_(ULONG) CapturePin::Release() { return filter_->Release(); }

// The tests run from cheap to costly, and nothing is changed until the other pin has accepted. The
// requested type may be partial, but what is offered is our complete type.
STDMETHODIMP CapturePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (receivePin == nullptr) {
        return E_POINTER;
    }
    EnterCriticalSection(filter_->lock());
    HRESULT hr = S_OK;
    AM_MEDIA_TYPE ours;
    if (connected_ != nullptr) {
        hr = VFW_E_ALREADY_CONNECTED;
    } else if (filter_->state() != State_Stopped) {
        hr = VFW_E_NOT_STOPPED;
    } else if (type != nullptr && !matchesOurs(type, filter_->format(), true)) {
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    } else if (!fillMediaType(ours, filter_->format())) {
        hr = E_OUTOFMEMORY;
    } else {
        hr = receivePin->ReceiveConnection(this, &ours);
        // Freed whether or not the other pin accepted, since the offer is rebuilt from the frame
        // format whenever it is needed.
        freeMediaType(ours);
        if (SUCCEEDED(hr)) {
            // Must be set before `decideAllocator`, which asks this pin for its transport
            // interface.
            connected_ = receivePin;
            connected_->AddRef();
            hr = decideAllocator();
            if (FAILED(hr)) {
                // The other pin has already accepted by now, so both sides are undone. Otherwise
                // it would believe in a connection that this pin does not have.
                receivePin->Disconnect();
                releaseConnection();
            }
        } else {
            // The other pin's own error is replaced, because with its single type refused this pin
            // has nothing else to offer.
            hr = VFW_E_NO_ACCEPTABLE_TYPES;
        }
    }
    LeaveCriticalSection(filter_->lock());
    return hr;
}

// Prefers the allocator of the receiving pin and falls back to the standard memory allocator. On
// failure it may leave `input_` or `allocator_` set, and `Connect` clears them through
// `releaseConnection`.
HRESULT CapturePin::decideAllocator() {
    HRESULT hr = connected_->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input_));
    if (FAILED(hr)) {
        input_ = nullptr;
        return hr;
    }
    if (FAILED(input_->GetAllocator(&allocator_)) || allocator_ == nullptr) {
        allocator_ = nullptr;
        hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                              reinterpret_cast<void**>(&allocator_));
        if (FAILED(hr)) {
            allocator_ = nullptr;
            return hr;
        }
    }
    ALLOCATOR_PROPERTIES wanted{};
    // Three buffers of one frame each let the receiver hold on to a sample while the next one is
    // painted.
    wanted.cBuffers = 3;
    wanted.cbBuffer = filter_->format().size;
    wanted.cbAlign = 1;
    wanted.cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual{};
    hr = allocator_->SetProperties(&wanted, &actual);
    if (FAILED(hr)) {
        return hr;
    }
    // An allocator may settle on other values than those asked for and still succeed. A buffer
    // smaller than a frame is of no use, so the connection fails here rather than later for each
    // sample.
    if (actual.cbBuffer < wanted.cbBuffer) {
        return E_FAIL;
    }
    // FALSE says that the samples are not read-only, so the receiver may change them in place.
    return input_->NotifyAllocator(allocator_, FALSE);
}

// Each pointer is tested, so this also clears a connection that was half built. The fields end up
// null, which makes repeated calls do nothing. It takes no lock: `Connect` and `Disconnect`
// already hold it.
void CapturePin::releaseConnection() {
    if (allocator_ != nullptr) {
        allocator_->Decommit();
        allocator_->Release();
        allocator_ = nullptr;
    }
    if (input_ != nullptr) {
        input_->Release();
        input_ = nullptr;
    }
    if (connected_ != nullptr) {
        connected_->Release();
        connected_ = nullptr;
    }
}

STDMETHODIMP CapturePin::Disconnect() {
    EnterCriticalSection(filter_->lock());
    HRESULT hr = S_OK;
    // The streaming thread uses the allocator and the input pin without a lock, so they must not
    // be released while the filter is paused or running.
    if (filter_->state() != State_Stopped) {
        hr = VFW_E_NOT_STOPPED;
    } else if (connected_ == nullptr) {
        hr = S_FALSE;
    } else {
        releaseConnection();
    }
    LeaveCriticalSection(filter_->lock());
    return hr;
}

STDMETHODIMP CapturePin::ConnectedTo(IPin** pin) {
    if (pin == nullptr) {
        return E_POINTER;
    }
    EnterCriticalSection(filter_->lock());
    *pin = connected_;
    if (connected_ != nullptr) {
        connected_->AddRef();
    }
    LeaveCriticalSection(filter_->lock());
    return *pin == nullptr ? VFW_E_NOT_CONNECTED : S_OK;
}

// The type is rebuilt from the frame format and not remembered from `Connect`, which gives the
// same result because the pin has one type. The caller owns the format block.
STDMETHODIMP CapturePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (type == nullptr) {
        return E_POINTER;
    }
    EnterCriticalSection(filter_->lock());
    HRESULT hr = S_OK;
    if (connected_ == nullptr) {
        std::memset(type, 0, sizeof *type);
        hr = VFW_E_NOT_CONNECTED;
    } else if (!fillMediaType(*type, filter_->format())) {
        hr = E_OUTOFMEMORY;
    }
    LeaveCriticalSection(filter_->lock());
    return hr;
}

STDMETHODIMP CapturePin::QueryPinInfo(PIN_INFO* info) {
    if (info == nullptr) {
        return E_POINTER;
    }
    info->pFilter = static_cast<IBaseFilter*>(filter_);
    // The filter goes out with a reference that the caller has to release.
    filter_->AddRef();
    info->dir = PINDIR_OUTPUT;
    std::wcsncpy(info->achName, kPinName, MAX_PIN_NAME - 1);
    info->achName[MAX_PIN_NAME - 1] = L'\0';
    return S_OK;
}

STDMETHODIMP CapturePin::QueryId(LPWSTR* id) {
    if (id == nullptr) {
        return E_POINTER;
    }
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof kPinName));
    if (*id == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(*id, kPinName, sizeof kPinName);
    return S_OK;
}

STDMETHODIMP CapturePin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (type == nullptr) {
        return E_POINTER;
    }
    // A refusal is S_FALSE, which is still a success code, so callers have to compare with S_OK.
    return matchesOurs(type, filter_->format(), false) ? S_OK : S_FALSE;
}

STDMETHODIMP CapturePin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (types == nullptr) {
        return E_POINTER;
    }
    *types = new (std::nothrow) MediaTypeEnumerator(filter_, IID_IEnumMediaTypes, takeMediaType, 0);
    return *types == nullptr ? E_OUTOFMEMORY : S_OK;
}

// Can be called twice, first with null data to learn the size of 16 bytes and then with a buffer.
// Capture graph builders read the category this way to find the pin.
STDMETHODIMP CapturePin::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD dataSize, DWORD* returned) {
    if (set != AMPROPSETID_Pin) {
        return E_PROP_SET_UNSUPPORTED;
    }
    if (id != AMPROPERTY_PIN_CATEGORY) {
        return E_PROP_ID_UNSUPPORTED;
    }
    if (data == nullptr && returned == nullptr) {
        return E_POINTER;
    }
    // Stored before the buffer is tested, so a caller whose buffer is too small still learns how
    // much is needed.
    if (returned != nullptr) {
        *returned = sizeof(GUID);
    }
    if (data == nullptr) {
        return S_OK;
    }
    if (dataSize < sizeof(GUID)) {
        return E_UNEXPECTED;
    }
    std::memcpy(data, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
    return S_OK;
}

STDMETHODIMP CapturePin::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
    if (set != AMPROPSETID_Pin) {
        return E_PROP_SET_UNSUPPORTED;
    }
    if (id != AMPROPERTY_PIN_CATEGORY) {
        return E_PROP_ID_UNSUPPORTED;
    }
    // Reading is announced and writing is not, in line with `Set`, which is not implemented.
    if (support != nullptr) {
        *support = KSPROPERTY_SUPPORT_GET;
    }
    return S_OK;
}

// Called with the filter's lock held, on the way from stopped to paused.
HRESULT CapturePin::startStreaming() {
    if (connected_ == nullptr || allocator_ == nullptr || input_ == nullptr) {
        return S_OK;  // an unconnected pin simply has nothing to deliver
    }
    // Comes before the thread is made, because an allocator hands out no samples until it is
    // committed.
    HRESULT hr = allocator_->Commit();
    if (FAILED(hr)) {
        return hr;
    }
    // Still true from the previous stop. If it were reset after the thread was made, the new
    // thread could see the old value and end at once.
    stopRequested_ = false;
    thread_ = CreateThread(nullptr, 0, &CapturePin::streamingThread, this, 0, nullptr);
    return thread_ == nullptr ? E_FAIL : S_OK;
}

// Called with the filter's lock held; the streaming thread never takes it.
void CapturePin::stopStreaming() {
    // There is no thread if the pin was unconnected when the filter left the stopped state.
    if (thread_ == nullptr) {
        return;
    }
    // Set before the decommit, so that a thread woken from `GetBuffer` by the failure finds the
    // request when it returns to the loop test.
    stopRequested_ = true;
    if (allocator_ != nullptr) {
        allocator_->Decommit();  // wakes a GetBuffer that waits for a free sample
    }
    WaitForSingleObject(thread_, 10000);
    CloseHandle(thread_);
    thread_ = nullptr;
}

DWORD WINAPI CapturePin::streamingThread(void* pin) {
    // COM is set up for this thread because `Receive` runs the code of the filters downstream on
    // it.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    static_cast<CapturePin*>(pin)->stream();
    CoUninitialize();
    return 0;
}

// One pass waits, then delivers at most one frame. While the filter is paused the passes go by
// without a frame, and the time stamps stand still until delivery resumes.
void CapturePin::stream() {
    const FrameFormat& format = filter_->format();
    // Local to the thread, so the stream time starts from 0 again after each stop.
    REFERENCE_TIME start = 0;
    while (!stopRequested_) {
        // 333333 units of 100 ns make 33 ms. Waiting at the top of the loop also keeps a failing
        // `GetBuffer` from turning it into a busy loop.
        Sleep(static_cast<DWORD>(kFrameTime / 10000));
        if (stopRequested_ || filter_->state() != State_Running) {
            continue;
        }
        IMediaSample* sample = nullptr;
        // Waits while all samples are in use. It fails once the allocator is decommitted, and the
        // loop test then ends the thread.
        if (FAILED(allocator_->GetBuffer(&sample, nullptr, nullptr, 0)) || sample == nullptr) {
            continue;
        }
        BYTE* data = nullptr;
        // `paintFrame` does not check its bounds, so a sample too small for a frame is given back
        // unused.
        if (SUCCEEDED(sample->GetPointer(&data)) && data != nullptr && sample->GetSize() >= format.size) {
            paintFrame(data, format);
            sample->SetActualDataLength(format.size);
            // An uncompressed frame does not depend on earlier ones, so decoding could begin at
            // any of them.
            sample->SetSyncPoint(TRUE);
            // The stamps follow on without gaps: the first frame runs from 0 to 333333 and the
            // second from 333333 to 666666.
            REFERENCE_TIME end = start + kFrameTime;
            sample->SetTime(&start, &end);
            start = end;
            input_->Receive(sample);
        }
        // Gives the sample back to the allocator, also when nothing was delivered. Without this
        // the few buffers would soon run out and `GetBuffer` would wait until the stop.
        sample->Release();
    }
}

// One static instance serves all requests. It is not counted, so `QueryInterface` hands it out
// without `AddRef`, and the counting methods return fixed values that must not reach 0.
class ClassFactory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // static object
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        auto* filter = new (std::nothrow) CameraFilter;
        if (filter == nullptr) {
            return E_OUTOFMEMORY;
        }
        // The new filter starts with one reference and a successful query adds the caller's. The
        // release then drops the first one, which also deletes the filter if the interface was
        // refused.
        const HRESULT hr = filter->QueryInterface(iid, object);
        filter->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

ClassFactory classFactory;

// Both registering and unregistering ask here, so the variable has to hold the same name at both
// times for the entry to be found again. An empty value counts as not set.
const wchar_t* cameraName() {
    const wchar_t* name = _wgetenv(L"LUMENWICK_TEST_CAMERA_NAME");
    return name != nullptr && name[0] != L'\0' ? name : L"Lumenwick Test Camera";
}

LONG setString(HKEY key, const wchar_t* name, const wchar_t* value) {
    // The byte count includes the final zero, as REG_SZ data should. A null `name` writes the
    // default value of the key.
    const DWORD bytes = static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes);
}

HRESULT registerServerKeys() {
    wchar_t path[MAX_PATH] = {};
    if (GetModuleFileNameW(thisModule, path, MAX_PATH) == 0) {
        return E_FAIL;
    }
    // Six characters of prefix, 38 of identifier and the final zero make 45, so the array has room
    // to spare.
    wchar_t keyName[96] = L"CLSID\\";
    std::wcscat(keyName, kCameraClsidText);
    HKEY classKey = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, keyName, 0, nullptr, 0, KEY_WRITE, nullptr, &classKey, nullptr) !=
        ERROR_SUCCESS) {
        return E_FAIL;
    }
    setString(classKey, nullptr, L"Lumenwick test camera");
    HKEY serverKey = nullptr;
    LONG status = RegCreateKeyExW(classKey, L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &serverKey,
                                  nullptr);
    if (status == ERROR_SUCCESS) {
        setString(serverKey, nullptr, path);
        // "Both" lets COM create the filter directly in single-threaded and multithreaded
        // apartments alike, without a proxy.
        setString(serverKey, L"ThreadingModel", L"Both");
        RegCloseKey(serverKey);
    }
    RegCloseKey(classKey);
    return status == ERROR_SUCCESS ? S_OK : E_FAIL;
}

// Both calls go through the filter mapper, the documented way to put a
// device into a category.
HRESULT withFilterMapper(bool add) {
    // May fail if the thread already uses COM in another mode. The work goes on, since COM is
    // available then too, and just a successful call is balanced by `CoUninitialize` at the end.
    const HRESULT init = CoInitialize(nullptr);
    IFilterMapper2* mapper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  reinterpret_cast<void**>(&mapper));
    if (SUCCEEDED(hr)) {
        if (add) {
            static const REGPINTYPES pinType = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24};
            REGFILTERPINS2 pin{};
            pin.dwFlags = REG_PINFLAG_B_OUTPUT;
            pin.cInstances = 1;
            pin.nMediaTypes = 1;
            pin.lpMediaType = &pinType;
            pin.clsPinCategory = &PIN_CATEGORY_CAPTURE;
            REGFILTER2 filter{};
            // Version 2 tells the mapper to read the pins from `rgPins2`, the newer form that
            // carries the pin category.
            filter.dwVersion = 2;
            // This merit keeps automatic graph building from choosing the camera. It is still
            // found by enumerating its category.
            filter.dwMerit = MERIT_DO_NOT_USE;
            filter.cPins2 = 1;
            filter.rgPins2 = &pin;
            hr = mapper->RegisterFilter(kCameraClsid, cameraName(), nullptr, &CLSID_VideoInputDeviceCategory,
                                        cameraName(), &filter);
        } else {
            // The entry is found by category, instance name and class together, so these have to
            // be the ones used for registering.
            hr = mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, cameraName(), kCameraClsid);
        }
        mapper->Release();
    }
    if (SUCCEEDED(init)) {
        CoUninitialize();
    }
    return hr;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        thisModule = instance;
        // The module does nothing when threads start or end, so it asks not to be told, including
        // about its own streaming thread.
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (clsid != kCameraClsid) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return classFactory.QueryInterface(iid, object);
}

// Loaded for the whole run of the process that uses it.
HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }

HRESULT WINAPI DllRegisterServer() {
    // The class keys come first, and if they fail the device is not put into the category, where
    // it would be listed but could not be created.
    const HRESULT hr = registerServerKeys();
    return FAILED(hr) ? hr : withFilterMapper(true);
}

HRESULT WINAPI DllUnregisterServer() { return withFilterMapper(false); }

}  // extern "C"
