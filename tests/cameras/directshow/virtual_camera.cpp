// A camera for the Windows tests: a DirectShow video source filter with one
// output pin of the capture category that offers a list of modes, as a USB
// webcam does, through its media types and IAMStreamConfig, and delivers the
// chosen one from a thread of its own.
//
// Set by the environment of the process that uses it:
//   LUMENWICK_TEST_CAMERA_MODES  "YUY2 1920x1080@5,YUY2 640x480@30,MJPG 1280x720@30"
//                                (RGB24, YUY2 or MJPG; default "RGB24 <SIZE>@30")
//   LUMENWICK_TEST_CAMERA_SIZE   the default mode's size ("640x480", default 320x240)
//   LUMENWICK_TEST_CAMERA_JPEG   a folder of WxH.jpg frames for the MJPG modes
//   LUMENWICK_TEST_CAMERA_DELAY  milliseconds before the first frame
//   LUMENWICK_TEST_CAMERA_CHANGE "WxH N": the same format at another size
//                                from frame N on (the new type on the
//                                sample), its picture's halves swapped
//   LUMENWICK_TEST_CAMERA_NO_CONFIG  set: no IAMStreamConfig, as some cameras
//   LUMENWICK_TEST_CAMERA_LOG    a file that gets a line for each format set,
//                                each connection and each change
// and at registration LUMENWICK_TEST_CAMERA_NAME, its friendly name.
//
// The picture: the top half is test colour A, the bottom half test colour B
// (test_picture.h, which the checks read too).
#include "tests/cameras/directshow/com_object.h"

#include <dshow.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "image/bitmap_info.h"
#include "tests/cameras/directshow/test_picture.h"

namespace {

// {92667209-42A7-41E8-9923-3F40FFDB08D9}
const CLSID kCameraClsid = {0x92667209, 0x42a7, 0x41e8, {0x99, 0x23, 0x3f, 0x40, 0xff, 0xdb, 0x08, 0xd9}};
// The text form of kCameraClsid, used to build the registry key name. The two must change
// together: COM finds the DLL through this one, and DllGetClassObject compares the request with
// the binary one.
const wchar_t kCameraClsidText[] = L"{92667209-42A7-41E8-9923-3F40FFDB08D9}";
// Serves as both the pin's name and its id: QueryId hands it out and FindPin compares against it.
// It has to stay an array, since QueryId takes its sizeof.
const wchar_t kPinName[] = L"Capture";

// Set on process attach. registerServerKeys needs it to get the DLL's own path; with a null handle
// GetModuleFileNameW would return the path of the host program.
HMODULE thisModule = nullptr;

enum class Kind { Rgb24, Yuy2, Mjpg };

// One format the camera can send. The filter's list owns these, and the pin keeps plain pointers
// to its elements.
struct Mode {
    Kind kind = Kind::Rgb24;
    LONG width = 320;
    LONG height = 240;
    int fps = 30;
    std::vector<BYTE> jpeg;  // MJPG: the one frame it sends

    // In DirectShow's units of 100 ns, rounded down: 30 fps gives 333333. describes() compares
    // this value exactly. fps must not be zero, which parseMode ensures.
    REFERENCE_TIME frameTime() const { return 10000000 / fps; }
    // YUY2 stores two pixels in four bytes, so an odd width is rounded up to a whole pair: width 5
    // takes 3 pairs, 12 bytes.
    LONG stride() const { return kind == Kind::Yuy2 ? (width + 1) / 2 * 4 : static_cast<LONG>(rowStride(width)); }
    // For MJPG this is the length of the loaded file, and 0 if there was none to read; stream()
    // sends nothing for a mode of zero bytes.
    LONG bytes() const { return kind == Kind::Mjpg ? static_cast<LONG>(jpeg.size()) : stride() * height; }
    const char* name() const { return kind == Kind::Rgb24 ? "RGB24" : kind == Kind::Yuy2 ? "YUY2" : "MJPG"; }
};

// An unset variable and one set to nothing both come back as an empty string, so callers test only
// for empty.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The arguments are passed in the order what, name, width, height, fps, so each format must begin
// with %s for `what`. It may stop early, as "%sstopped" does, because printf ignores surplus
// arguments. The file is opened and closed for each line, so another process can read a line as
// soon as it is written.
void logLine(const char* format, const Mode& mode, const char* what = "") {
    const std::string path = environment("LUMENWICK_TEST_CAMERA_LOG");
    if (path.empty()) {
        return;
    }
    if (FILE* file = std::fopen(path.c_str(), "a")) {
        std::fprintf(file, format, what, mode.name(), static_cast<int>(mode.width), static_cast<int>(mode.height),
                     mode.fps);
        std::fputc('\n', file);
        std::fclose(file);
    }
}

// A file that can't be opened gives an empty result, not an error. Reading stops once 64 MiB are
// held.
std::vector<BYTE> readFile(const std::string& path) {
    std::vector<BYTE> bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        BYTE chunk[65536];
        size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0 && bytes.size() < (64u << 20)) {
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        std::fclose(file);
    }
    return bytes;
}

// Reads one entry such as "YUY2 640x480@30". On false, `mode` may already have a new kind, so the
// caller must drop it.
bool parseMode(const std::string& text, Mode& mode) {
    char kind[8] = {};
    int width = 0;
    int height = 0;
    int fps = 0;
    // %7s leaves room for the terminator in kind[8], and the leading blank skips spaces after a
    // comma. The limits keep later arithmetic in range: 4096 x 4096 pixels at 3 bytes are about 50
    // million bytes, which fits a LONG, and a rate of at least 1 keeps frameTime() from dividing
    // by zero.
    if (std::sscanf(text.c_str(), " %7s %dx%d@%d", kind, &width, &height, &fps) != 4 || width < 2 || width > 4096 ||
        height < 2 || height > 4096 || fps < 1 || fps > 120) {
        return false;
    }
    const std::string name = kind;
    // An unknown name becomes Rgb24 here only until the next test rejects the entry.
    mode.kind = name == "YUY2" ? Kind::Yuy2 : name == "MJPG" ? Kind::Mjpg : Kind::Rgb24;
    if (name != "RGB24" && name != "YUY2" && name != "MJPG") {
        return false;
    }
    mode.width = width;
    mode.height = height;
    mode.fps = fps;
    // For 1280x720 the file is 1280x720.jpg in the given folder. A missing file doesn't reject the
    // mode: it is still offered and can be connected, with an empty picture.
    if (mode.kind == Kind::Mjpg) {
        mode.jpeg = readFile(environment("LUMENWICK_TEST_CAMERA_JPEG") + "/" + std::to_string(width) + "x" +
                             std::to_string(height) + ".jpg");
    }
    return true;
}

