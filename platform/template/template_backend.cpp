// The backend's one state (template_backend.h).
#include "platform/template/template_backend.h"

namespace stub {

Backend& backend() {
    static Backend* const state = new Backend;
    return *state;
}

}  // namespace stub
