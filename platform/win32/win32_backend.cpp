// The Windows backend's one state (win32_backend.h).
#include "platform/win32/win32_backend.h"

namespace win32 {

Backend& backend() {
    static Backend* const state = new Backend;
    return *state;
}

}  // namespace win32