// Gives the modes in the order listed, which is also the order in which they are offered. Entries
// that don't parse are skipped. The result has at least one element, and the calls to
// modes().front() elsewhere depend on that.
std::vector<Mode> modesFromEnvironment() {
    std::vector<Mode> modes;
    std::string list = environment("LUMENWICK_TEST_CAMERA_MODES");
    // The default is built as text so that the size goes through the same checks as a listed mode.
    // A size that fails them leaves the list empty, and the plain 320x240 Mode below is used.
    if (list.empty()) {
        const std::string size = environment("LUMENWICK_TEST_CAMERA_SIZE");
        list = "RGB24 " + (size.empty() ? std::string("320x240") : size) + "@30";
    }
    size_t start = 0;
    while (start <= list.size()) {
        // find() returns npos after the last comma, and min() turns that into the end of the text.
        // In "YUY2 640x480@30,MJPG 1280x720@30" the first piece ends at 15 and the next starts at
        // 16; after the last piece start is size + 1, which ends the loop.
        const size_t end = std::min(list.find(',', start), list.size());
        Mode mode;
        if (parseMode(list.substr(start, end - start), mode)) {
            modes.push_back(mode);
        }
        start = end + 1;
    }
    if (modes.empty()) {
        modes.push_back(Mode{});
    }
    return modes;
}

// The size change, if any: the mode it changes to and the frame it starts at.
bool changeFromEnvironment(Mode& to, long& frame) {
    int width = 0;
    int height = 0;
    const std::string text = environment("LUMENWICK_TEST_CAMERA_CHANGE");
    // sscanf stores into `frame` before the ranges are checked, so the caller may use it only when
    // the result is true. `to` is left alone on failure, and on success only its size is set.
    if (std::sscanf(text.c_str(), "%dx%d %ld", &width, &height, &frame) != 3 || width < 2 || width > 4096 ||
        height < 2 || height > 4096 || frame < 0) {
        return false;
    }
    to.width = width;
    to.height = height;
    return true;
}

// Fills `type` with the mode's media type; pbFormat is the caller's to free.
bool fillMediaType(AM_MEDIA_TYPE& type, const Mode& mode) {
    // Cleared before anything can fail, so after a false return the type holds no pointer that
    // would need freeing.
    std::memset(&type, 0, sizeof type);
    auto* info = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
    if (info == nullptr) {
        return false;
    }
    std::memset(info, 0, sizeof *info);
    info->AvgTimePerFrame = mode.frameTime();
    // For YUY2 640x480 at 30 fps: 1280 bytes a row, 614400 a frame, 147456000 bits a second.
    info->dwBitRate = static_cast<DWORD>(mode.bytes()) * 8 * static_cast<DWORD>(mode.fps);
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = mode.width;
    info->bmiHeader.biHeight = mode.height;  // bottom-up RGB; YUV rows run top-down anyway
    info->bmiHeader.biPlanes = 1;
    // A JPEG has no fixed size, so the size of the picture as raw 24-bit pixels is given instead:
    // 2764800 for 1280x720.
    info->bmiHeader.biSizeImage = static_cast<DWORD>(mode.kind == Kind::Mjpg ? mode.width * mode.height * 3
                                                                            : mode.bytes());
    type.majortype = MEDIATYPE_Video;
    switch (mode.kind) {
        case Kind::Rgb24:
            info->bmiHeader.biBitCount = 24;
            info->bmiHeader.biCompression = BI_RGB;
            type.subtype = MEDIASUBTYPE_RGB24;
            break;
        case Kind::Yuy2:
            info->bmiHeader.biBitCount = 16;
            info->bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
            type.subtype = MEDIASUBTYPE_YUY2;
            break;
        case Kind::Mjpg:
            info->bmiHeader.biBitCount = 24;
            info->bmiHeader.biCompression = MAKEFOURCC('M', 'J', 'P', 'G');
            type.subtype = MEDIASUBTYPE_MJPG;
            break;
    }
    // Compressed frames differ in length, which DirectShow expresses as no fixed size together
    // with a sample size of 0.
    type.bFixedSizeSamples = mode.kind != Kind::Mjpg;
    type.bTemporalCompression = FALSE;
    type.lSampleSize = mode.kind == Kind::Mjpg ? 0 : static_cast<ULONG>(mode.bytes());
    type.formattype = FORMAT_VideoInfo;
    type.cbFormat = sizeof(VIDEOINFOHEADER);
    // From here the format block belongs to `type`, and whoever ends up with the type has to free
    // it with CoTaskMemFree.
    type.pbFormat = reinterpret_cast<BYTE*>(info);
    return true;
}

// Makes a type for a COM caller to keep. Both the structure and its format block come from
// CoTaskMemAlloc, because the caller frees them with CoTaskMemFree. If the second allocation fails
// the first is undone, so the result is either complete or null.
AM_MEDIA_TYPE* newMediaType(const Mode& mode) {
    auto* made = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (made != nullptr && !fillMediaType(*made, mode)) {
        CoTaskMemFree(made);
        made = nullptr;
    }
    return made;
}

