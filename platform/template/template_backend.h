// The template backend: the whole port as stubs that answer as a machine
// with no window system, no camera and no microphone; the program built
// from it only shows that the port is whole.
//
// Implemented: nothing; over each stub one line says what the real call does.
// Left out: everything. A backend made from this copy lists here what it
// implements and what it leaves out, as desktop_backend.h and
// win32_backend.h do.
//
// What the files of a backend share: the platform's headers, set up once,
// the meaning each handle of the port has on this platform, and the one
// state of the backend. Keep the platform's own headers out of every other
// header of the program.
#pragma once

#include "platform/port.h"

// A backend either defines the handles as structs of its own (as the
// desktop backend does: struct port::WindowTag { ... };) or casts them to
// and from the platform's handles (as the Windows backend does). The stubs
// make no handle, so none is defined here.

namespace stub {

// The backend's whole state, one part for each file that keeps any (the
// window system's classes and queue, the sound service's callback, ...),
// every file reaching it through backend(). The stubs keep none.
struct Backend {};

// Made on first use and never destroyed: the core's globals reach the port
// before main and after it.
Backend& backend();

}  // namespace stub
