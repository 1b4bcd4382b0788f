// Video devices over COM and DirectShow: the system device enumerator, the
// filter graph, and one capture chain per device ending in a Sample Grabber.
#include "platform/win32/win32_backend.h"

#include <dshow.h>
#include <qedit.h>

#include <atomic>
#include <cstring>

// qedit.h declares the interface; the class lives in libstrmiids.a without
// a header declaring it.
extern "C" const CLSID CLSID_SampleGrabber;

namespace {

// Turns a port handle back into the COM pointer it was made from. `To` must be the interface that
// was given to asHandle, because the cast neither adjusts the pointer nor asks the object.
template <typename To, typename From>
To* as(From* handle) {
    return reinterpret_cast<To*>(handle);
}

// The handle is the object's address. No reference is added, so the handle carries the one its
// maker held; null stays null.
template <typename Handle, typename From>
Handle asHandle(From* object) {
    return reinterpret_cast<Handle>(object);
}

// Takes null, so failure paths and the release overloads can call it without a test of their own.
void releaseObject(IUnknown* object) {
    if (object != nullptr) {
        object->Release();
    }
}

constexpr DWORD kInprocContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;

// The grabber's only accepted type: uncompressed 24-bit RGB described by a
// VIDEOINFOHEADER of any size; everything else zero.
HRESULT requestRgb24(ISampleGrabber* grabber) {
    AM_MEDIA_TYPE type;
    std::memset(&type, 0, sizeof type);
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB24;
    type.formattype = FORMAT_VideoInfo;
    return grabber->SetMediaType(&type);
}

// Frees what GetConnectedMediaType allocated inside the structure; the structure itself stays the
// caller's. The fields are cleared, so a second call does nothing.
void freeMediaType(AM_MEDIA_TYPE& type) {
    if (type.cbFormat != 0 || type.pbFormat != nullptr) {
        CoTaskMemFree(type.pbFormat);
        type.cbFormat = 0;
        type.pbFormat = nullptr;
    }
    if (type.pUnk != nullptr) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

// Counts the samples a grabber buffers, so that a copy can tell a new frame
// from the one a block already holds. Called on the streaming thread after
// the grabber has buffered the sample (were a platform to call it before,
// a frame would at worst be shown one camera period late).
class FrameCounter final : public ISampleGrabberCB {
public:
    // A successful query hands out a new reference, which the asker must release. Any other
    // interface id gets a null object and E_NOINTERFACE.
    STDMETHODIMP QueryInterface(REFIID id, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (id == IID_IUnknown || id == IID_ISampleGrabberCB) {
            *object = static_cast<ISampleGrabberCB*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        // Kept in a local because the member no longer exists once the object has deleted itself.
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    STDMETHODIMP SampleCB(double, IMediaSample*) override {
        ++frames;
        return S_OK;
    }
    // The interface demands it, but countFrames registers for SampleCB, so there is nothing to do
    // here.
    STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return S_OK; }

    // Raised on the streaming thread and read on the core's, hence atomic. The first sample makes
    // it 1, which leaves 0 to mean that none has arrived.
    std::atomic<uint64_t> frames{0};

private:
    // Starts at 1 for the creator; countFrames passes that reference on to the table.
    std::atomic<ULONG> references_{1};
};

// Each grabber's counter, looked up on the core's thread only; the grabber
// keeps its own reference for the callbacks.
struct CountedGrabber {
    // Null marks a free slot. No reference is held on the grabber, so the entry must go before the
    // grabber does, or a later one at the same address would match it.
    ISampleGrabber* grabber = nullptr;
    // Holds the creator's reference, given back in forgetCounter.
    FrameCounter* counter = nullptr;
};
// With all 16 slots taken, a further grabber goes without a counter and its frames all count as
// new.
CountedGrabber countedGrabbers[16];

FrameCounter* counterOf(ISampleGrabber* grabber) {
    for (const CountedGrabber& entry : countedGrabbers) {
        if (entry.grabber == grabber) {
            return entry.counter;
        }
    }
    return nullptr;
}

// The slot is filled only after the grabber has accepted the callback; on failure the new
// counter's first reference is dropped and the slot stays free.
void countFrames(ISampleGrabber* grabber) {
    for (CountedGrabber& entry : countedGrabbers) {
        if (entry.grabber != nullptr) {
            continue;
        }
        auto* counter = new FrameCounter;
        // 0: SampleCB, which hands over the sample without copying it.
        if (FAILED(grabber->SetCallback(counter, 0))) {
            counter->Release();
            return;
        }
        entry.grabber = grabber;
        entry.counter = counter;
        return;
    }
}

// `grabber` must not be null: null would match the free slots, which have no counter to release.
void forgetCounter(ISampleGrabber* grabber) {
    for (CountedGrabber& entry : countedGrabbers) {
        if (entry.grabber == grabber) {
            entry.counter->Release();
            entry = CountedGrabber{};
        }
    }
}

}  // namespace

namespace port {

// Has to come before the other COM calls on the same thread; each successful call is paired with
// one videoUninitialize, after the objects are released.
void videoInitialize() { CoInitialize(nullptr); }

void videoUninitialize() { CoUninitialize(); }

DeviceEnumerator createDeviceEnumerator() {
    ICreateDevEnum* enumerator = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                        reinterpret_cast<void**>(&enumerator));
    return FAILED(hr) ? nullptr : asHandle<DeviceEnumerator>(enumerator);
}

MonikerEnum enumerateVideoInputs(DeviceEnumerator enumerator) {
    if (enumerator == nullptr) {
        return nullptr;
    }
    IEnumMoniker* monikers = nullptr;
    // S_FALSE with a null enumerator: the category holds no device.
    const HRESULT hr = as<ICreateDevEnum>(enumerator)->CreateClassEnumerator(CLSID_VideoInputDeviceCategory,
                                                                             &monikers, 0);
    // S_FALSE passes this test as a success, so an empty category leaves through the last return,
    // with a null handle that nextMoniker treats as the end of the list.
    if (FAILED(hr)) {
        releaseObject(monikers);
        return nullptr;
    }
    return asHandle<MonikerEnum>(monikers);
}

// Returns 0 with a moniker the caller must release, or -1 with a null one at the end of the list,
// on failure or without a list.
int nextMoniker(MonikerEnum monikers, Moniker& moniker) {
    moniker = nullptr;
    if (monikers == nullptr) {
        return -1;
    }
    IMoniker* next = nullptr;
    ULONG fetched = 0;
    const HRESULT hr = as<IEnumMoniker>(monikers)->Next(1, &next, &fetched);
    // The end of the list is S_FALSE, which FAILED would let through, so the test is against S_OK.
    if (hr != S_OK || next == nullptr) {
        releaseObject(next);
        return -1;
    }
    moniker = asHandle<Moniker>(next);
    return 0;
}

// Returns 0 with the name in UTF-8. The name is cleared first, so a failure never leaves the
// previous device's name behind.
int readFriendlyName(Moniker moniker, std::string& name) {
    name.clear();
    if (moniker == nullptr) {
        return -1;
    }
    IPropertyBag* bag = nullptr;
    HRESULT hr = as<IMoniker>(moniker)->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                                      reinterpret_cast<void**>(&bag));
    if (FAILED(hr) || bag == nullptr) {
        return -1;
    }
    VARIANT value;
    VariantInit(&value);
    // Read takes the incoming type as the one wanted, so this asks for a string.
    value.vt = VT_BSTR;
    hr = bag->Read(L"FriendlyName", &value, nullptr);
    int result = -1;
    if (SUCCEEDED(hr) && value.vt == VT_BSTR) {
        name = win32::narrow(value.bstrVal);
        // The string is freed directly and the variant is not cleared afterwards, which would free
        // it twice.
        SysFreeString(value.bstrVal);
        result = 0;
    } else {
        VariantClear(&value);
    }
    bag->Release();
    return result;
}

// Creates the device's capture filter from its moniker. The filter has its own reference, so the
// moniker may be released while the filter is in use.
Filter bindMoniker(Moniker moniker) {
    if (moniker == nullptr) {
        return nullptr;
    }
    IBaseFilter* filter = nullptr;
    const HRESULT hr = as<IMoniker>(moniker)->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                                           reinterpret_cast<void**>(&filter));
    if (FAILED(hr)) {
        releaseObject(filter);
        return nullptr;
    }
    return asHandle<Filter>(filter);
}