// Frees what the type points to but not the structure itself, which suits the local variables it
// is used on. The pointers are cleared, so a second call does nothing.
void freeMediaType(AM_MEDIA_TYPE& type) {
    CoTaskMemFree(type.pbFormat);
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    if (type.pUnk != nullptr) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

// Whether `type` names `mode`: every field given must agree (a partial
// type may leave the GUIDs null and the format out).
bool describes(const AM_MEDIA_TYPE* type, const Mode& mode, bool partialAllowed) {
    // The comparison is made against a complete type built from the mode, so what is offered and
    // what is accepted come from the same code. It must be freed on the way out, whatever the
    // result.
    AM_MEDIA_TYPE ours;
    if (!fillMediaType(ours, mode)) {
        return false;
    }
    auto agrees = [partialAllowed](const GUID& given, const GUID& wanted) {
        return given == wanted || (partialAllowed && given == GUID_NULL);
    };
    bool ok = agrees(type->majortype, ours.majortype) && agrees(type->subtype, ours.subtype) &&
              agrees(type->formattype, ours.formattype);
    // The size is compared only if a video format is named. A partial type that gives just the
    // major type therefore matches the first mode it is tried on.
    if (ok && type->formattype == FORMAT_VideoInfo) {
        // The length has to be checked before the block is read as a VIDEOINFOHEADER. A missing or
        // short block passes only where partial types are allowed.
        if (type->pbFormat == nullptr || type->cbFormat < sizeof(VIDEOINFOHEADER)) {
            ok = partialAllowed;
        } else {
            const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
            // The sign of the height only tells the row order, so 480 and -480 both match a mode
            // of 480 lines.
            const LONG height = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
            // A frame time of 0 means that no rate was given and matches any. Otherwise it must be
            // equal: 333333 matches 30 fps, 333334 does not.
            ok = info->bmiHeader.biWidth == mode.width && height == mode.height &&
                 (info->AvgTimePerFrame == 0 || info->AvgTimePerFrame == mode.frameTime());
        }
    }
    freeMediaType(ours);
    return ok;
}

// BT.601 at limited range, rounded: what a webcam's YUY2 of these colours is.
void yuvOf(const unsigned char* rgb, BYTE& y, BYTE& u, BYTE& v) {
    const double r = rgb[0];
    const double g = rgb[1];
    const double b = rgb[2];
    // Colour A (220, 180, 40) has luma 176.0 and becomes Y 167, U 61, V 156; colour B (30, 60,
    // 200) has luma 66.99 and becomes Y 74, U 194, V 105.
    const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
    // Adding 0.5 before the cast cuts off the fraction rounds to nearest. The clamp comes first
    // because converting a double outside the range of BYTE is undefined.
    auto byte = [](double value) { return static_cast<BYTE>(std::clamp(value + 0.5, 0.0, 255.0)); };
    y = byte(16 + 219 * luma / 255);
    u = byte(128 + 224 * (b - luma) / (1.772 * 255));
    v = byte(128 + 224 * (r - luma) / (1.402 * 255));
}

// After a change of size the halves swap, so that a check can tell the
// new frames from the old.
void paintFrame(BYTE* data, const Mode& mode, bool swapped = false) {
    // `data` must have room for mode.bytes() bytes, here the whole file.
    if (mode.kind == Kind::Mjpg) {
        std::memcpy(data, mode.jpeg.data(), mode.jpeg.size());
        return;
    }
    const LONG stride = mode.stride();
    for (LONG row = 0; row < mode.height; ++row) {
        // RGB rows are stored bottom-up, YUY2 rows top-down.
        const LONG fromTop = mode.kind == Kind::Yuy2 ? row : mode.height - 1 - row;
        const bool top = (fromTop < mode.height / 2) != swapped;
        const unsigned char* colour = top ? test_picture::kColourA : test_picture::kColourB;
        BYTE* line = data + row * stride;
        // Also clears bytes after the last pixel that the loops below don't write.
        std::memset(line, 0, static_cast<size_t>(stride));
        if (mode.kind == Kind::Yuy2) {
            BYTE y = 0;
            BYTE u = 0;
            BYTE v = 0;
            yuvOf(colour, y, u, v);
            // Each group is Y, U, Y, V: two pixels with a brightness each and one shared pair of
            // colour values. The count is rounded up as in stride(), so an odd width fills its
            // last pair too.
            for (LONG pair = 0; pair < (mode.width + 1) / 2; ++pair) {
                line[4 * pair] = y;
                line[4 * pair + 1] = u;
                line[4 * pair + 2] = y;
                line[4 * pair + 3] = v;
            }
            continue;
        }
        for (LONG x = 0; x < mode.width; ++x) {
            // 24-bit BI_RGB pixels are stored as blue, green, red, the reverse of the order in
            // test_picture.h.
            line[3 * x] = colour[2];
            line[3 * x + 1] = colour[1];
            line[3 * x + 2] = colour[0];
        }
    }
}

class CameraFilter;

// The filter's one output pin. connected_, input_, allocator_ and current_ form a group that
// Connect fills and releaseConnection clears. The streaming thread reads them without the lock,
// which relies on Connect and Disconnect refusing to work unless the filter is stopped.
class CapturePin final : public ComObject<CapturePin, IPin, IKsPropertySet, IAMStreamConfig> {
public:
    CapturePin(CameraFilter* filter, IUnknown* owner) : ComObject(owner), filter_(filter) {}
    // The pin is a member of the filter, so this runs after the body of ~CameraFilter has deleted
    // the lock. releaseConnection must therefore not take it.
    ~CapturePin() override { releaseConnection(); }

    // Each cast matters: the interfaces are separate bases at different addresses, and the result
    // travels as void*, so the pointer must already be the right one. IUnknown has to yield the
    // same base each time, since COM compares those pointers to tell objects apart.
    void* find(REFIID iid) {
        if (iid == IID_IUnknown || iid == IID_IPin) {
            return static_cast<IPin*>(this);
        }
        if (iid == IID_IKsPropertySet) {
            return static_cast<IKsPropertySet*>(this);
        }
        // With the variable set the interface is denied, and a program can pick a mode only
        // through the media type it connects with.
        if (iid == IID_IAMStreamConfig && environment("LUMENWICK_TEST_CAMERA_NO_CONFIG").empty()) {
            return static_cast<IAMStreamConfig*>(this);
        }
        return nullptr;
    }

    // IPin
    STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    // This pin is the output side: it starts connections by calling the other pin's
    // ReceiveConnection and doesn't accept them itself.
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
    // End of stream and flushing travel downstream, to input pins, so a call here is an error by
    // the caller.
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // IKsPropertySet: the pin category, which is how a capture pin is found.
    STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD dataSize, DWORD* returned) override;
    STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

    // IAMStreamConfig: the modes, and the one the next connection uses.
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** type) override;
    STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override;
    STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override;

    HRESULT startStreaming();
    void stopStreaming();

    // The media types offered, in order: the set format alone once one is set.
    std::vector<const Mode*> offered() const;

