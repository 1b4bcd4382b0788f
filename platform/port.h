// The port: everything Lumenwick needs of a platform, in one place.
//
// The core (app/, capture/, audio/sound_input) calls only what is declared
// here. Exactly one implementation is linked into a program:
//   platform/win32/    Windows: user32, gdi32, winmm, ole32 + DirectShow
//   platform/desktop/  Linux desktop: SDL2 + GStreamer
//   tests/fake/        the scripted fake the unit tests link
//   platform/template/ every function as a stub, built but never shipped
// A new platform starts as a copy of the template, filled in.
//
// Handles are opaque; each backend gives them its own meaning. Text crosses
// the port as UTF-8; each backend shows it natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/bitmap_info.h"

// The message vocabulary and the constants the core passes. On Windows
// <windows.h> already defines them (as macros, with these same values), so
// they are only defined here where it has not been included.
#ifndef WM_USER
inline constexpr unsigned WM_CREATE = 0x0001;
inline constexpr unsigned WM_DESTROY = 0x0002;
inline constexpr unsigned WM_SIZE = 0x0005;
inline constexpr unsigned WM_PAINT = 0x000F;
inline constexpr unsigned WM_QUIT = 0x0012;
inline constexpr unsigned WM_KEYDOWN = 0x0100;
inline constexpr unsigned WM_TIMER = 0x0113;
inline constexpr unsigned WM_LBUTTONDBLCLK = 0x0203;
inline constexpr unsigned WM_USER = 0x0400;

inline constexpr unsigned SIZE_RESTORED = 0;
inline constexpr unsigned SIZE_MINIMIZED = 1;
inline constexpr unsigned SIZE_MAXIMIZED = 2;

inline constexpr unsigned VK_ESCAPE = 0x1B;

inline constexpr unsigned CS_VREDRAW = 0x0001;
inline constexpr unsigned CS_HREDRAW = 0x0002;
inline constexpr unsigned CS_DBLCLKS = 0x0008;

inline constexpr unsigned WS_POPUP = 0x80000000u;
inline constexpr unsigned WS_VISIBLE = 0x10000000u;
inline constexpr unsigned WS_OVERLAPPEDWINDOW = 0x00CF0000u;
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

inline constexpr int SW_SHOWMAXIMIZED = 3;

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXDLGFRAME = 7;
inline constexpr int SM_CYDLGFRAME = 8;

inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr int IDOK = 1;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

inline constexpr unsigned PM_REMOVE = 0x0001;

inline constexpr unsigned WIM_OPEN = 0x3BE;
inline constexpr unsigned WIM_CLOSE = 0x3BF;
inline constexpr unsigned WIM_DATA = 0x3C0;
inline constexpr unsigned WAVE_MAPPER = 0xFFFFFFFFu;
inline constexpr unsigned CALLBACK_FUNCTION = 0x00030000u;
inline constexpr uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr unsigned MMSYSERR_NOERROR = 0;
#endif

// Posted once per filled sound buffer; lParam is the buffer's WaveHeader.
inline constexpr unsigned WM_AUDIOBLOCK = WM_USER + 10;

