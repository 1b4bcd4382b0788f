#include "tests/support/fresh_process.h"

#include <memory>

#include "app/app_state.h"
#include "audio/sound_input.h"
#include "tests/fake/fake_log.h"

void freshProcess() {
    // What the last run left open is released through the port it was made
    // with, before the fake forgets it.
    sound::stop(app.audioInput);
    sampleHistoryFree(app.sampleHistory);
    // The process's teardown, then its start again: the state's members go
    // in reverse and come back in order, each constructor over the new fake.
    std::destroy_at(&app);
    fake::resetAll();
    std::construct_at(&app);
    fake::clearCalls();
}