private:
    HRESULT decideAllocator();
    void releaseConnection();
    static DWORD WINAPI streamingThread(void* pin);
    void stream();

    // Not counted: the filter contains this pin, and a counted reference back to it would keep the
    // filter alive for good.
    CameraFilter* filter_;
    // This and the next two hold counted references, given up in releaseConnection.
    IPin* connected_ = nullptr;
    IMemInputPin* input_ = nullptr;
    IMemAllocator* allocator_ = nullptr;
    HANDLE thread_ = nullptr;
    // Atomic because stopStreaming writes it while the streaming thread polls it without a lock.
    std::atomic<bool> stopRequested_{false};
    // This and set_ point into the filter's mode list and own nothing. Disconnecting clears
    // current_ but leaves set_, so a chosen format lasts over a reconnection.
    const Mode* current_ = nullptr;  // the connected mode
    const Mode* set_ = nullptr;      // from SetFormat
};

// The source filter. lock_ guards the state changes here and the pin's connection and chosen
// format, so a connection can't change in the middle of a start or stop. state_ is atomic as well,
// because GetState and the streaming thread read it without the lock.
class CameraFilter final : public ComObject<CameraFilter, IBaseFilter> {
public:
    // The pin gets its filter pointers before the filter is fully built, so its constructor may
    // only store them.
    CameraFilter() : modes_(modesFromEnvironment()), pin_(this, static_cast<IBaseFilter*>(this)) {
        InitializeCriticalSection(&lock_);
        Mode to;
        long frame = 0;
        if (changeFromEnvironment(to, frame)) {
            // The changed mode takes its kind, rate and JPEG bytes from the first mode in the
            // list; only the size comes from the variable.
            changed_ = modes_.front();
            changed_.width = to.width;
            changed_.height = to.height;
            // Left at -1 when there is no change, which is what changed() tests. 0 is valid and
            // means the very first frame has the new size.
            changeAt_ = frame;
        }
    }
    // graph_ is not released here because JoinFilterGraph takes no reference to it.
    ~CameraFilter() override {
        if (clock_ != nullptr) {
            clock_->Release();
        }
        DeleteCriticalSection(&lock_);
    }

    void* find(REFIID iid) {
        // IBaseFilter derives from IMediaFilter, that from IPersist, and that from IUnknown, so
        // one pointer serves all four.
        if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter || iid == IID_IBaseFilter) {
            return static_cast<IBaseFilter*>(this);
        }
        return nullptr;
    }

    STDMETHODIMP GetClassID(CLSID* clsid) override {
        if (clsid == nullptr) {
            return E_POINTER;
        }
        *clsid = kCameraClsid;
        return S_OK;
    }

    // The state changes before the pin is stopped, so the streaming thread already sees that it
    // should deliver no new frame while stopStreaming waits for it. Stopping a stopped filter does
    // nothing and logs nothing. The mode given to logLine is only there to fill the parameter.
    STDMETHODIMP Stop() override {
        EnterCriticalSection(&lock_);
        if (state_ != State_Stopped) {
            state_ = State_Stopped;
            pin_.stopStreaming();
            logLine("%sstopped", modes_.front(), "");
        }
        LeaveCriticalSection(&lock_);
        return S_OK;
    }
    STDMETHODIMP Pause() override {
        EnterCriticalSection(&lock_);
        HRESULT hr = S_OK;
        // The thread is started only when coming from stopped. Going from running to paused keeps
        // it, and it idles until the next Run. If the start fails the filter stays stopped.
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
            // Pause enters the same lock again, which a critical section allows on the thread that
            // holds it. Run thus starts the thread from a stopped filter before the state becomes
            // running.
            hr = Pause();
        }
        if (SUCCEEDED(hr)) {
            state_ = State_Running;
        }
        LeaveCriticalSection(&lock_);
        return hr;
    }
    // The timeout is not needed: Pause, Run and Stop finish their change before they return, so no
    // transition is ever pending.
    STDMETHODIMP GetState(DWORD, FILTER_STATE* state) override {
        if (state == nullptr) {
            return E_POINTER;
        }
        *state = state_;
        // A live source has nothing to cue while paused.
        return state_ == State_Paused ? VFW_S_CANT_CUE : S_OK;
    }
    // The new clock is referenced before the old one is released; the other way round, setting the
    // same clock again could destroy it. The clock is only kept for GetSyncSource; frames are
    // paced by Sleep in stream().
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override {
        EnterCriticalSection(&lock_);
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
        // The pointer is copied and referenced under one lock, so SetSyncSource can't release the
        // clock in between.
        EnterCriticalSection(&lock_);
        *clock = clock_;
        if (clock_ != nullptr) {
            clock_->AddRef();
        }
        LeaveCriticalSection(&lock_);
        return S_OK;
    }

    STDMETHODIMP EnumPins(IEnumPins** pins) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override {
        if (id == nullptr || pin == nullptr) {
            return E_POINTER;
        }
        if (std::wcscmp(id, kPinName) != 0) {
            *pin = nullptr;
            return VFW_E_NOT_FOUND;
        }
        *pin = &pin_;
        // The pin passes this on to the filter, so a caller that holds only the pin keeps the
        // whole filter alive.
        pin_.AddRef();
        return S_OK;
    }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override {
        if (info == nullptr) {
            return E_POINTER;
        }
        EnterCriticalSection(&lock_);
        // wcsncpy adds no terminator when the name fills the space, hence the explicit one. The
        // caller has to release the graph it is given.
        std::wcsncpy(info->achName, name_, MAX_FILTER_NAME - 1);
        info->achName[MAX_FILTER_NAME - 1] = L'\0';
        info->pGraph = graph_;
        if (graph_ != nullptr) {
            graph_->AddRef();
        }
        LeaveCriticalSection(&lock_);
        return S_OK;
    }
    // Called with a null graph when the filter leaves its graph. A null name leaves the stored
    // name empty.
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
        EnterCriticalSection(&lock_);
        graph_ = graph;  // not owned: the graph owns its filters
        name_[0] = L'\0';
        if (name != nullptr) {
            std::wcsncpy(name_, name, MAX_FILTER_NAME - 1);
            name_[MAX_FILTER_NAME - 1] = L'\0';
        }
        LeaveCriticalSection(&lock_);
        return S_OK;
    }
    STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

    FILTER_STATE state() const { return state_; }
    const std::vector<Mode>& modes() const { return modes_; }
    // The mode frames switch to from frame changeAt() on, when there is one.
    const Mode* changed() const { return changeAt_ >= 0 ? &changed_ : nullptr; }
    long changeAt() const { return changeAt_; }
    // Lent to the pin, so that both use a single lock and no order between two locks has to be
    // kept.
    CRITICAL_SECTION* lock() { return &lock_; }
    IPin* pin() { return &pin_; }

