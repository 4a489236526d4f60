// The pictures a person looks at after a render: the built-in chart, the
// text on it, the before-and-after sheet and the curve's SVG.
#include <gtest/gtest.h>
#include <stb_easy_font.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <regex>
#include <set>
#include <utility>

#include "testhost/images/preview.h"

namespace testhost {
namespace {

// Compares rendered pictures with expectations worked out apart from the renderer: glyphs drawn by
// hand, averages done as plain arithmetic, and the quad counts and widths stb itself reports. Text
// is compared as sets of lit coordinates, so a missing and a surplus pixel both show. The sheet
// tests first ask sheetLayout where panels and captions lie, then look there in what
// beforeAfterSheet drew, which works as long as both get the same sizes and captions. The curve
// test takes the SVG apart with regular expressions. Tests share no state except a row counter,
// reset before its use.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The rows sampled lie in four bands: grey from 0, red from 8, green from 12 and blue from 16.
// Swatches are looked for in rows 24 to 31.
TEST(Preview, ChartRampsRunFromZeroToOneAndSwatchesLeaveThatRange) {
    const Image chart = testChart(64, 32);
    for (int y : {0, 8, 12, 16}) {  // grey, red, green and blue ramps
        SCOPED_TRACE(y);
        // Picks the channel that should rise: rows 8, 12 and 16 give 0, 1 and 2. Grey is read
        // through channel 0.
        const int channel = y < 8 ? 0 : (y - 8) / 4;
        EXPECT_EQ(chart.pixel(0, y)[channel], 0.0f);
        EXPECT_EQ(chart.pixel(63, y)[channel], 1.0f);
        // Strictly rising, so two neighbouring columns with the same value already fail; a ramp in
        // 64 steps must use them all.
        for (int x = 1; x < 64; ++x)
            EXPECT_GT(chart.pixel(x, y)[channel], chart.pixel(x - 1, y)[channel]);
    }
    // Both start at 0, so the checks below pass only if some swatch value is really negative and
    // another really above 1.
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

// --- Text ---------------------------------------------------------------------

using Pixels = std::set<std::pair<int, int>>;

// Looks at the first channel alone and takes anything but 0 as lit, NaN included. It therefore
// needs a picture that starts black and text drawn in a shade other than 0.
Pixels litPixels(const Image &image) {
    Pixels lit;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.pixel(x, y)[0] != 0.0f) lit.insert({x, y});
        }
    }
    return lit;
}

// Text as stb's font shapes it, drawn here by hand, one pixel a font unit:
// '#' lit, the first row at the text's top. Capitals and digits stand 7 units
// tall, each glyph is followed by the next after its width and a unit of
// space, and a line starts 12 units below the one before.
struct TextArt {
    const char *text;
    // Rows may differ in length: whatever lies beyond a row's end is unlit, and an empty row is a
    // blank one.
    std::vector<std::string> rows;
};

// In the last entry the dash is row 15. The second line starts at row 12, and a dash sits 3 units
// below its line's top, level with the crossbar of the H.
const TextArt textArt[] = {
    {"H1.",
     {
         "#..#....#",
         "#..#...##",
         "#..#....#",
         "####....#",
         "#..#....#",
         "#..#....#",
         "#..#...###..#",
     }},
    {"8%x",
     {
         ".##...##..#",
         "#..#..##..#",
         "#..#.....#...#...#",
         ".##.....#.....#.#",
         "#..#...#.......#",
         "#..#..#..##...#.#",
         ".##...#..##..#...#",
     }},
    {"1\n-", {"..#", ".##", "..#", "..#", "..#", "..#", ".###", "", "", "", "", "", "", "", "", "####"}},
};

