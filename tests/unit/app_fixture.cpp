/*
 * Copies the log's tail from a mark; a mark at or past the end gives none.
 */
#include "tests/unit/app_fixture.h"


#include "tests/fake/fake_log.h"

std::vector<std::string> callsSince(size_t mark) {
    std::vector<std::string> all = fake::calls();
    if (mark >= all.size()) return {};
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
}