private:
    CRITICAL_SECTION lock_{};
    std::atomic<FILTER_STATE> state_{State_Stopped};
    IReferenceClock* clock_ = nullptr;
    IFilterGraph* graph_ = nullptr;
    WCHAR name_[MAX_FILTER_NAME] = {};
    // Must not change after construction: the pin's set_ and current_ and the streaming thread
    // point at its elements, and a reallocation would leave them dangling.
    std::vector<Mode> modes_;
    Mode changed_;
    long changeAt_ = -1;
    CapturePin pin_;
};

// A COM enumerator over a list the filter holds: its pin, or the media
// types the pin offers. `take` hands out a new reference or a new copy of
// item i, `count` says how many there are.
template <class Interface, class Item>
class ListEnumerator final : public ComObject<ListEnumerator<Interface, Item>, Interface> {
public:
    using Take = HRESULT (*)(CameraFilter* filter, ULONG index, Item** item);
    using Count = ULONG (*)(CameraFilter* filter);

    // The filter is referenced for as long as the enumerator lives, since the lists and the pin
    // belong to it. A new enumerator already has one reference, which goes to whoever asked for
    // it.
    ListEnumerator(CameraFilter* filter, const IID& iid, Take take, Count count, ULONG position)
        : filter_(filter), iid_(iid), take_(take), count_(count), position_(position) {
        filter_->AddRef();
    }
    ~ListEnumerator() override { filter_->Release(); }

    void* find(REFIID iid) { return iid == IID_IUnknown || iid == iid_ ? static_cast<Interface*>(this) : nullptr; }

    STDMETHODIMP Next(ULONG count, Item** items, ULONG* fetched) override {
        if (items == nullptr) {
            return E_POINTER;
        }
        ULONG taken = 0;
        // The count is asked for again before each item, so a list that has shrunk simply ends
        // early. After a SetFormat leaves one of three types, an enumerator at position 2 returns
        // nothing more.
        while (taken < count && position_ < count_(filter_)) {
            const HRESULT result = take_(filter_, position_, &items[taken]);
            if (FAILED(result)) {
                break;
            }
            // Advanced only once the item has been handed out. If taking one fails, the caller
            // keeps those before it, gets S_FALSE, and the next call tries the same item again.
            ++position_;
            ++taken;
        }
        if (fetched != nullptr) {
            *fetched = taken;
        }
        return taken == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        const ULONG total = count_(filter_);
        // min() keeps the unsigned subtraction from wrapping if the list is now shorter than the
        // position. With 3 items at position 2, Skip(4) finds 1 left, moves to 3 and returns
        // S_FALSE.
        const ULONG left = total - std::min(position_, total);
        position_ = std::min(total, position_ + count);
        return count <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        position_ = 0;
        return S_OK;
    }
    // The copy starts at the current position and then moves on its own, with its own reference to
    // the filter.
    STDMETHODIMP Clone(Interface** clone) override {
        if (clone == nullptr) {
            return E_POINTER;
        }
        *clone = new (std::nothrow) ListEnumerator(filter_, iid_, take_, count_, position_);
        return *clone == nullptr ? E_OUTOFMEMORY : S_OK;
    }

private:
    CameraFilter* filter_;
    // A reference, not a copy, so it must name something that outlives the enumerator, as the
    // global IID constants do.
    const IID& iid_;
    Take take_;
    Count count_;
    ULONG position_;
};

using PinEnumerator = ListEnumerator<IEnumPins, IPin>;
using MediaTypeEnumerator = ListEnumerator<IEnumMediaTypes, AM_MEDIA_TYPE>;

HRESULT takePin(CameraFilter* filter, ULONG, IPin** pin) {
    *pin = filter->pin();
    (*pin)->AddRef();
    return S_OK;
}
ULONG onePin(CameraFilter*) { return 1; }

// The cast is valid because pin() returns the address of pin_, which is a CapturePin.
CapturePin* pinOf(CameraFilter* filter) { return static_cast<CapturePin*>(filter->pin()); }

HRESULT takeMediaType(CameraFilter* filter, ULONG index, AM_MEDIA_TYPE** type) {
    const std::vector<const Mode*> offered = pinOf(filter)->offered();
    // offered() builds a new list for each call, so the index is checked against this one and not
    // only against the earlier count.
    if (index >= offered.size()) {
        return E_FAIL;
    }
    *type = newMediaType(*offered[index]);
    return *type == nullptr ? E_OUTOFMEMORY : S_OK;
}
ULONG mediaTypeCount(CameraFilter* filter) { return static_cast<ULONG>(pinOf(filter)->offered().size()); }

STDMETHODIMP CameraFilter::EnumPins(IEnumPins** pins) {
    if (pins == nullptr) {
        return E_POINTER;
    }
    *pins = new (std::nothrow) PinEnumerator(this, IID_IEnumPins, takePin, onePin, 0);
    return *pins == nullptr ? E_OUTOFMEMORY : S_OK;
}

std::vector<const Mode*> CapturePin::offered() const {
    std::vector<const Mode*> modes;
    if (set_ != nullptr) {
        modes.push_back(set_);
        return modes;
    }
    // Must loop by reference: Connect keeps one of these pointers in current_, and the address of
    // a loop copy would be dead by then.
    for (const Mode& mode : filter_->modes()) {
        modes.push_back(&mode);
    }
    return modes;
}

