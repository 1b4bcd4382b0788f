// What the files of a backend share: the platform's headers, set up once,
// and the meaning each handle of the port has on this platform. Keep the
// platform's own headers out of every other header of the program.
#pragma once

#include "platform/port.h"

// A backend either defines the handles as structs of its own (as the
// desktop backend does: struct port::WindowTag { ... };) or casts them to
// and from the platform's handles (as the Windows backend does). The stubs
// make no handle, so none is defined here.
