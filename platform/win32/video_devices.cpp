// Video devices over COM and DirectShow: the system device enumerator, the
// filter graph, and one capture chain per device ending in a Sample Grabber.
//
// A camera is asked for the mode the shared rule picks (IAMStreamConfig),
// and its stream is connected as 24-bit RGB through whatever the system
// converts with, or else as YUY2, which the copy turns into RGB. A mode
// that cannot be connected gives way to the next in the rule's order; a
// camera of which no mode connects fails to bind, so that it is never
// counted as a camera that shows a picture. Frames are kept by the
// grabber's callback, each with the layout it came in, so that a frame of
// another size is scaled into the block the core was told of rather than
// written over it in another shape.
#include "platform/win32/win32_backend.h"

#include <dshow.h>
#include <qedit.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "image/picture_size.h"
#include "image/resize_samples.h"
#include "platform/shared/camera_mode.h"
#include "platform/shared/yuy2.h"

// qedit.h declares the interface; the class lives in libstrmiids.a without
// a header declaring it.
extern "C" const CLSID CLSID_SampleGrabber;

namespace {

using win32::FrameStore;
using win32::GrabberRecord;
using win32::Layout;
using win32::Pixels;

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

// Past this a size from a device is taken as garbage, not a frame.
constexpr LONG kLargestSide = 16384;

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

void deleteMediaType(AM_MEDIA_TYPE* type) {
    if (type != nullptr) {
        freeMediaType(*type);
        CoTaskMemFree(type);
    }
}

// The video header of a type with a VIDEOINFOHEADER, or null.
const VIDEOINFOHEADER* videoInfoOf(const AM_MEDIA_TYPE& type) {
    if (type.formattype != FORMAT_VideoInfo || type.pbFormat == nullptr || type.cbFormat < sizeof(VIDEOINFOHEADER)) {
        return nullptr;
    }
    return reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
}

// The layout of a connected type, or Pixels::None for anything this
// backend cannot copy. The sizes are the device's and checked here.
Layout layoutOf(const AM_MEDIA_TYPE& type) {
    Layout layout;
    const VIDEOINFOHEADER* info = videoInfoOf(type);
    if (info == nullptr || type.majortype != MEDIATYPE_Video) {
        return layout;
    }
    const LONG width = info->bmiHeader.biWidth;
    const LONG height = info->bmiHeader.biHeight;
    if (width <= 0 || width > kLargestSide || height == 0 || height < -kLargestSide || height > kLargestSide) {
        return layout;
    }
    layout.width = static_cast<int>(width);
    layout.height = static_cast<int>(height < 0 ? -height : height);
    if (type.subtype == MEDIASUBTYPE_RGB24 && info->bmiHeader.biBitCount == 24) {
        layout.pixels = Pixels::Rgb24;
        layout.topDown = height < 0;
        layout.stride = static_cast<size_t>(rowStride(layout.width));
    } else if (type.subtype == MEDIASUBTYPE_YUY2) {
        // YUV rows run top-down whatever the height's sign.
        layout.pixels = Pixels::Yuy2;
        layout.topDown = true;
        layout.stride = camera::yuy2RowBytes(layout.width);
    }
    return layout;
}

// ---------------------------------------------------------------------------
// Frames: kept by the grabber's callback, copied out on the core's thread

}  // namespace

// The latest frame a grabber passed, in the layout it came in. The
// streaming thread writes it, the core's thread reads it, both under the
// lock; a copy into the core's block never sees half a frame.
class win32::FrameStore final : public ISampleGrabberCB {
public:
    explicit FrameStore(const Layout& connected) : layout_(connected) {}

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
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // A sample may carry a new type (the camera changed its format); from
    // it on, frames are read in that layout.
    STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
        if (sample == nullptr) {
            return S_OK;
        }
        AM_MEDIA_TYPE* changed = nullptr;
        const bool hasNewType = sample->GetMediaType(&changed) == S_OK && changed != nullptr;
        BYTE* data = nullptr;
        const long length = sample->GetActualDataLength();
        std::lock_guard<std::mutex> hold(lock_);
        if (hasNewType) {
            layout_ = layoutOf(*changed);
        }
        deleteMediaType(changed);
        if (layout_.pixels == Pixels::None || FAILED(sample->GetPointer(&data)) || data == nullptr || length <= 0 ||
            static_cast<size_t>(length) < layout_.bytes()) {
            return S_OK;
        }
        frame_.assign(data, data + layout_.bytes());
        frameLayout_ = layout_;
        ++number_;
        return S_OK;
    }
    STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return S_OK; }

    // See port::copyCurrentFrame.
    int copyInto(const Layout& target, uint8_t* block, size_t size, uint64_t* held);

