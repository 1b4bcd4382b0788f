// The fake's message boxes: answered from the script, in order.
#include "tests/fake/fake_message_box.h"

#include "tests/fake/fake_backend.h"
#include "tests/fake/fake_log.h"

namespace fake {

void queueMessageBoxAnswer(int answer) { ws().answers.push_back(answer); }

}  // namespace fake

namespace port {

using fake::record;

int messageBox(const char* text, const char* caption, unsigned type) {
    fake::WindowSystem& s = fake::ws();
    // A null caption or text is logged as empty text, because a null char pointer must not be
    // added to a string.
    record("messageBox " + std::to_string(type) + " " + (caption != nullptr ? caption : "") + " | " +
               (text != nullptr ? text : ""),
           {type});
    // Queued answers go out whatever the type of the box, so a script must follow the order of the
    // boxes.
    if (!s.answers.empty()) {
        const int answer = s.answers.front();
        s.answers.pop_front();
        return answer;
    }
    return type == MB_YESNO ? IDNO : IDOK;
}

}  // namespace port
