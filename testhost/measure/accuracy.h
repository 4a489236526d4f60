// The accuracy corpus: samples of gamma and color, and the correctly rounded
// powers the node should come close to, read from a reference file that a
// native program computes with MPFR (tests/pow_reference.cpp). Every build
// reads the same file and evaluates the same samples, so the native library
// and both DLLs are measured against one truth.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testhost/hosts/render_host.h"
#include "testhost/images/ulp.h"

namespace testhost {

struct CorpusSample {
    double gamma;  // > 0: every component goes through pow
    double color[3];
};

// The fixed corpus. It is built with integer arithmetic and exact scalings
// only, so that every compiler and every target produces the same doubles.
std::vector<CorpusSample> accuracyCorpus();

// The exponent the node computes for a gamma: once per sample.
inline double exponentOf(double gamma) { return 1.0 / gamma; }

// Where the build puts the reference, beside the test host and the tests.
inline constexpr char ReferenceFileName[] = "pow_reference.txt";

// Reads one line per corpus sample: the bits of the three correctly rounded
// results as 16 hexadecimal digits each; lines starting with '#' are comments.
bool readReference(const std::string &path, size_t samples, std::vector<double> *reference,
                   std::string *error);

struct UlpTally {
    long long values = 0;
    long long byDistance[3] = {};  // 0, 1, 2 or more
    uint64_t maxDistance = 0;
    long long worstIndex = -1;  // the first value at maxDistance
    // The most ULPs a value may be off, and how many values are further off
    // (a NaN against a number is further than any bound).
    uint64_t bound = UINT64_MAX;
    long long beyondBound = 0;
    void add(double got, double reference);
};

// The node's output for every sample, flattened as three values a sample:
// each sample evaluated on the render host with both inputs connected (see
// connectInput), the sample's color and gamma delivered through them.
std::vector<double> evaluateCorpus(const RenderNode &node, const std::vector<CorpusSample> &corpus);

}  // namespace testhost