// The pixels `art` lights drawn at (left, top), `scale` pixels a font unit,
// those from `clipWidth` pixels right of `left` on cut away.
Pixels artPixels(const TextArt &art, int left, int top, int scale, int clipWidth) {
    Pixels lit;
    for (size_t row = 0; row < art.rows.size(); ++row) {
        for (size_t column = 0; column < art.rows[row].size(); ++column) {
            if (art.rows[row][column] != '#') continue;
            for (int dy = 0; dy < scale; ++dy) {
                for (int dx = 0; dx < scale; ++dx) {
                    const int x = left + static_cast<int>(column) * scale + dx;
                    // The cut is made per pixel, not per font unit. With left 4, scale 2 and clip
                    // width 9 the limit is x < 13, so column 4, which covers x 12 and 13, keeps
                    // its left half.
                    if (x < left + clipWidth) lit.insert({x, top + static_cast<int>(row) * scale + dy});
                }
            }
        }
    }
    return lit;
}

TEST(Preview, TextDrawsTheFontsGlyphsAtEveryScaleAndPlaceInTheShadeAsked) {
    // A clip width of 200 exceeds the 120-pixel picture, so the first three placements show the
    // text whole; the last two cut through it. Even at scale 3 the art ends near pixel 55 both
    // ways, so the picture's own edge removes nothing.
    const struct {
        int left, top, scale, clipWidth;
    } placements[] = {
        {0, 0, 1, 200}, {5, 3, 2, 200}, {1, 7, 3, 200}, {2, 1, 1, 6}, {4, 0, 2, 9},
    };
    for (const TextArt &art : textArt) {
        for (const auto &at : placements) {
            SCOPED_TRACE(std::string(art.text) + " at " + std::to_string(at.left) + "," +
                         std::to_string(at.top) + " scale " + std::to_string(at.scale) + " clipped to " +
                         std::to_string(at.clipWidth));
            Image image = makeImage(120, 70);
            EXPECT_GT(drawText(&image, at.left, at.top, at.clipWidth, at.scale, 0.25f, art.text), 0);
            const Pixels lit = litPixels(image);
            EXPECT_EQ(lit, artPixels(art, at.left, at.top, at.scale, at.clipWidth));
            for (const auto &[x, y] : lit) {
                // litPixels saw one channel; this makes sure the shade went into all three,
                // unblended. ASSERT stops at the first wrong pixel instead of reporting hundreds.
                for (int c = 0; c < 3; ++c) ASSERT_EQ(image.pixel(x, y)[c], 0.25f) << x << "," << y;
            }
        }
    }
}

// Every glyph, and the glyph of most quads many times, is drawn whole: all of
// the font's quads, at least one pixel for each glyph but the space, inside
// the width the font gives the text and the height of one line.
TEST(Preview, EveryGlyphIsDrawnWithAllOfItsQuads) {
    // The two long strings put many quads into a single call; the loop then adds the 95 printable
    // characters one by one, so a fault can be pinned to its glyph.
    std::vector<std::string> texts = {"XXXXXXXX", "%&8@Qx{}"};
    for (char c = ' '; c <= '~'; ++c) texts.emplace_back(1, c);
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        // stb's functions take a non-const char pointer, hence the copy.
        std::string characters = text;
        // stb writes 64 bytes a quad and stops when the buffer is full, which would make the
        // expected count too low. One MiB holds 16384 quads, far more than these texts need.
        std::vector<char> room(1 << 20);
        const int quads = stb_easy_font_print(0, 0, characters.data(), nullptr, room.data(),
                                              static_cast<int>(room.size()));
        Image image = makeImage(200, 20);
        EXPECT_EQ(drawText(&image, 0, 0, image.width, 1, 1.0f, text), quads);
        const Pixels lit = litPixels(image);
        // Works in both directions: the space must light nothing, and any other text must light
        // something.
        EXPECT_EQ(lit.empty(), text == " ");
        const int width = stb_easy_font_width(characters.data());
        for (const auto &[x, y] : lit) {
            EXPECT_LT(x, width) << x << "," << y;
            EXPECT_LT(y, 12) << x << "," << y;
        }
    }
}

TEST(Preview, TextOutsidePrintableAsciiIsDrawnAsQuestionMarks) {
    // Four bytes follow the 'a': a control character, DEL just after '~', and the two bytes of a
    // UTF-8 letter. The replacement goes byte by byte, so that one letter becomes two question
    // marks, four in total.
    Image strange = makeImage(100, 20), marks = makeImage(100, 20);
    drawText(&strange, 0, 0, 100, 1, 1.0f, "a\x01\x7f\xc3\xa4");
    drawText(&marks, 0, 0, 100, 1, 1.0f, "a????");
    EXPECT_EQ(litPixels(strange), litPixels(marks));
}