// Offers the modes in order until the other pin accepts one. With a null `type` all are tried,
// otherwise only those it describes. If none is accepted, the initial VFW_E_NO_ACCEPTABLE_TYPES is
// what the caller gets.
STDMETHODIMP CapturePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (receivePin == nullptr) {
        return E_POINTER;
    }
    EnterCriticalSection(filter_->lock());
    HRESULT hr = VFW_E_NO_ACCEPTABLE_TYPES;
    if (connected_ != nullptr) {
        hr = VFW_E_ALREADY_CONNECTED;
    } else if (filter_->state() != State_Stopped) {
        hr = VFW_E_NOT_STOPPED;
    } else {
        for (const Mode* mode : offered()) {
            if (type != nullptr && !describes(type, *mode, true)) {
                continue;
            }
            AM_MEDIA_TYPE ours;
            if (!fillMediaType(ours, *mode)) {
                hr = E_OUTOFMEMORY;
                break;
            }
            // `ours` is freed as soon as this returns, so the other pin has to copy whatever it
            // keeps.
            const HRESULT received = receivePin->ReceiveConnection(this, &ours);
            freeMediaType(ours);
            // A refusal only moves on to the next mode. A failure after acceptance, below, ends
            // the search.
            if (FAILED(received)) {
                continue;
            }
            // These have to be set before decideAllocator, which reads both connected_ and
            // current_.
            connected_ = receivePin;
            connected_->AddRef();
            current_ = mode;
            hr = decideAllocator();
            if (FAILED(hr)) {
                // The other pin already considers itself connected, so it must be told before our
                // reference to it is dropped.
                receivePin->Disconnect();
                releaseConnection();
                break;
            }
            logLine("%sconnected %s %dx%d@%d", *mode);
            break;
        }
    }
    LeaveCriticalSection(filter_->lock());
    return hr;
}

// Agrees with the connected input pin on who provides the sample buffers and how large they are.
// On failure it leaves whatever it has obtained in the members; Connect then calls
// releaseConnection to give that back.
HRESULT CapturePin::decideAllocator() {
    HRESULT hr = connected_->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input_));
    if (FAILED(hr)) {
        input_ = nullptr;
        return hr;
    }
    // The receiver's own allocator is preferred, and the standard memory allocator is the
    // fallback. allocator_ is reset to null on failure so that releaseConnection doesn't release
    // an invalid pointer.
    if (FAILED(input_->GetAllocator(&allocator_)) || allocator_ == nullptr) {
        allocator_ = nullptr;
        hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                              reinterpret_cast<void**>(&allocator_));
        if (FAILED(hr)) {
            allocator_ = nullptr;
            return hr;
        }
    }
    // Room for the connected mode and for the size it may change to.
    LONG largest = std::max<LONG>(current_->bytes(), 1);
    if (filter_->changed() != nullptr) {
        largest = std::max(largest, filter_->changed()->bytes());
    }
    ALLOCATOR_PROPERTIES wanted{};
    wanted.cBuffers = 3;
    wanted.cbBuffer = largest;
    wanted.cbAlign = 1;
    wanted.cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual{};
    hr = allocator_->SetProperties(&wanted, &actual);
    if (FAILED(hr)) {
        return hr;
    }
    // An allocator may grant less than was asked. Then stream() would find the samples too small
    // and skip the frames, so the connection fails here instead.
    if (actual.cbBuffer < wanted.cbBuffer) {
        return E_FAIL;
    }
    // FALSE says the samples are not read-only. The receiver may alter them, because stream()
    // copies the picture afresh into each one.
    return input_->NotifyAllocator(allocator_, FALSE);
}

// Gives up whatever part of a connection exists, so it also serves a half-made one, and calling it
// twice does no harm. The allocator is decommitted before it is released because the receiver may
// hold it too.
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
    current_ = nullptr;
}

// Ends only this side of the connection; in DirectShow the graph calls Disconnect on each of the
// two pins.
STDMETHODIMP CapturePin::Disconnect() {
    EnterCriticalSection(filter_->lock());
    HRESULT hr = S_OK;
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

STDMETHODIMP CapturePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (type == nullptr) {
        return E_POINTER;
    }
    EnterCriticalSection(filter_->lock());
    HRESULT hr = S_OK;
    if (connected_ == nullptr) {
        // Cleared so that a caller who frees the type after a failure finds no stray pointers. On
        // success the format block is the caller's to free.
        std::memset(type, 0, sizeof *type);
        hr = VFW_E_NOT_CONNECTED;
    } else if (!fillMediaType(*type, *current_)) {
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
    // The filter pointer in `info` is a counted reference that the caller must release.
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
    // The size includes the terminator: "Capture" is 8 wide characters, 16 bytes. The caller frees
    // the copy with CoTaskMemFree.
    std::memcpy(*id, kPinName, sizeof kPinName);
    return S_OK;
}

STDMETHODIMP CapturePin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (type == nullptr) {
        return E_POINTER;
    }
    // Unlike Connect, this wants a complete type. Once a format has been set, only that one is
    // accepted.
    for (const Mode* mode : offered()) {
        if (describes(type, *mode, false)) {
            return S_OK;
        }
    }
    return S_FALSE;
}

STDMETHODIMP CapturePin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (types == nullptr) {
        return E_POINTER;
    }
    *types = new (std::nothrow) MediaTypeEnumerator(filter_, IID_IEnumMediaTypes, takeMediaType, mediaTypeCount, 0);
    return *types == nullptr ? E_OUTOFMEMORY : S_OK;
}

STDMETHODIMP CapturePin::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD dataSize, DWORD* returned) {
    if (set != AMPROPSETID_Pin) {
        return E_PROP_SET_UNSUPPORTED;
    }
    if (id != AMPROPERTY_PIN_CATEGORY) {
        return E_PROP_ID_UNSUPPORTED;
    }
    // A caller may pass no buffer just to learn the size. The size is also reported before the
    // buffer is checked, so a caller whose buffer is too small still finds out how much is needed.
    if (data == nullptr && returned == nullptr) {
        return E_POINTER;
    }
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
    if (support != nullptr) {
        *support = KSPROPERTY_SUPPORT_GET;
    }
    return S_OK;
}

STDMETHODIMP CapturePin::SetFormat(AM_MEDIA_TYPE* type) {
    EnterCriticalSection(filter_->lock());
    HRESULT hr = VFW_E_INVALIDMEDIATYPE;
    // Comes before the state check, so clearing the choice works even while connected. The current
    // connection keeps its mode, as current_ is separate.
    if (type == nullptr) {
        set_ = nullptr;  // back to every mode
        hr = S_OK;
    } else if (connected_ != nullptr || filter_->state() != State_Stopped) {
        hr = VFW_E_WRONG_STATE;
    } else {
        // Searches the filter's whole list and not offered(), which would hold only the earlier
        // choice and make it impossible to replace.
        for (const Mode& mode : filter_->modes()) {
            if (describes(type, mode, false)) {
                set_ = &mode;
                logLine("%sset %s %dx%d@%d", mode);
                hr = S_OK;
                break;
            }
        }
    }
    LeaveCriticalSection(filter_->lock());
    return hr;
}