private:
    std::atomic<ULONG> references_{1};
    std::mutex lock_;
    Layout layout_;  // of the samples to come
    std::vector<uint8_t> frame_;
    Layout frameLayout_;  // of frame_
    uint64_t number_ = 0;
    std::vector<uint8_t> row_;  // one source row in BGR, for a frame to be scaled
};

namespace {

// The source's row `y`, counted from the top, in its stored order.
const uint8_t* sourceRow(const std::vector<uint8_t>& frame, const Layout& layout, int y) {
    const int stored = layout.topDown ? y : layout.height - 1 - y;
    return frame.data() + static_cast<size_t>(stored) * layout.stride;
}

// The shared converter's factors for the cameras' YUY2 (BT.601, limited).
const camera::Yuy2Conversion& yuy2Factors() {
    static const camera::Yuy2Conversion conversion = camera::yuy2Conversion(camera::Yuy2Colorimetry{});
    return conversion;
}

// One row of the source, counted from the top, as BGR into `target`
// (3 * width bytes). The YUY2 path is the one shared converter.
void rowToBgr(const uint8_t* source, const Layout& layout, uint8_t* target) {
    if (layout.pixels == Pixels::Yuy2) {
        camera::yuy2RowToBgr(source, target, layout.width, yuy2Factors());
    } else {
        std::memcpy(target, source, static_cast<size_t>(layout.width) * 3);
    }
}

// A YUY2 frame of the target's own size: only the pixels the picture's
// resize reads (resizeSamples) converted, each as the whole row's
// conversion gives it, and written; the rest of the block is left as it was.
void copyYuy2Samples(const std::vector<uint8_t>& frame, const Layout& source, const Layout& target, uint8_t* block,
                     std::vector<uint8_t>& row) {
    ResizeSamples samples;
    resizeSamples(target.width, target.height, kPictureWidth, kPictureHeight, samples);
    camera::SamplePlan plan;
    camera::planSamples(samples.columns.data(), samples.columns.size(), source.width, yuy2Factors(), plan);
    row.resize(3 * samples.columns.size());
    for (int32_t y : samples.rows) {
        camera::yuy2SamplesToBgr(sourceRow(frame, source, y), plan, yuy2Factors(), row.data());
        uint8_t* out = block + static_cast<size_t>(target.height - 1 - y) * target.stride;
        for (size_t i = 0; i < samples.columns.size(); ++i) {
            std::memcpy(out + 3 * static_cast<size_t>(samples.columns[i]), row.data() + 3 * i, 3);
        }
    }
}

// A frame of the target's own size: each row converted once, bottom-up.
void copySameSize(const std::vector<uint8_t>& frame, const Layout& source, const Layout& target, uint8_t* block,
                  std::vector<uint8_t>& row) {
    if (source.pixels == Pixels::Rgb24 && !source.topDown) {
        std::memcpy(block, frame.data(), target.bytes());
        return;
    }
    if (source.pixels == Pixels::Yuy2) {
        copyYuy2Samples(frame, source, target, block, row);
        return;
    }
    for (int y = 0; y < target.height; ++y) {
        uint8_t* out = block + static_cast<size_t>(target.height - 1 - y) * target.stride;
        rowToBgr(sourceRow(frame, source, y), source, out);
    }
}

// A frame of another size, nearest pixel, into the target's shape: a camera
// that changed its size keeps filling the block it was first given.
void copyScaled(const std::vector<uint8_t>& frame, const Layout& source, const Layout& target, uint8_t* block,
                std::vector<uint8_t>& row) {
    row.resize(static_cast<size_t>(source.width) * 3);
    int converted = -1;
    for (int y = 0; y < target.height; ++y) {
        const int sy = static_cast<int>(static_cast<int64_t>(y) * source.height / target.height);
        if (sy != converted) {
            rowToBgr(sourceRow(frame, source, sy), source, row.data());
            converted = sy;
        }
        uint8_t* out = block + static_cast<size_t>(target.height - 1 - y) * target.stride;
        for (int x = 0; x < target.width; ++x) {
            const size_t sx = static_cast<size_t>(static_cast<int64_t>(x) * source.width / target.width);
            std::memcpy(out + 3 * x, row.data() + 3 * sx, 3);
        }
    }
}

}  // namespace

