// The pictures a person looks at after a render: the built-in chart and the
// before-and-after sheet.
#include <gtest/gtest.h>

#include <algorithm>

#include "testhost/images/preview.h"

namespace testhost {
namespace {

TEST(Preview, ChartRampsRunFromZeroToOneAndSwatchesLeaveThatRange) {
    const Image chart = testChart(64, 32);
    for (int y : {0, 8, 12, 16}) {  // grey, red, green and blue ramps
        SCOPED_TRACE(y);
        const int channel = y < 8 ? 0 : (y - 8) / 4;
        EXPECT_EQ(chart.pixel(0, y)[channel], 0.0f);
        EXPECT_EQ(chart.pixel(63, y)[channel], 1.0f);
        for (int x = 1; x < 64; ++x) EXPECT_GT(chart.pixel(x, y)[channel], chart.pixel(x - 1, y)[channel]);
    }
    float lowest = 0, highest = 0;
    for (int y = 24; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            for (int c = 0; c < 3; ++c) {
                lowest = std::min(lowest, chart.pixel(x, y)[c]);
                highest = std::max(highest, chart.pixel(x, y)[c]);
            }
        }
    }
    EXPECT_LT(lowest, 0.0f);
    EXPECT_GT(highest, 1.0f);
}

TEST(Preview, SheetShowsBeforeOnTheLeftAndAfterOnTheRightUntouched) {
    const Image before = testChart(40, 24);
    Image after = before;
    for (float &value : after.values) value = 1.0f - value;
    const Image sheet = beforeAfterSheet(before, after, "before", "after");
    const SheetLayout layout = sheetLayout(40, 24);
    ASSERT_EQ(sheet.width, layout.width);
    ASSERT_EQ(sheet.height, layout.height);
    EXPECT_GE(layout.afterLeft, layout.beforeLeft + 40);
    EXPECT_LE(layout.afterLeft + 40, sheet.width);
    EXPECT_LE(layout.panelTop + 24, sheet.height);
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 40; ++x) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(sheet.pixel(layout.beforeLeft + x, layout.panelTop + y)[c], before.pixel(x, y)[c]);
                ASSERT_EQ(sheet.pixel(layout.afterLeft + x, layout.panelTop + y)[c], after.pixel(x, y)[c]);
            }
        }
    }
}

}  // namespace
}  // namespace testhost