// --- Shrinking ------------------------------------------------------------------

TEST(Preview, ShrinkingAveragesBoxesAsShownAndKeepsMostlyNanBoxesNan) {
    // A source pixel counts by the share of it a box covers. Three pixels shrunk to two give boxes
    // 1.5 wide: the first takes 0 whole and half of the 1, so 0.5 / 1.5 = 1/3. Values are clamped
    // to 0..1 before averaging: 2 and 0 count as 1 and 0, giving 0.5. NaN pixels are left out of
    // the average unless they fill more than half the box: two of four leave (0.2 + 0.6) / 2 =
    // 0.4, three of four give NaN.
    const struct {
        const char *what;
        std::vector<float> row;  // one channel, repeated in all three
        std::vector<float> shrunk;
    } cases[] = {
        {"halves", {0, 1, 0.5f, 0.25f}, {0.5f, 0.375f}},
        {"a pixel shared by two boxes", {0, 1, 0}, {1 / 3.0f, 1 / 3.0f}},
        {"clamped to what a PNG shows", {2, 0, -1, 1}, {0.5f, 0.5f}},
        {"infinities clamped too", {INFINITY, 0, -INFINITY, 1}, {0.5f, 0.5f}},
        {"mostly NaN stays NaN", {NaN, NaN, NaN, 0.5f}, {NaN}},
        {"half NaN averages the rest", {NaN, NaN, 0.2f, 0.6f}, {0.4f}},
        {"NaN beside numbers", {NaN, NaN, 0.2f, 0.6f}, {NaN, 0.4f}},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.what);
        Image image = makeImage(static_cast<int>(test.row.size()), 1);
        for (size_t i = 0; i < test.row.size(); ++i) {
            std::fill_n(image.pixel(static_cast<int>(i), 0), 3, test.row[i]);
        }
        // The length of the expected row sets the target width, which is how the same four pixels
        // serve for a result of one pixel and of two.
        const Image shrunk = shrinkImage(image, static_cast<int>(test.shrunk.size()), 1, nullptr);
        for (size_t i = 0; i < test.shrunk.size(); ++i) {
            for (int c = 0; c < 3; ++c) {
                const float value = shrunk.pixel(static_cast<int>(i), 0)[c];
                // NaN compares unequal to everything, itself included, so EXPECT_NEAR could not
                // confirm it.
                if (std::isnan(test.shrunk[i])) {
                    EXPECT_TRUE(std::isnan(value)) << i;
                } else {
                    EXPECT_NEAR(value, test.shrunk[i], 1e-6f) << i;
                }
            }
        }
    }
}

TEST(Preview, ShrinkingAveragesTwoDimensionalBoxes) {
    Image image = makeImage(4, 4);
    for (int y = 0; y < 4; ++y) {
        // Pixels are numbered 0 to 15 row by row and divided by 16, so the expected sums below can
        // be read off as pixel numbers.
        for (int x = 0; x < 4; ++x) std::fill_n(image.pixel(x, y), 3, static_cast<float>(y * 4 + x) / 16);
    }
    image.pixel(3, 3)[1] = NaN;  // one of four: the rest average
    const Image shrunk = shrinkImage(image, 2, 2, nullptr);
    EXPECT_FLOAT_EQ(shrunk.pixel(0, 0)[0], (0 + 1 + 4 + 5) / 64.0f);
    // The lower right box: 50 / 64 = 0.78125. Its red channel still averages four pixels although
    // green at (3, 3) is NaN.
    EXPECT_FLOAT_EQ(shrunk.pixel(1, 1)[0], (10 + 11 + 14 + 15) / 64.0f);
    // Channels are judged separately: green has three numbers left, so the divisor is 3 * 16 = 48
    // and the result 35 / 48.
    EXPECT_FLOAT_EQ(shrunk.pixel(1, 1)[1], (10 + 11 + 14) / 48.0f);
}

