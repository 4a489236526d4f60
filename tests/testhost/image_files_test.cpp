// The image files ostrel-host render reads and writes, and how it compares
// two renders: PFM bit for bit in either byte order, PNG through stb in 8 and
// 16 bits, and distances in units in the last place.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "testhost/images/image.h"
#include "tests/testhost/test_files.h"

namespace testhost {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

std::string temporaryPath(const std::string &name) { return testFilePath(name).string(); }

std::vector<unsigned char> fileBytes(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// --- Image files --------------------------------------------------------------

TEST(ImageFiles, PfmKeepsEveryBitWithRowsFromTheBottom) {
    Image image = makeImage(3, 2);
    const float values[] = {0.25f, -0.0f, NaN, Inf, -Inf, 1e-40f, 1e30f, -2.5f, 0.1f,
                            1,     2,     3,   4,   5,    6,      7,     8,     9};
    std::copy(std::begin(values), std::end(values), image.values.begin());
    const std::string path = temporaryPath("bits.pfm");
    std::string error;
    ASSERT_TRUE(writeImage(path, image, &error)) << error;

    const std::vector<unsigned char> bytes = fileBytes(path);
    const std::string header = "PF\n3 2\n-1.0\n";
    ASSERT_EQ(bytes.size(), header.size() + sizeof values);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(header.size())), header);
    float first;
    std::memcpy(&first, &bytes[header.size()], sizeof first);
    EXPECT_EQ(first, 1.0f) << "the file starts with the bottom row";

    Image back;
    ASSERT_TRUE(readImage(path, &back, &error)) << error;
    ASSERT_EQ(back.values.size(), image.values.size());
    for (size_t i = 0; i < image.values.size(); ++i) {
        EXPECT_EQ(std::bit_cast<uint32_t>(back.values[i]), std::bit_cast<uint32_t>(image.values[i])) << i;
    }
    std::remove(path.c_str());
}

struct PfmCase {
    const char *name;
    std::string header;
    std::vector<uint32_t> words;  // written in the byte order `bigEndian` says
    bool bigEndian;
    std::vector<float> expected;  // the image's values; empty when the file is refused
};

const PfmCase pfmCases[] = {
    {"BigEndian", "PF\n1 1\n1.0\n", {0x3F800000, 0x40000000, 0xBF000000}, true, {1, 2, -0.5f}},
    {"OneChannelRepeatedThrice",
     "Pf\n2 1\n-1\n",
     {0x3E800000, 0x3F400000},
     false,
     {0.25f, 0.25f, 0.25f, 0.75f, 0.75f, 0.75f}},
    {"SpacesInsteadOfNewlines", "PF 1 1 -1.0 ", {0x3F800000, 0x3F800000, 0}, false, {1, 1, 0}},
    {"EndsEarly", "PF\n2 1\n-1.0\n", {0x3F800000, 0x3F800000, 0x3F800000}, false, {}},
    {"ZeroWidth", "PF\n0 1\n-1.0\n", {0}, false, {}},
    {"WidthNotANumber", "PF\nx 1\n-1.0\n", {0, 0, 0}, false, {}},
    {"ScaleZero", "PF\n1 1\n0\n", {0, 0, 0}, false, {}},
    // Writers on Windows end the lines with "\r\n"; some add a blank line.
    {"WindowsLineEnds",
     "PF\r\n1 1\r\n-1.0\r\n",
     {0x3F800000, 0x40000000, 0xBF000000},
     false,
     {1, 2, -0.5f}},
    {"BlankLineAfterTheScale",
     "PF\n1 1\n-1.0\n\n",
     {0x3F800000, 0x40000000, 0xBF000000},
     false,
     {1, 2, -0.5f}},
    {"NoSpaceBeforeTheData", "PF\n1 1\n-1.0", {0x3F800000, 0x40000000, 0xBF000000}, false, {}},
    {"BytesAfterTheLastPixel",
     "PF\n1 1\n-1.0\n",
     {0x3F800000, 0x40000000, 0xBF000000, 0x41000000},
     false,
     {}},
    {"NegativeHeight", "PF\n1 -1\n-1.0\n", {0, 0, 0}, false, {}},
    {"TooManyPixels", "PF\n16384 16384\n-1.0\n", {0, 0, 0}, false, {}},
    {"NoSpaceAfterTheMagic", "PF1 1\n-1.0\n", {0, 0, 0}, false, {}},
};

