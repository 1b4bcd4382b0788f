// Message boxes: SDL's own modal box, with no owner window.
#include <SDL.h>

#include <cstdio>

#include "platform/desktop/catalog.h"
#include "platform/desktop/termination.h"
#include "platform/port.h"

namespace port {

int messageBox(const char* text, const char* caption, unsigned type) {
    const bool yesNo = (type & 0xF) == MB_YESNO;
    const SDL_MessageBoxButtonData yesNoButtons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, IDYES, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, IDNO, "No"},
    };
    const SDL_MessageBoxButtonData okButton[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, IDOK, "OK"},
    };
    SDL_MessageBoxData box{};
    box.flags = SDL_MESSAGEBOX_INFORMATION;
    box.window = nullptr;
    box.title = caption != nullptr ? desktop::translated(caption) : "";
    box.message = text != nullptr ? desktop::translated(text) : "";
    box.numbuttons = yesNo ? 2 : 1;
    box.buttons = yesNo ? yesNoButtons : okButton;
    int answer = -1;
    // After a termination signal nobody is there to answer: no box is shown
    // once one came, and one that is up is taken down. Asked after the box
    // counts as up, so that a signal between the two cannot be missed.
    desktop::boxStarting();
    const int shown = desktop::terminating() ? -1 : SDL_ShowMessageBox(&box, &answer);
    desktop::boxEnded();
    if (desktop::terminating()) {
        return yesNo ? IDNO : IDOK;
    }
    if (shown != 0) {
        // Nobody can answer a box that cannot be shown: say what it said and
        // take the cautious answer.
        std::fprintf(stderr, "lumenwick: %s: %s (%s)\n", box.title, box.message, SDL_GetError());
        return yesNo ? IDNO : IDOK;
    }
    // A box closed by the window manager has no answer; Windows offers no
    // such way out of these two kinds, so it counts as No or OK.
    if (answer != IDYES && answer != IDNO && answer != IDOK) {
        return yesNo ? IDNO : IDOK;
    }
    return answer;
}

}  // namespace port
