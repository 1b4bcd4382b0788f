// The fake's one state (fake_backend.h).
#include "tests/fake/fake_backend.h"

namespace fake {

Backend& backend() {
    static Backend* const state = new Backend;
    return *state;
}

}  // namespace fake
