// The correctly rounded reference of the accuracy corpus, computed with MPFR.
//
//   ostrel_pow_reference --write > tests/data/pow_reference.txt
//
// writes the file that every build's accuracy test reads. Run without
// arguments it is a test: the file in the build must hold exactly what MPFR
// computes for the corpus, so neither the corpus nor the file can drift.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "testhost/measure/accuracy.h"

namespace testhost {
namespace {

// x^y rounded to nearest double, subnormals and overflow included: MPFR's
// exponent range narrowed to the double's, then the result subnormalized.
double correctlyRoundedPow(double x, double y) {
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
    mpfr_t base, exponent, result;
    mpfr_inits2(53, base, exponent, result, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_d(base, x, MPFR_RNDN);
    mpfr_set_d(exponent, y, MPFR_RNDN);
    int ternary = mpfr_pow(result, base, exponent, MPFR_RNDN);
    ternary = mpfr_check_range(result, ternary, MPFR_RNDN);
    mpfr_subnormalize(result, ternary, MPFR_RNDN);
    const double rounded = mpfr_get_d(result, MPFR_RNDN);
    mpfr_clears(base, exponent, result, static_cast<mpfr_ptr>(nullptr));
    return rounded;
}

uint64_t bitsOf(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

struct KnownPower {
    double base, exponent, expected;
};

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double MinSubnormal = 4.9406564584124654e-324;

// Results whose rounding is known exactly, at the edges of the double range.
const KnownPower knownPowers[] = {
    {0.25, 0.5, 0.5},
    {2.0, 1023.0, 0x1p1023},
    {2.0, 1024.0, Inf},            // overflows
    {2.0, -1074.0, MinSubnormal},  // the smallest subnormal, exactly
    {2.0, -1075.0, 0.0},           // half of it: the tie goes to even, zero
    {0.5, 1075.5, 0.0},            // 0.35 of it rounds to zero
    {2.0, -1073.5, MinSubnormal},  // 1.41 of it rounds down
    {2.0, -1074.5, MinSubnormal},  // 0.71 of it rounds up
    {0.0, 2.2, 0.0},
    {1.0, 1e300, 1.0},
};

TEST(PowReference, RoundsLikeADoubleAtTheEdgesOfItsRange) {
    for (const KnownPower &known : knownPowers) {
        EXPECT_EQ(bitsOf(correctlyRoundedPow(known.base, known.exponent)), bitsOf(known.expected))
            << known.base << " ^ " << known.exponent;
    }
}

TEST(PowReference, FileHoldsTheCorrectlyRoundedPowersOfTheCorpus) {
    const std::vector<CorpusSample> corpus = accuracyCorpus();
    std::vector<double> reference;
    std::string error;
    ASSERT_TRUE(readReference(pathBesideExecutable(ReferenceFileName), corpus.size(), &reference, &error))
        << error;
    long long wrong = 0;
    for (size_t s = 0; s < corpus.size(); ++s) {
        for (int i = 0; i < 3; ++i) {
            const double expected = correctlyRoundedPow(corpus[s].color[i], exponentOf(corpus[s].gamma));
            if (bitsOf(reference[3 * s + i]) == bitsOf(expected)) continue;
            if (wrong++ == 0) {
                ADD_FAILURE() << "sample " << s << " component " << i << ": the file has "
                              << reference[3 * s + i] << ", MPFR gives " << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "regenerate with: ostrel_pow_reference --write > tests/data/"
                        << ReferenceFileName;
}

int writeReference() {
    const std::vector<CorpusSample> corpus = accuracyCorpus();
    std::printf(
        "# Correctly rounded color^(1/gamma) for the accuracy corpus (testhost/measure/accuracy.cpp),\n");
    std::printf("# one sample a line, the bits of the three components in hexadecimal.\n");
    std::printf("# Written by: ostrel_pow_reference --write (tests/pow_reference.cpp, MPFR %s)\n",
                mpfr_get_version());
    for (const CorpusSample &sample : corpus) {
        for (int i = 0; i < 3; ++i) {
            const double value = correctlyRoundedPow(sample.color[i], exponentOf(sample.gamma));
            std::printf("%016" PRIx64 "%c", bitsOf(value), i < 2 ? ' ' : '\n');
        }
    }
    return 0;
}

}  // namespace
}  // namespace testhost

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--write") == 0) return testhost::writeReference();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