void PrintTo(const PfmCase &c, std::ostream *out) { *out << c.name; }

class PfmRead : public ::testing::TestWithParam<PfmCase> {};

TEST_P(PfmRead, ReadsWhatTheHeaderSays) {
    const PfmCase &c = GetParam();
    std::string bytes = c.header;
    for (const uint32_t word : c.words) {
        for (int i = 0; i < 4; ++i) {
            const int shift = c.bigEndian ? 24 - 8 * i : 8 * i;
            bytes += static_cast<char>((word >> shift) & 0xFF);
        }
    }
    const std::string path = temporaryPath("case.pfm");
    std::ofstream(path, std::ios::binary) << bytes;
    Image image;
    std::string error;
    const bool read = readImage(path, &image, &error);
    std::remove(path.c_str());
    if (c.expected.empty()) {
        EXPECT_FALSE(read);
        EXPECT_FALSE(error.empty());
        return;
    }
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(image.values, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PfmRead, ::testing::ValuesIn(pfmCases),
                         [](const auto &param) { return std::string(param.param.name); });

TEST(ImageFiles, PngHasEightBitCodesClampedAndRounded) {
    const float values[] = {-1, 0, NaN, 0.5f, 1, 2, 1.0f / 255, 0.998f, 0.2f};
    const int codes[] = {0, 0, 0, 128, 255, 255, 1, 254, 51};
    Image image = makeImage(3, 1);
    std::copy(std::begin(values), std::end(values), image.values.begin());
    const std::string path = temporaryPath("codes.png");
    std::string error;
    ASSERT_TRUE(writeImage(path, image, &error)) << error;
    Image back;
    ASSERT_TRUE(readImage(path, &back, &error)) << error;
    std::remove(path.c_str());
    ASSERT_EQ(back.values.size(), image.values.size());
    for (size_t i = 0; i < std::size(codes); ++i) {
        EXPECT_EQ(back.values[i], static_cast<float>(codes[i] / 255.0)) << "value " << values[i];
    }
}

// tests/fixtures/images/rgb16.png: one row of three 16-bit RGB pixels with the codes
// below, written by a few lines of Python's zlib.
TEST(ImageFiles, SixteenBitPngKeepsEveryCode) {
    const int codes[] = {0, 1, 2, 257, 32768, 65534, 65535, 0, 12345};
    Image image;
    std::string error;
    ASSERT_TRUE(readImage(OSTREL_IMAGE_FIXTURES "/rgb16.png", &image, &error)) << error;
    ASSERT_EQ(image.width, 3);
    ASSERT_EQ(image.height, 1);
    for (size_t i = 0; i < std::size(codes); ++i) {
        EXPECT_EQ(image.values[i], static_cast<float>(codes[i] / 65535.0)) << "code " << codes[i];
    }
}

// The bytes of a file of tests/fixtures/images (empty if it cannot be read,
// which the case using it then fails on).
std::string imageFixture(const char *name) {
    const std::vector<unsigned char> bytes = fileBytes(std::string(OSTREL_IMAGE_FIXTURES "/") + name);
    return {bytes.begin(), bytes.end()};
}

// PNGs that stb cannot decode, or that this tool must not: each is refused
// with a message, and a huge one before any pixel is decoded.
struct PngCase {
    const char *name;
    std::string bytes;
    const char *error;  // part of the message; nullptr when it decodes
};

const PngCase pngCases[] = {
    // tests/fixtures/images/grey8.png: one grey row of two pixels, 0 and 255.
    {"TwoGreyPixels", imageFixture("grey8.png"), nullptr},
    // tests/fixtures/images/reserved-deflate-block.png: a deflate block of the
    // reserved type, for which stb returns no pixels and no reason.
    {"ReservedDeflateBlock", imageFixture("reserved-deflate-block.png"), "cannot decode the PNG"},
    // 16384 x 16384: refused from the header alone.
    {"TooManyPixels",
     std::string(
         "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x40\0\0\0\x40\0\x08\x02\0\0\0\x26\xaa\x87\xd3\0\0\0\x0bIDAT"
         "\x78\x9c\x63\x60\x80\x01\0\0\x0a\0\x01\x7f\x80\x74\x5e\0\0\0\0IEND\xae\x42\x60\x82",
         68),
     "16384x16384 pixels; images may have sides of 1 to 16384 pixels, at most 16777216 pixels"},
    {"WidthWithTheTopBitSet",
     std::string(
         "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\x80\0\0\0\0\0\0\x01\x08\x02\0\0\0\xdf\xdf\x1d\xf7\0\0\0\0IEND"
         "\xae\x42\x60\x82",
         45),
     "2147483648x1 pixels"},
    {"NoHeaderChunk",
     std::string("\x89PNG\r\n\x1a\n\0\0\0\x07IDAT\x78\x01\x07\0\0\0\0\xef\xad\x4a\xdd\0\0\0\0IEND\xae\x42"
                 "\x60\x82",
                 39),
     "its first chunk is not a header"},
    {"JustTheSignature", std::string("\x89PNG\r\n\x1a\n", 8), "its first chunk is not a header"},
    // Found by the fuzzer: a 70-byte file whose second chunk claims 1.4 GB,
    // which stb allocated before looking for the bytes.
    {"ChunkLongerThanTheFile",
     std::string(
         "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\x02\x01\x08\0\0\0\0\xd1\x49\0\0\x56\0\x20\x0bIDAT"
         "\x78\x9c\x63\x60\xf8\x0f\0\x01\x02\x01\0\x42\xbe\xbc\x68\0\0\0\0IEND\xae\xff\xff\x42\x60\x82",
         70),
     "a PNG chunk of 1442848779 bytes runs past the end of the file"},
    // Found by the fuzzer: an empty IDAT chunk, which stb copies from a null buffer.
    {"EmptyImageDataChunk",
     std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x01\x08\0\0\0\0\x3a\0\0\0\0\0\0\0IDAT"
                 "\x78\x9c\x63\x68\0\0\0\0IEND\xae\x13\x42\x60\x82",
                 58),
     "cannot decode the PNG: no IDAT"},
    {"NoEndChunk",
     std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x01\x08\0\0\0\0\xd1\x49\x20\x56", 33),
     "the PNG ends before its last chunk"},
};