Graph createGraph() {
    IGraphBuilder* graph = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, kInprocContext, IID_IGraphBuilder,
                                        reinterpret_cast<void**>(&graph));
    return FAILED(hr) ? nullptr : asHandle<Graph>(graph);
}

// A second interface of the same graph with its own reference: control and graph are released
// separately.
MediaControl queryMediaControl(Graph graph) {
    if (graph == nullptr) {
        return nullptr;
    }
    IMediaControl* control = nullptr;
    const HRESULT hr = as<IGraphBuilder>(graph)->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    return FAILED(hr) ? nullptr : asHandle<MediaControl>(control);
}

// Run can return before the graph is fully running, so the first frame may come later; until then
// copyCurrentFrame returns -1.
void runGraph(MediaControl control) {
    if (control != nullptr) {
        as<IMediaControl>(control)->Run();
    }
}

void stopGraph(MediaControl control) {
    if (control != nullptr) {
        as<IMediaControl>(control)->Stop();
    }
}

// Each step runs in the order the chain needs; a step whose object could not
// be made is skipped, and so is every step that would call through it.
void buildChain(Graph graph, Filter deviceFilter, Chain& chain) {
    // Graph and device stay the caller's; the references made below go into `chain`, for the
    // caller to release.
    IGraphBuilder* graphBuilder = as<IGraphBuilder>(graph);
    IBaseFilter* device = as<IBaseFilter>(deviceFilter);

    IBaseFilter* grabberFilter = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SampleGrabber, nullptr, kInprocContext, IID_IBaseFilter,
                                reinterpret_cast<void**>(&grabberFilter)))) {
        grabberFilter = nullptr;
    }
    // Stored even when null, so the chain shows which objects were made.
    chain.grabberFilter = asHandle<Filter>(grabberFilter);

    // The same filter seen through another interface, with a reference of its own beside
    // grabberFilter's.
    ISampleGrabber* grabber = nullptr;
    if (grabberFilter != nullptr &&
        FAILED(grabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber)))) {
        grabber = nullptr;
    }
    chain.grabber = asHandle<Grabber>(grabber);

    // The type must be set before RenderStream, since the grabber checks it while its pin is being
    // connected.
    if (grabber != nullptr) {
        requestRgb24(grabber);
    }
    if (graphBuilder != nullptr && grabberFilter != nullptr) {
        graphBuilder->AddFilter(grabberFilter, L"Sample Grabber");
    }

    ICaptureGraphBuilder2* builder = nullptr;
    if (FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, kInprocContext, IID_ICaptureGraphBuilder2,
                                reinterpret_cast<void**>(&builder)))) {
        builder = nullptr;
    }
    chain.builder = asHandle<CaptureBuilder>(builder);

    // Without this the builder would make a graph of its own instead of using the one the caller
    // runs.
    if (builder != nullptr && graphBuilder != nullptr) {
        builder->SetFiltergraph(graphBuilder);
    }
    if (graphBuilder != nullptr && device != nullptr) {
        graphBuilder->AddFilter(device, L"Device Filter");
    }
    // Both filters must already be in the graph. The grabber stands in the renderer's place, so
    // the chain ends there without a video window; converters to RGB24 are inserted before it
    // where needed.
    if (builder != nullptr && device != nullptr && grabberFilter != nullptr) {
        builder->RenderStream(&PIN_CATEGORY_PREVIEW, nullptr, device, nullptr, grabberFilter);
    }
    if (grabber != nullptr) {
        // GetCurrentBuffer has a frame to copy only while buffering is on.
        grabber->SetBufferSamples(TRUE);
        countFrames(grabber);
    }
}

