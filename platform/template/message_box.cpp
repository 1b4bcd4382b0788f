// Message boxes: a modal box with no owner window, its text in UTF-8.
#include "platform/template/template_backend.h"

namespace port {

// MB_YESNO answers IDYES or IDNO, MB_OK answers IDOK. A platform that can
// show no box answers No, so that no camera is taken unasked.
int messageBox(const char* /*text*/, const char* /*caption*/, unsigned type) {
    return type == MB_YESNO ? IDNO : IDOK;
}

}  // namespace port