namespace port {

// ---------------------------------------------------------------------------
// Window system

struct WindowTag;
using Window = WindowTag*;

using WindowProc = intptr_t (*)(Window window, unsigned message, uintptr_t wParam, intptr_t lParam);

struct Message {
    Window window = nullptr;
    unsigned message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The main window's class. The backend adds the standard arrow cursor and
// the stock white background brush.
struct WindowClass {
    unsigned style = 0;           // CS_* flags
    WindowProc procedure = nullptr;
    int iconResource = 0;         // icon group in the program's own resources
    const char* className = nullptr;
};

// 0 when the class is registered, -1 when not.
int registerWindowClass(const WindowClass& windowClass);

// Outer size of a window of `style` whose client area is clientWidth x
// clientHeight (AdjustWindowRect on Windows).
void windowSizeForClient(unsigned style, int clientWidth, int clientHeight, int& width, int& height);

// A top-level window, shown when `style` has WS_VISIBLE. WM_CREATE reaches
// the class's procedure before this returns. Null when it cannot be made.
Window createWindow(const char* className, const char* title, unsigned style, int x, int y, int width,
                    int height);

// Waits for the next message of the thread. > 0: a message; 0: WM_QUIT was
// taken (message.wParam holds its code); < 0: failure.
int getMessage(Message& message);

// Hands a message to its window's procedure and returns what it returned.
intptr_t dispatchMessage(const Message& message);

// Default handling; closing the window destroys it and sends WM_DESTROY.
intptr_t defaultWindowProc(Window window, unsigned message, uintptr_t wParam, intptr_t lParam);

// WM_TIMER about every `milliseconds`; timer messages never pile up.
void setTimer(Window window, unsigned id, unsigned milliseconds);

void postQuitMessage(int exitCode);

// Safe from any thread; queued for the main thread in posting order.
// Non-zero when queued.
int postMessage(Window window, unsigned message, uintptr_t wParam, intptr_t lParam);

// Takes one queued message of `window` in [first, last] off the queue
// (with PM_REMOVE) and dispatches nothing. Non-zero when one was found.
int peekMessage(Message& message, Window window, unsigned first, unsigned last, unsigned flags);

// The whole client area is to be repainted, without erasing; a WM_PAINT follows.
void invalidateWindow(Window window);

int systemMetric(int index);  // SM_*
Rect windowRect(Window window);  // outer rectangle, screen coordinates
void clientSize(Window window, int& width, int& height);
void setWindowStyle(Window window, unsigned style);  // WS_*
void moveWindow(Window window, int x, int y, int width, int height, bool repaint);
void showWindow(Window window, int command);  // SW_*

// A modal box with no owner window. MB_YESNO answers IDYES or IDNO,
// MB_OK answers IDOK.
int messageBox(const char* text, const char* caption, unsigned type);

// ---------------------------------------------------------------------------
// Drawing

struct DcTag;
using Dc = DcTag*;  // a device context: a window's, a paint's or a memory surface
struct BitmapTag;
using Bitmap = BitmapTag*;

Dc getDc(Window window);
void releaseDc(Window window, Dc dc);
Dc createCompatibleDc(Dc dc);  // null on failure
void deleteDc(Dc dc);
Bitmap createCompatibleBitmap(Dc dc, int width, int height);  // black; null on failure
void deleteBitmap(Bitmap bitmap);
Bitmap selectBitmap(Dc dc, Bitmap bitmap);  // returns the bitmap selected before

// Copies `lines` rows of a bottom-up DIB, described by `bitmapInfo`, onto
// `dc` at (x, y) (DIB_RGB_COLORS).
void setDibitsToDevice(Dc dc, int x, int y, int width, int height, int sourceX, int sourceY,
                       int startScan, int lines, const void* bits, const BitmapInfo* bitmapInfo);

Dc beginPaint(Window window);
void endPaint(Window window, Dc paintDc);

// SRCCOPY from (sx, sy, sw, sh) of `source` onto (x, y, width, height) of `destination`.
void stretchBlt(Dc destination, int x, int y, int width, int height, Dc source, int sx, int sy, int sw,
                int sh);

// ---------------------------------------------------------------------------
// Sound input: a wave-in service

struct WaveInTag;
using WaveIn = WaveInTag*;

// Laid out as the platform's WAVEHDR. The core sets lpData and
// dwBufferLength; the rest belongs to the service.
struct WaveHeader {
    char* lpData = nullptr;
    uint32_t dwBufferLength = 0;
    uint32_t dwBytesRecorded = 0;
    uintptr_t dwUser = 0;
    uint32_t dwFlags = 0;
    uint32_t dwLoops = 0;
    WaveHeader* lpNext = nullptr;
    uintptr_t reserved = 0;
};

struct WaveFormat {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
};

// Called on the service's own thread: WIM_DATA with the filled header in
// param1, and the open and close notices.
using WaveInCallback = void (*)(WaveIn device, unsigned message, uintptr_t instance, uintptr_t param1,
                                uintptr_t param2);

// Each returns MMSYSERR_NOERROR (0) on success. Buffers are filled in the
// order they were added; stop and reset hand back every queued buffer.
unsigned waveInOpen(WaveIn* device, unsigned deviceId, const WaveFormat* format, WaveInCallback callback,
                    uintptr_t instance, unsigned flags);
unsigned waveInPrepareHeader(WaveIn device, WaveHeader* header, unsigned headerSize);
unsigned waveInAddBuffer(WaveIn device, WaveHeader* header, unsigned headerSize);
unsigned waveInStart(WaveIn device);
unsigned waveInStop(WaveIn device);
unsigned waveInReset(WaveIn device);
unsigned waveInUnprepareHeader(WaveIn device, WaveHeader* header, unsigned headerSize);
unsigned waveInClose(WaveIn device);

// ---------------------------------------------------------------------------
// Video devices: the video-input category, and one graph of capture chains

// Per-thread set-up of the device platform (CoInitialize / CoUninitialize).
void videoInitialize();
void videoUninitialize();

struct DeviceEnumeratorTag;
using DeviceEnumerator = DeviceEnumeratorTag*;  // the system device enumerator
struct MonikerEnumTag;
using MonikerEnum = MonikerEnumTag*;  // the devices of the video-input category
struct MonikerTag;
using Moniker = MonikerTag*;  // one device, not yet bound
struct FilterTag;
using Filter = FilterTag*;  // a bound device, or a sample grabber
struct GraphTag;
using Graph = GraphTag*;  // the filter graph manager
struct MediaControlTag;
using MediaControl = MediaControlTag*;  // the graph's run control
struct CaptureBuilderTag;
using CaptureBuilder = CaptureBuilderTag*;  // a capture graph builder
struct GrabberTag;
using Grabber = GrabberTag*;  // a sample grabber's control side

// Null when the enumerator cannot be made.
DeviceEnumerator createDeviceEnumerator();
// Null when the category holds no device.
MonikerEnum enumerateVideoInputs(DeviceEnumerator enumerator);
// 0 exactly when a moniker was fetched into `moniker`.
int nextMoniker(MonikerEnum monikers, Moniker& moniker);
// The device's friendly name, whole, in UTF-8. 0 on success, -1 when it
// cannot be read.
int readFriendlyName(Moniker moniker, std::string& name);
// The device's filter, or null when it cannot be bound.
Filter bindMoniker(Moniker moniker);

Graph createGraph();  // null on failure
MediaControl queryMediaControl(Graph graph);  // null on failure
void runGraph(MediaControl control);
void stopGraph(MediaControl control);

// One device's chain, built on `graph` from its bound `deviceFilter`: a
// sample grabber that accepts only uncompressed 24-bit RGB with a
// VIDEOINFOHEADER, added as "Sample Grabber"; a capture graph builder
// working on `graph`; the device added as "Device Filter"; its preview
// stream rendered into the grabber; buffering of the latest sample on.
// Fills what it made (each may stay null when a step fails).
struct Chain {
    CaptureBuilder builder = nullptr;
    Filter grabberFilter = nullptr;
    Grabber grabber = nullptr;
};
void buildChain(Graph graph, Filter deviceFilter, Chain& chain);

// The bitmap header the grabber's input connected with, written to
// `header`. 0 on success, -1 when no usable format can be read.
int readConnectedFormat(Grabber grabber, BitmapInfoHeader& header);

// Copies the latest buffered frame into `buffer` of `size` bytes: at least
// every pixel the picture's resize to 320x240 reads of it (resizeSamples;
// all of them at that size); a backend may leave the other bytes as they
// were. 0 on success; -1, with `buffer` untouched, when no frame has been
// buffered yet or the frame is larger than `size`.
// With `held`, the number of the frame `buffer` already holds (0: none):
// when the latest frame is that one, or one whose copy would leave `buffer`
// as it is, nothing is copied and the result is 1; otherwise `held` becomes
// the number of the frame copied. Frames are numbered from 1 in the order
// the grabber buffers them.
int copyCurrentFrame(Grabber grabber, int32_t size, void* buffer, uint64_t* held = nullptr);

void setBufferSamples(Grabber grabber, bool on);

void release(DeviceEnumerator enumerator);
void release(MonikerEnum monikers);
void release(Moniker moniker);
void release(Filter filter);
void release(Graph graph);
void release(MediaControl control);
void release(CaptureBuilder builder);
void release(Grabber grabber);

}  // namespace port