TEST(Preview, ShrinkingToTheSameSizeKeepsEveryValue) {
    Image image = testChart(16, 8);
    image.pixel(3, 2)[1] = NaN;
    const Image same = shrinkImage(image, 16, 8, nullptr);
    ASSERT_EQ(same.values.size(), image.values.size());
    // Compares bytes because NaN is not equal to itself. It also demands that an unchanged size
    // bypasses the clamping that averaging applies.
    EXPECT_EQ(std::memcmp(same.values.data(), image.values.data(), image.values.size() * sizeof(float)),
              0);
}

// --- The sheet --------------------------------------------------------------------

TEST(Preview, SheetShowsBeforeOnTheLeftAndAfterOnTheRightUntouched) {
    const Image before = testChart(40, 24);
    Image after = before;
    // Inverting the values makes the two panels differ, so swapped or doubled panels are noticed.
    for (float &value : after.values) value = 1.0f - value;
    const Image sheet = beforeAfterSheet(before, after, "before", "after", nullptr);
    const SheetLayout layout = sheetLayout(40, 24, "before", "after");
    ASSERT_EQ(sheet.width, layout.width);
    ASSERT_EQ(sheet.height, layout.height);
    ASSERT_EQ(layout.panelWidth, 40);
    ASSERT_EQ(layout.panelHeight, 24);
    // The panels may touch but not overlap, and the two checks after this keep both inside the
    // sheet.
    EXPECT_GE(layout.afterLeft, layout.beforeLeft + 40);
    EXPECT_LE(layout.afterLeft + 40, sheet.width);
    EXPECT_LE(layout.panelTop + 24, sheet.height);
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 40; ++x) {
            // Equality is exact: at this size the panels are plain copies, values outside 0..1
            // included.
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(sheet.pixel(layout.beforeLeft + x, layout.panelTop + y)[c],
                          before.pixel(x, y)[c]);
                ASSERT_EQ(sheet.pixel(layout.afterLeft + x, layout.panelTop + y)[c],
                          after.pixel(x, y)[c]);
            }
        }
    }
}

// Wrapping may turn a space into a line break or split a long word. With both kinds of separator
// removed from original and wrapped text, what remains must agree character for character.
std::string withoutBreaks(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n'; }),
               text.end());
    return text;
}

