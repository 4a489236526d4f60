#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testhost/files/input_file.h"
#include "testhost/files/process.h"
#include "testhost/plugin/pe_file.h"
#include "tests/kit_facts.h"
#include "tests/plugin_under_test.h"
#include "tests/system_info.h"

namespace testhost {
namespace {
PluginLibrary loaded;
std::string loadedPath;
InputFile loadedFile;

// The test that ran when a thread crashed, for the line that reports the
// crash: the test's own output may not say, as the crash can come from a
// thread it started. Kept outside the crashed thread's stack.
char runningTest[512];

const char *nameRunningTest() {
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) return nullptr;
    size_t length = 0;
    for (const char *part : {test->test_suite_name(), ".", test->name()}) {
        for (; *part != '\0' && length < sizeof runningTest - 1; ++part) runningTest[length++] = *part;
    }
    runningTest[length] = '\0';
    return runningTest;
}
}  // namespace

const PluginLibrary &pluginUnderTest() { return loaded; }
const std::string &pluginUnderTestPath() { return loadedPath; }
const void *pluginUnderTestRecord() { return loaded.record; }
const std::vector<unsigned char> &pluginUnderTestBytes() { return loadedFile.bytes(); }

}  // namespace testhost

// ostrel_conformance [GTEST_FLAGS...] runs the suite against the plug-in named
// by OSTREL_PLUGIN, or the build's own beside this program. For the check
// kit's report, loading nothing:
//   ostrel_conformance --system              what it runs on
//   ostrel_conformance --file FILE           a file's name, size, SHA-256 and version
//   ostrel_conformance --exit-status STATUS  what a check's exit status means
//   ostrel_conformance --reasons LOG         the lines of a check's output that say why it failed
//   ostrel_conformance --costs BENCH_JSON    what a sample costs, from ostrel-host bench --json
int main(int argc, char **argv) {
    testhost::endCrashesWithTheirStatus(testhost::nameRunningTest);
    // The arguments and OSTREL_PLUGIN as UTF-8, on Windows too, where a path
    // outside the code page would otherwise reach the loader as '?'.
    std::vector<std::string> arguments = testhost::programArguments(argc, argv);
    std::vector<char *> pointers;
    for (std::string &argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    argc = static_cast<int>(arguments.size());
    argv = pointers.data();

    ::testing::InitGoogleTest(&argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--system") == 0) {
        std::fputs(testhost::describeSystem().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--file") == 0) {
        std::fputs(testhost::describeFile(argv[2]).c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--reasons") == 0) {
        std::fputs(testhost::reasonsInLog(argv[2]).c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--costs") == 0) {
        std::fputs(testhost::describeCosts(argv[2]).c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--exit-status") == 0) {
        std::string words;
        if (!testhost::describeExitStatus(argv[2], &words)) {
            std::fprintf(stderr, "--exit-status: '%s' is not an exit status\n", argv[2]);
            return 2;
        }
        std::printf("%s\n", words.c_str());
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc > 1) {
        std::fprintf(stderr,
                     "unknown argument '%s': give GoogleTest's flags, or --system, --file FILE, "
                     "--exit-status STATUS, --reasons LOG or --costs BENCH_JSON alone\n",
                     argv[1]);
        return 2;
    }
    if (!testhost::environmentValue("OSTREL_PLUGIN", &testhost::loadedPath))
        testhost::loadedPath = testhost::pathBesideExecutable(OSTREL_PLUGIN_FILE);
    // Listing the tests needs no plug-in: a file that cannot be loaded then
    // fails every test with the reason, rather than leaving no test to run.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    std::string error;
    if (!testhost::loadedFile.read(testhost::loadedPath, testhost::MaxPluginFileBytes, &error) ||
        !testhost::openPlugin(testhost::loadedFile, &testhost::loaded, &error)) {
        std::fprintf(stderr, "cannot test the plug-in: %s\n", error.c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}
