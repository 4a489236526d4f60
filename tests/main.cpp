#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/plugin_under_test.h"
#include "tests/system_info.h"

namespace testhost {
namespace {
PluginLibrary loaded;
std::string loadedPath;
}  // namespace

const PluginLibrary &pluginUnderTest() { return loaded; }
const std::string &pluginUnderTestPath() { return loadedPath; }
const void *pluginUnderTestRecord() { return loaded.record; }

}  // namespace testhost

// ostrel_conformance [GTEST_FLAGS...] runs the suite against the plug-in named
// by OSTREL_PLUGIN, or the build's own beside this program;
// ostrel_conformance --system prints what it runs on and loads nothing (the
// check kit puts it in its report).
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--system") == 0) {
        std::fputs(testhost::describeSystem().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc > 1) {
        std::fprintf(stderr, "unknown argument '%s': give GoogleTest's flags, or --system alone\n",
                     argv[1]);
        return 2;
    }
    const char *path = std::getenv("OSTREL_PLUGIN");
    testhost::loadedPath = path ? path : testhost::pathBesideExecutable(OSTREL_PLUGIN_FILE);
    std::string error;
    if (!testhost::openPlugin(testhost::loadedPath, &testhost::loaded, &error)) {
        std::fprintf(stderr, "cannot test the plug-in: %s\n", error.c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}