int win32::FrameStore::copyInto(const Layout& target, uint8_t* block, size_t size, uint64_t* held) {
    std::lock_guard<std::mutex> hold(lock_);
    if (number_ == 0 || target.pixels != Pixels::Rgb24 || target.bytes() > size) {
        return -1;
    }
    if (held != nullptr && *held == number_) {
        return 1;
    }
    if (frameLayout_.width == target.width && frameLayout_.height == target.height) {
        copySameSize(frame_, frameLayout_, target, block, row_);
    } else {
        copyScaled(frame_, frameLayout_, target, block, row_);
    }
    if (held != nullptr) {
        *held = number_;
    }
    return 0;
}

namespace {

GrabberRecord* recordOf(ISampleGrabber* grabber) {
    for (GrabberRecord& record : win32::backend().video.grabberRecords) {
        if (grabber != nullptr && record.grabber == grabber) {
            return &record;
        }
    }
    return nullptr;
}

void keepFrames(ISampleGrabber* grabber, const Layout& connected) {
    for (GrabberRecord& record : win32::backend().video.grabberRecords) {
        if (record.grabber != nullptr) {
            continue;
        }
        auto* store = new FrameStore(connected);
        // 0: SampleCB, which hands over the sample itself.
        if (FAILED(grabber->SetCallback(store, 0))) {
            store->Release();
            return;
        }
        record.grabber = grabber;
        record.store = store;
        record.told.pixels = Pixels::Rgb24;
        record.told.width = connected.width;
        record.told.height = connected.height;
        record.told.stride = static_cast<size_t>(rowStride(connected.width));
        return;
    }
}

void forgetFrames(ISampleGrabber* grabber) {
    if (GrabberRecord* record = recordOf(grabber)) {
        record->store->Release();
        *record = GrabberRecord{};
    }
}

// ---------------------------------------------------------------------------
// Modes and connections

// One thing to try: a mode of the camera (null: the pin's own choice, for a
// camera without IAMStreamConfig) and the type the grabber accepts.
struct Attempt {
    const AM_MEDIA_TYPE* mode = nullptr;
    const GUID* grabberType = nullptr;
};

// The modes a camera's capture pin lists, its own types.
struct ModeList {
    IAMStreamConfig* config = nullptr;
    std::vector<AM_MEDIA_TYPE*> types;
    ~ModeList() {
        for (AM_MEDIA_TYPE* type : types) {
            deleteMediaType(type);
        }
        releaseObject(config);
    }
};

// The pin that takes IAMStreamConfig: preview if the camera has one, else capture.
IAMStreamConfig* findStreamConfig(ICaptureGraphBuilder2* builder, IBaseFilter* device) {
    for (const GUID* category : {&PIN_CATEGORY_PREVIEW, &PIN_CATEGORY_CAPTURE}) {
        IAMStreamConfig* config = nullptr;
        if (SUCCEEDED(builder->FindInterface(category, &MEDIATYPE_Video, device, IID_IAMStreamConfig,
                                             reinterpret_cast<void**>(&config))) &&
            config != nullptr) {
            return config;
        }
    }
    return nullptr;
}

void listModes(ICaptureGraphBuilder2* builder, IBaseFilter* device, ModeList& list) {
    list.config = findStreamConfig(builder, device);
    if (list.config == nullptr) {
        return;
    }
    int count = 0;
    int capsSize = 0;
    if (FAILED(list.config->GetNumberOfCapabilities(&count, &capsSize)) || count <= 0 ||
        capsSize < static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS))) {
        return;
    }
    // A device's count bounds nothing of ours: a real camera lists dozens.
    count = std::min(count, 512);
    std::vector<BYTE> caps(static_cast<size_t>(capsSize));
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* type = nullptr;
        if (SUCCEEDED(list.config->GetStreamCaps(i, &type, caps.data())) && type != nullptr) {
            list.types.push_back(type);
        }
    }
}

