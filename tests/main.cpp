#include <cstdio>
#include <cstdlib>

#include "tests/plugin_under_test.h"

namespace testhost {
namespace {
PluginLibrary loaded;
std::string loadedPath;
}  // namespace

const PluginLibrary &pluginUnderTest() { return loaded; }
const std::string &pluginUnderTestPath() { return loadedPath; }

}  // namespace testhost

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const char *path = std::getenv("OSTREL_PLUGIN");
    testhost::loadedPath = path ? path : testhost::pathBesideExecutable(OSTREL_PLUGIN_FILE);
    std::string error;
    if (!testhost::openPlugin(testhost::loadedPath, &testhost::loaded, &error)) {
        std::fprintf(stderr, "cannot test the plug-in: %s\n", error.c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}
