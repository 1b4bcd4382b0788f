#include "tests/unit/app_fixture.h"

#include <memory>

#include "app/app.h"
#include "app/globals.h"
#include "app/presentation.h"
#include "audio/sound_input.h"
#include "tests/fake/fake_log.h"

void freshProcess() {
    // What the previous test left: released through the port it was made
    // with, before the fake forgets it.
    soundInputStop();
    soundInputReset();
    sampleHistoryFree();
    // The process's teardown and start again, in the order of globals.cpp.
    std::destroy_at(&outputImage);
    std::destroy_at(&maskImage);
    std::destroy_at(&scaledImage);
    std::destroy_at(&frameImage);
    std::destroy_at(&captureGraph);
    fake::resetAll();
    std::construct_at(&captureGraph);
    std::construct_at(&frameImage);
    std::construct_at(&scaledImage);
    std::construct_at(&maskImage);
    std::construct_at(&outputImage);
    presentation = Presentation{};
    frameBusy = 0;
    fake::clearCalls();
}

std::vector<std::string> callsSince(size_t mark) {
    std::vector<std::string> all = fake::calls();
    if (mark >= all.size()) return {};
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
}

int countCalls(const std::string& prefix) { return static_cast<int>(fake::callsStartingWith(prefix).size()); }