// The rule's view of the modes: what it ranks, with the index into the list.
std::vector<camera::CameraMode> rankable(const ModeList& list) {
    std::vector<camera::CameraMode> modes;
    for (size_t i = 0; i < list.types.size(); ++i) {
        const AM_MEDIA_TYPE& type = *list.types[i];
        const VIDEOINFOHEADER* info = videoInfoOf(type);
        if (info == nullptr || type.majortype != MEDIATYPE_Video) {
            continue;
        }
        camera::CameraMode mode;
        const bool rgb = type.subtype == MEDIASUBTYPE_RGB24;
        const bool yuy2 = type.subtype == MEDIASUBTYPE_YUY2;
        mode.compressed = !rgb && !yuy2;
        mode.format = rgb ? "RGB24" : yuy2 ? "YUY2" : type.subtype == MEDIASUBTYPE_MJPG ? "MJPG" : "";
        mode.width = static_cast<int>(std::clamp<LONG>(info->bmiHeader.biWidth, 0, kLargestSide));
        const LONG height = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
        mode.height = static_cast<int>(std::clamp<LONG>(height, 0, kLargestSide));
        // Frames per second as 10^7 / frame time: a rational, exactly.
        if (info->AvgTimePerFrame > 0 && info->AvgTimePerFrame <= 10000000LL * 3600) {
            mode.rateNumerator = 10000000;
            mode.rateDenominator = static_cast<int>(info->AvgTimePerFrame);
        }
        mode.order = i;
        modes.push_back(mode);
    }
    return modes;
}

// What to try, in the rule's order; per mode RGB24 through the system's
// converters first, then YUY2 as it is when the mode is YUY2.
std::vector<Attempt> attemptsFor(const ModeList& list) {
    std::vector<Attempt> attempts;
    std::vector<camera::CameraMode> left = rankable(list);
    while (!left.empty()) {
        const size_t best = camera::chooseMode(left);
        if (best >= left.size()) {
            break;
        }
        const AM_MEDIA_TYPE* mode = list.types[left[best].order];
        attempts.push_back(Attempt{mode, &MEDIASUBTYPE_RGB24});
        if (mode->subtype == MEDIASUBTYPE_YUY2) {
            attempts.push_back(Attempt{mode, &MEDIASUBTYPE_YUY2});
        }
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(best));
    }
    if (attempts.empty()) {
        // No mode list: whatever the pin connects with.
        attempts.push_back(Attempt{nullptr, &MEDIASUBTYPE_RGB24});
        attempts.push_back(Attempt{nullptr, &MEDIASUBTYPE_YUY2});
    }
    return attempts;
}

// The grabber's only accepted type: the subtype described by a
// VIDEOINFOHEADER of any size; everything else zero.
HRESULT requestType(ISampleGrabber* grabber, const GUID& subtype) {
    AM_MEDIA_TYPE type;
    std::memset(&type, 0, sizeof type);
    type.majortype = MEDIATYPE_Video;
    type.subtype = subtype;
    type.formattype = FORMAT_VideoInfo;
    return grabber->SetMediaType(&type);
}

std::vector<IBaseFilter*> filtersOf(IGraphBuilder* graph) {
    std::vector<IBaseFilter*> filters;
    IEnumFilters* list = nullptr;
    if (FAILED(graph->EnumFilters(&list)) || list == nullptr) {
        return filters;
    }
    IBaseFilter* filter = nullptr;
    while (filters.size() < 256 && list->Next(1, &filter, nullptr) == S_OK && filter != nullptr) {
        filters.push_back(filter);
        filter = nullptr;
    }
    list->Release();
    return filters;
}

void releaseAll(std::vector<IBaseFilter*>& filters) {
    for (IBaseFilter* filter : filters) {
        filter->Release();
    }
    filters.clear();
}

// Every pin of `filter` disconnected, from both ends.
void disconnectPins(IGraphBuilder* graph, IBaseFilter* filter) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)) || pins == nullptr) {
        return;
    }
    IPin* pin = nullptr;
    for (int n = 0; n < 64 && pins->Next(1, &pin, nullptr) == S_OK && pin != nullptr; ++n) {
        IPin* peer = nullptr;
        if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer != nullptr) {
            graph->Disconnect(peer);
            peer->Release();
        }
        graph->Disconnect(pin);
        pin->Release();
        pin = nullptr;
    }
    pins->Release();
}

