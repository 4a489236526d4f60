// The reference of the accuracy corpus, as `accuracy --reference FILE` reads
// it: a user may hand in any file, and only one with exactly one line of three
// 16-digit hexadecimal words per sample is taken.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testhost/measure/accuracy.h"
#include "tests/testhost/test_files.h"

namespace testhost {
namespace {

// Puts a case's text into a file of the test folder and returns its path, which the caller
// removes.
std::string writeReference(const std::string &name, const std::string &text) {
    const std::string path = testFilePath(name + ".txt").string();
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before readReference opens it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Copies the bits instead of casting a pointer, which would break the aliasing rules.
double fromBits(unsigned long long bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The bits of 0.5, 1 and 2. Three words of 16 digits and two spaces make 50 characters, so
// std::string(OneHalfOneTwo, 50) is the line without its end.
constexpr char OneHalfOneTwo[] = "3fe0000000000000 3ff0000000000000 4000000000000000\n";

// The second sample comes after a Windows blank line and holds infinity, -0.0 and the short word
// 1, which is read as the bits 0x1.
TEST(ReferenceFile, TakesTheBitsOfEachLineAndSkipsCommentsAndBlankLines) {
    const std::string path = writeReference("good", std::string("# a comment\n\n") + OneHalfOneTwo +
                                                        "\r\n7ff0000000000000 8000000000000000 1\r\n");
    std::vector<double> reference;
    std::string error;
    // The result is kept so that the file is removed before a failed ASSERT can leave the test.
    const bool read = readReference(path, 2, &reference, &error);
    std::remove(path.c_str());
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(reference.size(), 6u);
    const unsigned long long bits[] = {0x3fe0000000000000, 0x3ff0000000000000, 0x4000000000000000,
                                       0x7ff0000000000000, 0x8000000000000000, 1};
    // memcmp tells -0.0 from 0.0, which == takes as equal.
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(std::memcmp(&reference[i], &bits[i], sizeof(double)), 0) << "value " << i;
        EXPECT_EQ(reference[i], fromBits(bits[i])) << "value " << i;
    }
}

struct Refusal {
    const char *name;
    std::string text;
    size_t samples;
    std::string message;  // after "PATH"
};

TEST(ReferenceFile, RefusesAnythingButOneLineOfThreeWordsPerSample) {
    const Refusal refusals[] = {
        {"two_words", "3fe0000000000000 3ff0000000000000\n", 1, ":1: expected three hexadecimal words"},
        {"four_words", std::string(OneHalfOneTwo, 50) + " 0\n", 1,
         ":1: expected three hexadecimal words"},
        {"not_hexadecimal", "# first\nxyz 0 0\n", 1, ":2: expected three hexadecimal words"},
        {"too_many", std::string(OneHalfOneTwo) + OneHalfOneTwo, 1, ": more samples than the corpus's 1"},
        {"too_few", OneHalfOneTwo, 3, ": 1 samples; the corpus has 3"},
        {"empty", "", 1, ": 0 samples; the corpus has 1"},
    };
    for (const Refusal &refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        const std::string path = writeReference(refusal.name, refusal.text);
        std::vector<double> reference;
        std::string error;
        EXPECT_FALSE(readReference(path, refusal.samples, &reference, &error));
        std::remove(path.c_str());
        EXPECT_EQ(error, path + refusal.message);
    }
}

}  // namespace
}  // namespace testhost