// Gives the picture header of the type agreed on when the grabber was connected. On -1, as with an
// unconnected grabber, `header` is left as it was.
int readConnectedFormat(Grabber grabber, BitmapInfoHeader& header) {
    if (grabber == nullptr) {
        return -1;
    }
    AM_MEDIA_TYPE type;
    std::memset(&type, 0, sizeof type);
    if (FAILED(as<ISampleGrabber>(grabber)->GetConnectedMediaType(&type))) {
        return -1;
    }
    int result = -1;
    // The format block has a variable layout, so its kind and size are checked before it is read
    // as a VIDEOINFOHEADER.
    if (type.formattype == FORMAT_VideoInfo && type.pbFormat != nullptr &&
        type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const auto* videoInfo = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        std::memcpy(&header, &videoInfo->bmiHeader, sizeof header);
        result = 0;
    }
    // Only after the copy, because videoInfo points into the block freed here.
    freeMediaType(type);
    return result;
}

// Returns 0 after a copy, 1 when the block already holds the newest frame, -1 on failure. With
// *held at 7 and the counter at 7 nothing is copied; at 8 the frame is copied and *held becomes 8.
// Should frame 9 arrive in between, the block has 9 under the number 8, and the next call copies 9
// again rather than missing it.
int copyCurrentFrame(Grabber grabber, int32_t size, void* buffer, uint64_t* held) {
    if (grabber == nullptr || buffer == nullptr || size <= 0) {
        return -1;
    }
    ISampleGrabber* sampleGrabber = as<ISampleGrabber>(grabber);
    // Read before the copy: the buffer then holds this frame or a later one.
    // Without a counter every frame counts as new.
    const FrameCounter* counter = counterOf(sampleGrabber);
    const uint64_t number = counter != nullptr ? counter->frames.load() : 0;
    // Number 0, no counter or no sample yet, never counts as held.
    if (held != nullptr && number != 0 && *held == number) {
        return 1;
    }
    // The capacity of `buffer` in bytes, despite the long pointer; a larger frame makes the call
    // fail.
    long bufferSize = size;
    const HRESULT hr = sampleGrabber->GetCurrentBuffer(&bufferSize, static_cast<long*>(buffer));
    if (FAILED(hr)) {
        return -1;
    }
    // Not reached on failure, so the next call tries the same frame again.
    if (held != nullptr) {
        *held = number;
    }
    return 0;
}