STDMETHODIMP CapturePin::GetFormat(AM_MEDIA_TYPE** type) {
    if (type == nullptr) {
        return E_POINTER;
    }
    EnterCriticalSection(filter_->lock());
    // The connected mode comes first, then the chosen one, then the first in the list, which is
    // there because the list has at least one element.
    const Mode* mode = current_ != nullptr ? current_ : set_ != nullptr ? set_ : &filter_->modes().front();
    *type = newMediaType(*mode);
    LeaveCriticalSection(filter_->lock());
    return *type == nullptr ? E_OUTOFMEMORY : S_OK;
}

// Counts every mode even after SetFormat has narrowed what the pin offers, so the indexes for
// GetStreamCaps stay the same.
STDMETHODIMP CapturePin::GetNumberOfCapabilities(int* count, int* size) {
    if (count == nullptr || size == nullptr) {
        return E_POINTER;
    }
    *count = static_cast<int>(filter_->modes().size());
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

STDMETHODIMP CapturePin::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) {
    if (type == nullptr || caps == nullptr) {
        return E_POINTER;
    }
    // S_FALSE rather than an error code, so a caller must compare with S_OK before it uses the
    // type.
    if (index < 0 || index >= static_cast<int>(filter_->modes().size())) {
        return S_FALSE;
    }
    const Mode& mode = filter_->modes()[static_cast<size_t>(index)];
    *type = newMediaType(mode);
    if (*type == nullptr) {
        return E_OUTOFMEMORY;
    }
    // One fixed size and rate per entry, as many webcams list them.
    auto* config = reinterpret_cast<VIDEO_STREAM_CONFIG_CAPS*>(caps);
    // `caps` must have room for the size that GetNumberOfCapabilities reports; its length isn't
    // passed, so it can't be checked here.
    std::memset(config, 0, sizeof *config);
    config->guid = FORMAT_VideoInfo;
    config->InputSize = config->MinCroppingSize = config->MaxCroppingSize = SIZE{mode.width, mode.height};
    config->MinOutputSize = config->MaxOutputSize = SIZE{mode.width, mode.height};
    config->OutputGranularityX = config->OutputGranularityY = 1;
    config->MinFrameInterval = config->MaxFrameInterval = mode.frameTime();
    config->MinBitsPerSecond = config->MaxBitsPerSecond = mode.bytes() * 8 * mode.fps;
    return S_OK;
}

// Called with the filter's lock held, on the way from stopped to paused.
HRESULT CapturePin::startStreaming() {
    if (connected_ == nullptr || allocator_ == nullptr || input_ == nullptr) {
        return S_OK;  // an unconnected pin simply has nothing to deliver
    }
    // Must come before the thread starts, since GetBuffer fails on an allocator that isn't
    // committed.
    HRESULT hr = allocator_->Commit();
    if (FAILED(hr)) {
        return hr;
    }
    // Reset before the thread exists: the flag is still true after an earlier stop and would end
    // the new thread at once.
    stopRequested_ = false;
    thread_ = CreateThread(nullptr, 0, &CapturePin::streamingThread, this, 0, nullptr);
    return thread_ == nullptr ? E_FAIL : S_OK;
}

// Called with the filter's lock held; the streaming thread never takes it.
void CapturePin::stopStreaming() {
    if (thread_ == nullptr) {
        return;
    }
    // Set before Decommit. The decommit makes a waiting GetBuffer fail, and the thread then
    // returns to its loop test, where it must already find the flag set.
    stopRequested_ = true;
    if (allocator_ != nullptr) {
        allocator_->Decommit();  // wakes a GetBuffer that waits for a free sample
    }
    // The thread tests the flag every 10 ms during the initial delay and after each frame's sleep,
    // which is one second at most, at 1 fps.
    WaitForSingleObject(thread_, 10000);
    CloseHandle(thread_);
    thread_ = nullptr;
}

// CreateThread needs a plain function, so the pin arrives as its argument. COM is initialised
// because the thread calls the allocator, the samples and the input pin.
DWORD WINAPI CapturePin::streamingThread(void* pin) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    static_cast<CapturePin*>(pin)->stream();
    CoUninitialize();
    return 0;
}

// Runs from the first Pause until Stop. Frame count, timestamps and mode are local, so each new
// start begins at frame 0 with the connected mode, even if the previous run had changed size,
// while a pause in between keeps them.
void CapturePin::stream() {
    const Mode* mode = current_;
    // atol gives 0 for an empty or non-numeric value, which means no delay. The clamp limits it to
    // one minute.
    const DWORD delay = static_cast<DWORD>(std::clamp(std::atol(environment("LUMENWICK_TEST_CAMERA_DELAY").c_str()),
                                                      0L, 60000L));
    // Sleeps in short steps so that a stop doesn't have to wait out the delay. The delay is
    // rounded up to whole steps: 25 takes three, 30 ms.
    for (DWORD waited = 0; waited < delay && !stopRequested_; waited += 10) {
        Sleep(10);
    }
    REFERENCE_TIME start = 0;
    long frames = 0;
    // The picture is painted once and copied into each sample. At least one byte is allocated, so
    // data() is valid even for an empty mode.
    std::vector<BYTE> picture(static_cast<size_t>(std::max<LONG>(mode->bytes(), 1)));
    paintFrame(picture.data(), *mode);
    while (!stopRequested_) {
        // Converts units of 100 ns to milliseconds: 333333 becomes 33. The sleep comes before each
        // frame, so the real pace is only approximate, while the timestamps below advance by the
        // exact frame time.
        Sleep(static_cast<DWORD>(mode->frameTime() / 10000));
        // While paused the loop idles here without counting frames or advancing the time, so the
        // stream resumes where it left off.
        if (stopRequested_ || filter_->state() != State_Running) {
            continue;
        }
        // `frames` counts the frames delivered, so with N = 3 the first three have the old size
        // and the fourth the new one. If that fourth can't be delivered the count stays at 3, and
        // the next round makes the change again, with its new type.
        const bool change = filter_->changed() != nullptr && frames == filter_->changeAt();
        if (change) {
            mode = filter_->changed();
            picture.assign(static_cast<size_t>(std::max<LONG>(mode->bytes(), 1)), 0);
            paintFrame(picture.data(), *mode, true);
        }
        IMediaSample* sample = nullptr;
        // Waits until a sample is free. It fails once the allocator is decommitted, and the loop
        // test then sees the stop.
        if (FAILED(allocator_->GetBuffer(&sample, nullptr, nullptr, 0)) || sample == nullptr) {
            continue;
        }
        BYTE* data = nullptr;
        // The size check guards the copy below, and the last condition keeps an MJPG mode without
        // a file from sending empty samples.
        if (SUCCEEDED(sample->GetPointer(&data)) && data != nullptr && sample->GetSize() >= mode->bytes() &&
            mode->bytes() > 0) {
            std::memcpy(data, picture.data(), static_cast<size_t>(mode->bytes()));
            if (change) {
                AM_MEDIA_TYPE type;
                if (fillMediaType(type, *mode)) {
                    // Only the first sample of the new size has the type attached; the receiver is
                    // to take it as valid for the samples that follow.
                    sample->SetMediaType(&type);
                    freeMediaType(type);
                    logLine("%schanged to %s %dx%d@%d", *mode);
                }
            }
            // The buffer may be larger than the frame, since it is sized for the largest mode, so
            // the real length has to be set each time.
            sample->SetActualDataLength(mode->bytes());
            sample->SetSyncPoint(TRUE);
            // Each frame starts where the last one ended: at 30 fps 0 to 333333, then 333333 to
            // 666666.
            REFERENCE_TIME end = start + mode->frameTime();
            sample->SetTime(&start, &end);
            start = end;
            input_->Receive(sample);
            ++frames;
        }
        // Also reached when the frame was skipped. Without it the allocator would run out of
        // samples and GetBuffer would wait until the stop.
        sample->Release();
    }
}