// A failed attempt undone: what the builder inserted leaves the graph, the
// device and the grabber are left unconnected.
void undoAttempt(IGraphBuilder* graph, const std::vector<IBaseFilter*>& before, IBaseFilter* device,
                 IBaseFilter* grabberFilter) {
    std::vector<IBaseFilter*> now = filtersOf(graph);
    for (IBaseFilter* filter : now) {
        if (std::find(before.begin(), before.end(), filter) == before.end()) {
            graph->RemoveFilter(filter);
        }
    }
    releaseAll(now);
    disconnectPins(graph, device);
    disconnectPins(graph, grabberFilter);
}

// The layout the grabber's input connected with.
Layout connectedLayout(ISampleGrabber* grabber) {
    AM_MEDIA_TYPE type;
    std::memset(&type, 0, sizeof type);
    if (FAILED(grabber->GetConnectedMediaType(&type))) {
        return Layout{};
    }
    const Layout layout = layoutOf(type);
    freeMediaType(type);
    return layout;
}

// The device's stream into the grabber, trying each attempt in turn until
// one connects as a layout the copy can read: the grabber then holds that
// type and the pin that mode. Returns the layout, Pixels::None when none
// connects (everything tried is undone).
Layout connectCamera(IGraphBuilder* graph, ICaptureGraphBuilder2* builder, IBaseFilter* device,
                     IBaseFilter* grabberFilter, ISampleGrabber* grabber) {
    ModeList modes;
    listModes(builder, device, modes);
    for (const Attempt& attempt : attemptsFor(modes)) {
        std::vector<IBaseFilter*> before = filtersOf(graph);
        if (attempt.mode != nullptr && modes.config != nullptr) {
            modes.config->SetFormat(const_cast<AM_MEDIA_TYPE*>(attempt.mode));
        }
        requestType(grabber, *attempt.grabberType);
        Layout layout;
        if (SUCCEEDED(builder->RenderStream(&PIN_CATEGORY_PREVIEW, nullptr, device, nullptr,
                                            grabberFilter))) {
            layout = connectedLayout(grabber);
        }
        if (layout.pixels != Pixels::None) {
            releaseAll(before);
            return layout;
        }
        undoAttempt(graph, before, device, grabberFilter);
        releaseAll(before);
    }
    return Layout{};
}

// Whether any mode of a freshly bound camera connects, tried in a graph of
// its own that is taken apart again; the camera's filter comes out of it
// unconnected and in no graph.
bool connects(IBaseFilter* device) {
    IGraphBuilder* graph = nullptr;
    IBaseFilter* grabberFilter = nullptr;
    ISampleGrabber* grabber = nullptr;
    ICaptureGraphBuilder2* builder = nullptr;
    bool connected = false;
    if (SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, kInprocContext, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&graph))) &&
        SUCCEEDED(CoCreateInstance(CLSID_SampleGrabber, nullptr, kInprocContext, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&grabberFilter))) &&
        SUCCEEDED(grabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber))) &&
        SUCCEEDED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, kInprocContext, IID_ICaptureGraphBuilder2,
                                   reinterpret_cast<void**>(&builder))) &&
        SUCCEEDED(builder->SetFiltergraph(graph)) && SUCCEEDED(graph->AddFilter(grabberFilter, L"Sample Grabber")) &&
        SUCCEEDED(graph->AddFilter(device, L"Device Filter"))) {
        connected = connectCamera(graph, builder, device, grabberFilter, grabber).pixels != Pixels::None;
    } else {
        // Without the system's pieces nothing can be tried here; the chain
        // itself will meet the same lack and show nothing.
        connected = true;
    }
    if (graph != nullptr) {
        std::vector<IBaseFilter*> filters = filtersOf(graph);
        for (IBaseFilter* filter : filters) {
            graph->RemoveFilter(filter);
        }
        releaseAll(filters);
    }
    releaseObject(builder);
    releaseObject(grabber);
    releaseObject(grabberFilter);
    releaseObject(graph);
    return connected;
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

