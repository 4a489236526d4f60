// The progress line is for a person at a terminal: a pipe, a log or a test
// sees nothing of it.
#include <gtest/gtest.h>

#include "testhost/commands/progress.h"

namespace testhost {
namespace {

TEST(Progress, WritesNothingWhenStderrIsNoTerminal) {
    testing::internal::CaptureStderr();  // stderr becomes a file
    beginProgress("rendering");
    for (int row = 0; row <= 1000; ++row) showProgress(row, 1000);
    beginProgress("writing ostrel-render.png (1 of 3)");
    endProgress();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace testhost
