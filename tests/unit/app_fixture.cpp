#include "tests/unit/app_fixture.h"

#include <algorithm>

#include "tests/fake/fake_log.h"

std::vector<std::string> callsSince(size_t mark) {
    std::vector<std::string> all = fake::calls();
    if (mark >= all.size()) return {};
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
}

int countCalls(const std::string& name, const std::vector<int64_t>& leading, const std::string& result) {
    int count = 0;
    for (const fake::Call& call : fake::callsNamed(name)) {
        const bool arguments = call.numbers.size() >= leading.size() &&
                               std::equal(leading.begin(), leading.end(), call.numbers.begin());
        if (arguments && (result.empty() || call.result == result)) ++count;
    }
    return count;
}
