// Where the test host's own tests put the files they make: the system's
// temporary folder, under a name that is the running test's and this
// process's own. CTest runs tests in parallel, and under Wine the 32- and
// 64-bit trees share one temporary folder, so two runs of one test at once
// (both trees tested side by side) must not meet.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace testhost {

inline std::filesystem::path testFilePath(const std::string &name) {
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
#if defined(_WIN32)
    const long process = _getpid();
#else
    const long process = getpid();
#endif
    std::string unique = "ostrel-" + std::to_string(process) + "-" + test->test_suite_name() + "-" +
                         test->name() + "-" + name;
    std::replace(unique.begin(), unique.end(), '/', '-');
    return std::filesystem::temp_directory_path() / unique;
}

}  // namespace testhost