class ClassFactory final : public ComObject<ClassFactory, IClassFactory> {
public:
    void* find(REFIID iid) {
        return iid == IID_IUnknown || iid == IID_IClassFactory ? static_cast<IClassFactory*>(this) : nullptr;
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        // Aggregation isn't supported: the new filter has no outer object to pass its references
        // to.
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        auto* filter = new (std::nothrow) CameraFilter;
        if (filter == nullptr) {
            return E_OUTOFMEMORY;
        }
        // The new filter starts with one reference and QueryInterface adds the caller's, so the
        // Release below leaves exactly that one. If the interface isn't supported, the same
        // Release destroys the filter.
        const HRESULT hr = filter->QueryInterface(iid, object);
        filter->Release();
        return hr;
    }
    // Nothing to count, as DllCanUnloadNow refuses to unload in any case.
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// Static: its first reference is never given up.
ClassFactory classFactory;

// Used for both registering and unregistering, so the variable must have the same value both times
// for the entry to be found again.
const wchar_t* cameraName() {
    const wchar_t* name = _wgetenv(L"LUMENWICK_TEST_CAMERA_NAME");
    return name != nullptr && name[0] != L'\0' ? name : L"Lumenwick Test Camera";
}

LONG setString(HKEY key, const wchar_t* name, const wchar_t* value) {
    // The registry expects the size in bytes with the terminator: "Both" is 5 wide characters, 10
    // bytes.
    const DWORD bytes = static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes);
}

// Writes the class key and, under it, InprocServer32 with the path of this DLL, which is what COM
// reads to load the camera. GetModuleFileNameW needs thisModule, so DllMain must have run.
HRESULT registerServerKeys() {
    wchar_t path[MAX_PATH] = {};
    if (GetModuleFileNameW(thisModule, path, MAX_PATH) == 0) {
        return E_FAIL;
    }
    // The prefix has 6 characters and the id 38, so with the terminator the name takes 45 of the
    // 96.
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
        // "Both" lets COM create the filter directly in either kind of apartment, without a proxy
        // between it and its user.
        setString(serverKey, L"ThreadingModel", L"Both");
        RegCloseKey(serverKey);
    }
    RegCloseKey(classKey);
    return status == ERROR_SUCCESS ? S_OK : E_FAIL;
}

// Both calls go through the filter mapper, the documented way to put a
// device into a category.
HRESULT withFilterMapper(bool add) {
    const HRESULT init = CoInitialize(nullptr);
    IFilterMapper2* mapper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  reinterpret_cast<void**>(&mapper));
    if (SUCCEEDED(hr)) {
        if (add) {
            // The modes depend on the environment of the process that later loads the filter, so
            // registration names one fixed type.
            static const REGPINTYPES pinType = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24};
            REGFILTERPINS2 pin{};
            pin.dwFlags = REG_PINFLAG_B_OUTPUT;
            pin.cInstances = 1;
            pin.nMediaTypes = 1;
            pin.lpMediaType = &pinType;
            pin.clsPinCategory = &PIN_CATEGORY_CAPTURE;
            REGFILTER2 filter{};
            filter.dwVersion = 2;
            // With this merit the graph builder doesn't pick the filter by itself; programs find
            // it by listing the video input devices.
            filter.dwMerit = MERIT_DO_NOT_USE;
            filter.cPins2 = 1;
            filter.rgPins2 = &pin;
            hr = mapper->RegisterFilter(kCameraClsid, cameraName(), nullptr, &CLSID_VideoInputDeviceCategory,
                                        cameraName(), &filter);
        } else {
            hr = mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, cameraName(), kCameraClsid);
        }
        // The mapper must be released before CoUninitialize, which may unload the code behind it.
        mapper->Release();
    }
    // Each successful CoInitialize needs its CoUninitialize, including one that found COM already
    // initialised. If it failed because the thread uses the other threading mode, COM still works
    // but there is nothing to balance.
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
        // DllMain ignores thread attach and detach, so Windows needn't send them.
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
    // On success this adds a reference to the static factory for the caller, whose Release then
    // leaves the factory's own first reference in place.
    return classFactory.QueryInterface(iid, object);
}

// Loaded for the whole run of the process that uses it.
HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }

HRESULT WINAPI DllRegisterServer() {
    // The class keys go first, so that the device doesn't appear in the category before COM can
    // create it. If they fail, the category is left untouched.
    const HRESULT hr = registerServerKeys();
    return FAILED(hr) ? hr : withFilterMapper(true);
}

HRESULT WINAPI DllUnregisterServer() { return withFilterMapper(false); }

}  // extern "C"