// Large images are shrunk to a viewable sheet, small ones get room for their
// captions, and no caption loses a pixel to the sheet's edge or the other
// column, whatever its length.
TEST(Preview, SheetIsViewableAndShowsWholeReadableCaptions) {
    const std::string longName(150, 'n');  // one word longer than any column
    const struct {
        int width, height;
        std::string before, after;
    } cases[] = {
        {512, 256, "before: the test chart", "after: gamma 2.2, mirp5_ostrel_64.p"},
        {8, 8, "before: the test chart", "after: gamma 2.2, mirp5_ostrel_64.p"},
        {4096, 64, "before: the test chart", "after: gamma 2.2, mirp5_ostrel_64.p"},
        {2500, 2500, "before: photo.png", "after: gamma from gammas.pfm, mirp5_ostrel_32.p"},
        {16, 4096, "before: a tall one", "after: gamma 0.45, mirp5_ostrel.so"},
        {4096, 16, "before: " + longName + ".png", "after: gamma 2.2, " + longName + ".p"},
        {8, 8, "before: " + longName + ".png", "after: short"},
    };
    constexpr int CapitalUnits = 7;    // the font's capitals and digits, in font units
    constexpr double PageWidth = 900;  // a page that shows the sheet shrunk to fit
    for (const auto &test : cases) {
        SCOPED_TRACE(std::to_string(test.width) + "x" + std::to_string(test.height) + " " + test.after);
        const SheetLayout layout = sheetLayout(test.width, test.height, test.before, test.after);
        EXPECT_LE(layout.width, 2048);
        EXPECT_LE(std::max(layout.panelWidth, layout.panelHeight), 1000);
        EXPECT_LE(layout.panelWidth, test.width);
        EXPECT_LE(layout.panelHeight, test.height);
        const double aspect = static_cast<double>(test.width) / test.height;
        // Panel sides are whole pixels, so the aspect may be off by about one pixel on either
        // side. 4096 by 16 brought to 1000 wide would be 3.9 high; 4 rows give 250 instead of 256,
        // within the tolerance of 256 * (0.001 + 0.25), about 64.
        EXPECT_NEAR(static_cast<double>(layout.panelWidth) / layout.panelHeight, aspect,
                    aspect * (1.0 / layout.panelWidth + 1.0 / layout.panelHeight));
        // Captions must stay readable after a page shrinks the sheet. One 2048 wide is shown at
        // 0.44 of its size, so capitals at scale 3 come out 9.2 pixels high and fail, at scale 4
        // 12.3 and pass. A sheet up to 900 wide is not enlarged.
        const double shownScale = std::min(1.0, PageWidth / layout.width);
        EXPECT_GE(CapitalUnits * layout.captionScale * shownScale, 10.0);

        EXPECT_EQ(withoutBreaks(layout.beforeCaption), withoutBreaks(test.before));
        EXPECT_EQ(withoutBreaks(layout.afterCaption), withoutBreaks(test.after));
        for (const auto &[caption, wrapped] :
             {std::pair{test.before, layout.beforeCaption}, std::pair{test.after, layout.afterCaption}}) {
            std::string characters = caption;
            // The width is in font units, so it is scaled to pixels before being held against the
            // widest column allowed.
            if (stb_easy_font_width(characters.data()) * layout.captionScale <= 1000) {
                EXPECT_EQ(wrapped, caption) << "wrapped although it fits the widest column";
            }
        }

        // Every pixel of the captions, drawn where they would have all the
        // room they need, is on the sheet.
        Image before = makeImage(test.width, test.height), after = before;
        const Image sheet = beforeAfterSheet(before, after, test.before, test.after, nullptr);
        ASSERT_EQ(sheet.width, layout.width);
        for (const auto &[caption, left] : {std::pair{layout.beforeCaption, layout.beforeLeft},
                                            std::pair{layout.afterCaption, layout.afterLeft}}) {
            // Four sheet widths of room keep long lines from being clipped here too, and the 100
            // rows below panelTop catch a caption that would run down into the panels. Such pixels
            // count as lit but not as on the sheet.
            Image room = makeImage(4 * layout.width, layout.panelTop + 100);
            drawText(&room, left, layout.captionTop, room.width, layout.captionScale, 1.0f, caption);
            size_t onSheet = 0;
            const Pixels lit = litPixels(room);
            for (const auto &[x, y] : lit) {
                // A pixel counts if it lies in its own caption's column, above the panels, and is
                // bright on the sheet. Text spilling into the other column therefore makes the
                // total fall short.
                const bool inColumn = x >= left && x < left + layout.columnWidth;
                onSheet += inColumn && y < layout.panelTop && sheet.pixel(x, y)[0] > 0.5f;
            }
            EXPECT_EQ(onSheet, lit.size());
        }
    }
}

// Lives outside the test because the progress callback below captures nothing.
int sheetRowsSeen = 0;

TEST(Preview, SheetShrinksLargeImagesWithTheirNanAreas) {
    Image before = makeImage(3000, 1500);
    std::fill(before.values.begin(), before.values.end(), 0.5f);
    Image after = before;
    for (int y = 0; y < 1500; ++y) {
        // The border at column 1500 falls between two boxes of three: panel column 499 covers 1497
        // to 1499, all NaN, and column 500 covers 1500 to 1502, all numbers. No box mixes the two.
        for (int x = 0; x < 1500; ++x) std::fill_n(after.pixel(x, y), 3, NaN);  // the left half
    }
    const SheetLayout layout = sheetLayout(3000, 1500, "b", "a");
    ASSERT_EQ(layout.panelWidth, 1000);
    ASSERT_EQ(layout.panelHeight, 500);
    // Needed when the test runs more than once in a process; the callback expects the first report
    // to be row 1.
    sheetRowsSeen = 0;
    // Rows are reported one at a time and counted through both panels, 2 * 500, without starting
    // again at the second.
    const Image sheet = beforeAfterSheet(before, after, "b", "a", [](int rowsDone, int rows) {
        EXPECT_EQ(rows, 1000);  // both panels
        EXPECT_EQ(rowsDone, sheetRowsSeen + 1);
        sheetRowsSeen = rowsDone;
    });
    EXPECT_EQ(sheetRowsSeen, 1000);
    for (const int y : {0, 250, 499}) {
        EXPECT_FLOAT_EQ(sheet.pixel(layout.beforeLeft + 999, layout.panelTop + y)[0], 0.5f);
        EXPECT_TRUE(std::isnan(sheet.pixel(layout.afterLeft + 499, layout.panelTop + y)[0]));
        EXPECT_FLOAT_EQ(sheet.pixel(layout.afterLeft + 500, layout.panelTop + y)[0], 0.5f);
    }
}

