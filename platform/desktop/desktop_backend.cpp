// The desktop backend's one state (desktop_backend.h).
#include "platform/desktop/desktop_backend.h"

namespace desktop {

Backend& backend() {
    static Backend* const state = new Backend;
    return *state;
}

}  // namespace desktop