void setBufferSamples(Grabber grabber, bool on) {
    if (grabber != nullptr) {
        as<ISampleGrabber>(grabber)->SetBufferSamples(on ? TRUE : FALSE);
    }
}

// The handle's type picks the interface. Each overload gives back the one reference the handle
// carries, after which the handle must not be used.
void release(DeviceEnumerator enumerator) { releaseObject(as<ICreateDevEnum>(enumerator)); }
void release(MonikerEnum monikers) { releaseObject(as<IEnumMoniker>(monikers)); }
void release(Moniker moniker) { releaseObject(as<IMoniker>(moniker)); }
void release(Filter filter) { releaseObject(as<IBaseFilter>(filter)); }
void release(Graph graph) { releaseObject(as<IGraphBuilder>(graph)); }
void release(MediaControl control) { releaseObject(as<IMediaControl>(control)); }
void release(CaptureBuilder builder) { releaseObject(as<ICaptureGraphBuilder2>(builder)); }
void release(Grabber grabber) {
    if (grabber != nullptr) {
        // First the grabber lets go of the counter, then the table does, and only then is the
        // grabber released: the table entry is found by the grabber's address.
        as<ISampleGrabber>(grabber)->SetCallback(nullptr, 0);
        forgetCounter(as<ISampleGrabber>(grabber));
    }
    releaseObject(as<ISampleGrabber>(grabber));
}

}  // namespace port
