/*
 * Points GStreamer at a private scratch directory through environment variables before the first
 * test runs, and clears that directory after the last one. Registration happens during static
 * initialization, so linking this code into the test binary is enough. GStreamer reads these
 * variables when it initializes, so that has to come after SetUp.
 */
#include "backend_environment.h"
#include "scratch_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace backend_test {

namespace {

std::string scratchDirectory() {
    // The static is initialized on the first call only, so setup and teardown build their paths
    // from the same directory.
    static const std::string directory = makeScratchDirectory("backend");
    return directory;
}

// GStreamer sees only the system plugins the cameras need (tests/e2e/gst_plugins.txt),
// so a real camera on the machine never shows up in these tests.
constexpr const char* kPluginsUsed[] = {LUMENWICK_GST_PLUGINS_USED};

std::string pluginLinks() { return scratchDirectory() + "/system-plugins"; }

void linkSystemPlugins() {
    if (mkdir(pluginLinks().c_str(), 0700) != 0) {
        return;
    }
    for (const char* name : kPluginsUsed) {
        // A name such as coreelements becomes libgstcoreelements.so.
        const std::string file = std::string("libgst") + name + ".so";
        const std::string target = std::string(LUMENWICK_GST_SYSTEM_PLUGIN_DIR) + "/" + file;
        // A plugin not linked is one the tests miss: say which.
        if (access(target.c_str(), R_OK) == 0 && symlink(target.c_str(), (pluginLinks() + "/" + file).c_str()) != 0) {
            std::perror(("linking " + target).c_str());
        }
    }
    setenv("GST_PLUGIN_SYSTEM_PATH", pluginLinks().c_str(), 1);
}

void unlinkSystemPlugins() {
    for (const char* name : kPluginsUsed) {
        // For a plugin that was never linked, unlink just fails and the loop goes on.
        unlink((pluginLinks() + "/libgst" + name + ".so").c_str());
    }
    rmdir(pluginLinks().c_str());
}

class BackendEnvironment : public testing::Environment {
public:
    void SetUp() override {
        linkSystemPlugins();
        setenv("GST_PLUGIN_PATH", LUMENWICK_VCAM_PLUGIN_DIR, 1);
        setenv("GST_REGISTRY", (scratchDirectory() + "/registry.bin").c_str(), 1);
    }

    void TearDown() override {
        std::remove((scratchDirectory() + "/registry.bin").c_str());
        unlinkSystemPlugins();
        // rmdir removes only an empty directory, so the registry and the links have to go first.
        rmdir(scratchDirectory().c_str());
    }
};

// GoogleTest takes ownership and deletes the object, so nothing here may.
[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new BackendEnvironment);

}  // namespace

// Each call replaces the previous list.
void offerCameras(const std::string& devices) { setenv("LUMENWICK_VCAM_DEVICES", devices.c_str(), 1); }

}  // namespace backend_test