// --- The curve ------------------------------------------------------------------

TEST(Preview, CurveSubtitleFitsThePictureAndKeepsEveryCharacter) {
    const std::vector<Curve> curves = {{"gamma 2.2", {0, 0.5, 1}}};
    const std::string tail = ", 257 samples a curve";
    const struct {
        std::string subtitle;
        bool oneLine;
    } cases[] = {
        {"gamma 2.2 on mirp5_ostrel_64.p" + tail, true},
        {"gamma from gammas.pfm on mirp5_ostrel_64_built_last_tuesday_for_the_studio.p" + tail, false},
        {"the node's own gamma 0.4545454 on " + std::string(120, 'w') + ".p" + tail, false},
    };
    const std::regex svgSize("<svg [^>]*width=\"([0-9.]+)\" height=\"([0-9.]+)\"");
    // One match stands for one line of the subtitle. The text is taken raw from the SVG, so the
    // apostrophe in the third case has to appear there unescaped.
    const std::regex line("<tspan x=\"([0-9.]+)\" dy=\"[0-9.]+\">([^<]*)</tspan>");
    const std::regex plotShift("<g transform=\"translate\\(0 ([0-9.]+)\\)\">");
    for (const auto &test : cases) {
        SCOPED_TRACE(test.subtitle);
        const std::string svg = curveSvg(curves, test.subtitle);
        std::smatch size, shift;
        // The match results point into svg rather than copying it, so svg must stay alive and
        // unchanged while they are read.
        ASSERT_TRUE(std::regex_search(svg, size, svgSize));
        ASSERT_TRUE(std::regex_search(svg, shift, plotShift));
        const double width = std::stod(size[1]);
        std::string text;
        size_t lines = 0;
        for (auto match = std::sregex_iterator(svg.begin(), svg.end(), line);
             match != std::sregex_iterator(); ++match, ++lines) {
            // DejaVu Sans, the widest common sans-serif, is about 0.6 em a
            // letter, underscore or digit; 'w' is 0.82; 13-pixel text.
            const std::string content = (*match)[2];
            double ems = 0;
            // Estimates the width from rough per-character figures: "gamma 2.2" is seven
            // characters at 0.6 and two at 0.32, 4.84 em or about 63 pixels. The run of 120 'w'
            // comes to about 1280 pixels, so it has to be broken inside the word if the picture is
            // narrower.
            for (const char c : content) ems += c == 'w' ? 0.82 : c == ' ' || c == '.' ? 0.32 : 0.6;
            EXPECT_LE(std::stod((*match)[1]) + 13 * ems, width) << content;
            text += content;
        }
        EXPECT_EQ(lines == 1, test.oneLine) << lines << " lines";
        EXPECT_EQ(withoutBreaks(text), withoutBreaks(test.subtitle));
        // Each line below the first moves the plot, and the picture's foot, down.
        EXPECT_EQ(std::stod(shift[1]), 16.0 * static_cast<double>(lines - 1));
        // One line leaves the height at 528 and the shift at 0; three lines give 560 and 32.
        EXPECT_EQ(std::stod(size[2]), 528 + 16.0 * static_cast<double>(lines - 1));
    }
}

}  // namespace
}  // namespace testhost