// A camera none of whose modes connects binds to nothing: the user is told
// and offered the next one, rather than shown a black picture for good.
Filter bindMoniker(Moniker moniker) {
    if (moniker == nullptr) {
        return nullptr;
    }
    IBaseFilter* filter = nullptr;
    const HRESULT hr = as<IMoniker>(moniker)->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                                           reinterpret_cast<void**>(&filter));
    if (FAILED(hr) || filter == nullptr) {
        releaseObject(filter);
        return nullptr;
    }
    if (!connects(filter)) {
        filter->Release();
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
    IGraphBuilder* graphBuilder = as<IGraphBuilder>(graph);
    IBaseFilter* device = as<IBaseFilter>(deviceFilter);

    IBaseFilter* grabberFilter = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SampleGrabber, nullptr, kInprocContext, IID_IBaseFilter,
                                reinterpret_cast<void**>(&grabberFilter)))) {
        grabberFilter = nullptr;
    }
    chain.grabberFilter = asHandle<Filter>(grabberFilter);

    ISampleGrabber* grabber = nullptr;
    if (grabberFilter != nullptr &&
        FAILED(grabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber)))) {
        grabber = nullptr;
    }
    chain.grabber = asHandle<Grabber>(grabber);

    if (grabber != nullptr) {
        requestType(grabber, MEDIASUBTYPE_RGB24);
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

    if (builder != nullptr && graphBuilder != nullptr) {
        builder->SetFiltergraph(graphBuilder);
    }
    if (graphBuilder != nullptr && device != nullptr) {
        graphBuilder->AddFilter(device, L"Device Filter");
    }
    Layout layout;
    if (builder != nullptr && graphBuilder != nullptr && device != nullptr && grabber != nullptr) {
        layout = connectCamera(graphBuilder, builder, device, grabberFilter, grabber);
    }
    if (grabber != nullptr) {
        if (layout.pixels != Pixels::None) {
            keepFrames(grabber, layout);
        }
        setBufferSamples(chain.grabber, true);
    }
}

// The header of the frames the copy writes: bottom-up 24-bit RGB of the
// connected size, whatever layout the camera's stream has.
int readConnectedFormat(Grabber grabber, BitmapInfoHeader& header) {
    const GrabberRecord* record = recordOf(as<ISampleGrabber>(grabber));
    if (record == nullptr) {
        return -1;
    }
    header = rgb24Header(record->told.width, record->told.height);
    return 0;
}

int copyCurrentFrame(Grabber grabber, int32_t size, void* buffer, uint64_t* held) {
    if (grabber == nullptr || buffer == nullptr || size <= 0) {
        return -1;
    }
    GrabberRecord* record = recordOf(as<ISampleGrabber>(grabber));
    if (record == nullptr) {
        return -1;
    }
    return record->store->copyInto(record->told, static_cast<uint8_t*>(buffer), static_cast<size_t>(size), held);
}

// The store keeps the latest frame of a chain that has one; the grabber's
// own copy of each sample would only be made and never read.
void setBufferSamples(Grabber grabber, bool on) {
    if (grabber != nullptr) {
        const bool stored = recordOf(as<ISampleGrabber>(grabber)) != nullptr;
        as<ISampleGrabber>(grabber)->SetBufferSamples(on && !stored ? TRUE : FALSE);
    }
}

void release(DeviceEnumerator enumerator) { releaseObject(as<ICreateDevEnum>(enumerator)); }
void release(MonikerEnum monikers) { releaseObject(as<IEnumMoniker>(monikers)); }
void release(Moniker moniker) { releaseObject(as<IMoniker>(moniker)); }
void release(Filter filter) { releaseObject(as<IBaseFilter>(filter)); }
void release(Graph graph) { releaseObject(as<IGraphBuilder>(graph)); }
void release(MediaControl control) { releaseObject(as<IMediaControl>(control)); }
void release(CaptureBuilder builder) { releaseObject(as<ICaptureGraphBuilder2>(builder)); }
void release(Grabber grabber) {
    if (grabber != nullptr) {
        as<ISampleGrabber>(grabber)->SetCallback(nullptr, 0);
        forgetFrames(as<ISampleGrabber>(grabber));
    }
    releaseObject(as<ISampleGrabber>(grabber));
}

}  // namespace port
