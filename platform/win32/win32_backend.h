// What the files of the Windows backend share: the system headers, set up
// once, the casts between the port's opaque handles and the real ones, and
// the backend's one state, reached through win32::backend().
//
// The backend implements the whole port with the system's own calls:
// - window system (window_system.cpp): user32; the screen is the monitor the
//   main window is on, the first window follows the monitor's scale
//   (per-monitor v2 awareness, WM_DPICHANGED), the end of the session runs
//   the program's shutdown;
// - drawing (drawing.cpp): GDI;
// - message boxes (message_box.cpp): the wide box, the texts from UTF-8;
// - sound input (wave_in.cpp): winmm's WAVE_MAPPER behind a service of its
//   own that reopens a device that stopped delivering, or that was not there;
// - cameras (video_devices.cpp): DirectShow; the shared mode rule over
//   IAMStreamConfig, RGB24 or YUY2 (the shared converter) into the grabber.
// It leaves out: converting NV12, I420 and MJPG itself (a mode of those
// connects only where the system converts it to RGB24; a camera of which no
// mode connects fails to bind), and sound devices other than WAVE_MAPPER.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef STRSAFE_NO_DEPRECATE
#define STRSAFE_NO_DEPRECATE  // dshow.h pulls in strsafe.h, which deprecates the C string functions
#endif
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "platform/port.h"

struct ISampleGrabber;  // qedit.h's, which only the camera file includes

// The port's bitmap header is the platform's, byte for byte, so it is
// handed to GDI and filled from DirectShow as it is.
static_assert(sizeof(BitmapInfoHeader) == sizeof(BITMAPINFOHEADER));
static_assert(sizeof(BitmapInfo) == sizeof(BITMAPINFO));
static_assert(offsetof(BitmapInfoHeader, biWidth) == offsetof(BITMAPINFOHEADER, biWidth));
static_assert(offsetof(BitmapInfoHeader, biHeight) == offsetof(BITMAPINFOHEADER, biHeight));
static_assert(offsetof(BitmapInfoHeader, biBitCount) == offsetof(BITMAPINFOHEADER, biBitCount));
static_assert(offsetof(BitmapInfoHeader, biCompression) == offsetof(BITMAPINFOHEADER, biCompression));
static_assert(offsetof(BitmapInfoHeader, biSizeImage) == offsetof(BITMAPINFOHEADER, biSizeImage));
static_assert(offsetof(BitmapInfoHeader, biClrImportant) == offsetof(BITMAPINFOHEADER, biClrImportant));
static_assert(offsetof(BitmapInfo, bmiColors) == offsetof(BITMAPINFO, bmiColors));

namespace win32 {

inline HWND toHwnd(port::Window window) { return reinterpret_cast<HWND>(window); }
inline port::Window toWindow(HWND hwnd) { return reinterpret_cast<port::Window>(hwnd); }
inline HDC toHdc(port::Dc dc) { return reinterpret_cast<HDC>(dc); }
inline port::Dc toDc(HDC hdc) { return reinterpret_cast<port::Dc>(hdc); }
inline HBITMAP toHbitmap(port::Bitmap bitmap) { return reinterpret_cast<HBITMAP>(bitmap); }
inline port::Bitmap toBitmap(HGDIOBJ object) { return reinterpret_cast<port::Bitmap>(object); }
inline const BITMAPINFO* toBitmapinfo(const BitmapInfo* info) { return reinterpret_cast<const BITMAPINFO*>(info); }

// UTF-8 to UTF-16 for the wide calls; an invalid sequence gives what
// MultiByteToWideChar makes of it, never a failure.
std::wstring widen(const char* text);
// UTF-16 (NUL-terminated) to UTF-8.
std::string narrow(const wchar_t* text);

// The window system (window_system.cpp). Atomic: the procedure runs on
// whichever thread a window's messages come to.
struct WindowSystem {
    // The one class the program registers; its procedure is the core's.
    std::atomic<port::WindowProc> classProcedure{nullptr};
    // The first window made, whose monitor is the screen.
    std::atomic<HWND> mainWindow{nullptr};
};

// Drawing (drawing.cpp). Only the window thread paints, one paint at a
// time, so one paint record carries BeginPaint's state to EndPaint.
struct Drawing {
    PAINTSTRUCT currentPaint{};
};

// The cameras (video_devices.cpp).
enum class Pixels { None, Rgb24, Yuy2 };  // the two layouts a chain can end in

// A frame's layout as its media type gives it; rows top-down or bottom-up.
struct Layout {
    Pixels pixels = Pixels::None;
    int width = 0;
    int height = 0;
    bool topDown = false;
    size_t stride = 0;
    size_t bytes() const { return stride * static_cast<size_t>(height); }
};

class FrameStore;  // a grabber's latest frame

// Each grabber's store and the layout the core was told of; looked up on
// the core's thread only. The grabber keeps its own reference to the store.
struct GrabberRecord {
    ISampleGrabber* grabber = nullptr;
    FrameStore* store = nullptr;
    Layout told;  // bottom-up RGB24 of the connected size
};

struct Video {
    GrabberRecord grabberRecords[16];
};

// The backend's whole state, one part for each file that keeps any.
struct Backend {
    WindowSystem windowSystem;
    Drawing drawing;
    Video video;
};

// Made on first use and never destroyed: the core's globals reach the port
// before main and after it.
Backend& backend();

}  // namespace win32
