// A directory of the test program's own under /tmp, made on first use.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace backend_test {

// /tmp/lumenwick-<name>-XXXXXX. Without a directory of its own the run
// stops: falling back on /tmp would have the clean-up remove what others
// keep there.
inline std::string makeScratchDirectory(const std::string& name) {
    std::string pattern = "/tmp/lumenwick-" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

}  // namespace backend_test