void PrintTo(const PngCase &c, std::ostream *out) { *out << c.name; }

class PngDecode : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngDecode, DecodesOrSaysWhy) {
    const PngCase &c = GetParam();
    const std::vector<unsigned char> bytes(c.bytes.begin(), c.bytes.end());
    Image image;
    std::string error;
    const bool decoded = decodeImage("case.png", bytes, &image, &error);
    if (c.error == nullptr) {
        ASSERT_TRUE(decoded) << error;
        EXPECT_EQ(image.values, (std::vector<float>{0, 0, 0, 1, 1, 1}));
    } else {
        EXPECT_FALSE(decoded);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(error.rfind("case.png: ", 0), 0u) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PngDecode, ::testing::ValuesIn(pngCases),
                         [](const auto &param) { return std::string(param.param.name); });

// Every kind of the table is a kind a render can write: its extension, in
// either letter case, is taken, its writer writes a file an image can be
// read back from, and the texts that list the kinds name it.
TEST(ImageFiles, EveryKindOfTheTableIsWrittenReadBackAndListed) {
    Image image = makeImage(2, 1);
    std::fill(image.values.begin(), image.values.end(), 0.5f);
    ASSERT_FALSE(imageFileKinds().empty());
    for (const ImageFileKind &kind : imageFileKinds()) {
        std::string upper = kind.extension;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        EXPECT_EQ(imageFileKindOf(std::string("a") + kind.extension), &kind) << kind.extension;
        EXPECT_EQ(imageFileKindOf("a" + upper), &kind) << upper;
        EXPECT_FALSE(isImageFileName(std::string("a") + kind.extension + ".txt")) << kind.extension;
        EXPECT_NE(imageFileKindsText(false).find(kind.extension), std::string::npos) << kind.extension;
        EXPECT_NE(imageFileKindsText(true).find(std::string(kind.extension) + " (" + kind.keeps + ")"),
                  std::string::npos)
            << kind.extension;

        const std::string path = temporaryPath(std::string("kind") + kind.extension);
        std::string error;
        ASSERT_TRUE(writeImage(path, image, &error)) << kind.extension << ": " << error;
        Image back;
        ASSERT_TRUE(readImage(path, &back, &error)) << kind.extension << ": " << error;
        EXPECT_EQ(back.width, 2) << kind.extension;
        EXPECT_EQ(back.height, 1) << kind.extension;
        std::remove(path.c_str());
    }
}

TEST(ImageFiles, NeitherPngNorPfmIsRefused) {
    const std::string path = temporaryPath("text.pfm");
    std::ofstream(path, std::ios::binary) << "P6\n1 1\n255\n...";
    Image image;
    std::string error;
    EXPECT_FALSE(readImage(path, &image, &error));
    EXPECT_FALSE(readImage(temporaryPath("missing.png"), &image, &error));
    EXPECT_FALSE(writeImage(temporaryPath("result.jpg"), makeImage(1, 1), &error));
    std::remove(path.c_str());
}

// --- Comparing renders -------------------------------------------------------

float nextUp(float value, int steps) {
    for (int i = 0; i < steps; ++i) value = std::nextafter(value, Inf);
    return value;
}

struct DifferenceCase {
    const char *name;
    float a, b;
    size_t bitwiseDifferent, moreThanOneUlp;
};

const DifferenceCase differenceCases[] = {
    {"Identical", 0.7f, 0.7f, 0, 0},
    {"OneUlpUp", 0.7f, nextUp(0.7f, 1), 1, 0},
    {"TwoUlps", 0.7f, nextUp(0.7f, 2), 1, 1},
    {"OneUlpAcrossAPowerOfTwo", 1.0f, std::nextafter(1.0f, 0.0f), 1, 0},
    {"SignedZeros", 0.0f, -0.0f, 1, 0},
    {"SmallestAcrossZero", -1e-45f, 1e-45f, 1, 1},
    {"NaNsWithOtherBits", NaN, -NaN, 1, 0},
    {"NaNAgainstANumber", NaN, 1.0f, 1, 1},
    {"InfinityAgainstLargest", Inf, std::numeric_limits<float>::max(), 1, 0},
};

void PrintTo(const DifferenceCase &c, std::ostream *out) { *out << c.name; }

class Difference : public ::testing::TestWithParam<DifferenceCase> {};

TEST_P(Difference, CountsUnitsInTheLastPlace) {
    const DifferenceCase &c = GetParam();
    Image a = makeImage(2, 1);
    Image b = makeImage(2, 1);
    a.values[4] = c.a;
    b.values[4] = c.b;
    const ImageDifference difference = compareImages(a, b);
    EXPECT_TRUE(difference.sameSize);
    EXPECT_EQ(difference.values, 6u);
    EXPECT_EQ(difference.bitwiseDifferent, c.bitwiseDifferent);
    EXPECT_EQ(difference.moreThanOneUlp, c.moreThanOneUlp);
}

INSTANTIATE_TEST_SUITE_P(Cases, Difference, ::testing::ValuesIn(differenceCases),
                         [](const auto &param) { return std::string(param.param.name); });

TEST(Difference, OtherSizeIsNotTheSameImage) {
    EXPECT_FALSE(compareImages(makeImage(2, 3), makeImage(3, 2)).sameSize);
}

}  // namespace
}  // namespace testhost
