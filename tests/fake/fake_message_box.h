// The script of the fake's message boxes (fake_message_box.cpp).
// resetWindowSystem() clears it.
#pragma once

namespace fake {

// Answers of messageBox, in order; when none is left, MB_YESNO answers IDNO
// and MB_OK answers IDOK.
void queueMessageBoxAnswer(int answer);

}  // namespace fake
