#include "testhost/measure/accuracy.h"

#include "testhost/files/input_file.h"
#include "testhost/plugin/plugin_calls.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace testhost {
namespace {

// Gammas an artist uses, the reciprocals of some, and extremes whose
// exponents drive results into subnormals and overflow.
constexpr double chosenGammas[] = {
    2.2, 1.0 / 2.2, 1.8, 2.4, 2.6, 2.0, 0.5, 3.0, 1.5, 0.75, 1.0, 4.0, 10.0, 0.1, 100.0, 1e-3, 1e6,
};
constexpr int RandomGammas = 16;
constexpr int SamplesPerGamma = 64;

// Components the corpus mixes in now and then: exact powers, the darkest
// double, the smallest normal one, a middle grey, and magnitudes near the ends
// of the range.
constexpr double specialComponents[] = {
    0.0, 1.0, 0.5, 0.25, 0.18, 2.0, 4.0, 4.9406564584124654e-324, 2.2250738585072014e-308, 1e-300, 1e300,
};

// splitmix64: a fixed stream on every platform.
struct Stream {
    uint64_t state = 0x5EED0F05717A11CEull;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // [0, 1) in steps of 2^-53: an exact conversion and an exact scaling.
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
};

double fromBits(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A double with a random mantissa and a binary exponent in [low, high).
double withExponent(Stream &stream, int low, int high) {
    const uint64_t span = static_cast<uint64_t>(high - low);
    const int exponent = low + static_cast<int>(stream.next() % span);
    const uint64_t mantissa = stream.next() & ((uint64_t{1} << 52) - 1);
    return fromBits(static_cast<uint64_t>(1023 + exponent) << 52 | mantissa);
}

double component(Stream &stream) {
    const uint64_t kind = stream.next() % 20;
    if (kind < 10) return stream.unit();                 // linear [0, 1)
    if (kind < 15) return withExponent(stream, -40, 0);  // dark, spread over magnitudes
    if (kind < 18) return withExponent(stream, 0, 16);   // beyond white, up to 65536
    return specialComponents[stream.next() % std::size(specialComponents)];
}

}  // namespace

std::vector<CorpusSample> accuracyCorpus() {
    Stream stream;
    std::vector<double> gammas(std::begin(chosenGammas), std::end(chosenGammas));
    for (int g = 0; g < RandomGammas; ++g) gammas.push_back(0.2 + 4.8 * stream.unit());
    std::vector<CorpusSample> corpus;
    for (const double gamma : gammas) {
        for (int s = 0; s < SamplesPerGamma; ++s) {
            CorpusSample sample{gamma, {}};
            for (double &c : sample.color) c = component(stream);
            corpus.push_back(sample);
        }
    }
    return corpus;
}

// The reference of 2000-odd samples is about 100 KB; anything far larger is
// not a reference of this corpus.
constexpr size_t MaxReferenceBytes = 4u * 1024 * 1024;

bool readReference(const std::string &path, size_t samples, std::vector<double> *reference,
                   std::string *error) {
    reference->clear();
    FileBytes bytes;
    if (!readInputFile(path, MaxReferenceBytes, &bytes, error)) return false;
    const std::string text(bytes.begin(), bytes.end());
    size_t at = 0;
    for (int number = 1; at < text.size(); ++number) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#' || line == "\r") continue;
        unsigned long long bits[3];
        char rest = 0;
        if (std::sscanf(line.c_str(), "%16llx %16llx %16llx %c", &bits[0], &bits[1], &bits[2], &rest) !=
            3) {
            return refuseFile(error, path + ":" + std::to_string(number),
                              "expected three hexadecimal words");
        }
        if (reference->size() == 3 * samples)
            return refuseFile(error, path, "more samples than the corpus's " + std::to_string(samples));
        for (const unsigned long long word : bits) reference->push_back(fromBits(word));
    }
    if (reference->size() != 3 * samples) {
        return refuseFile(error, path,
                          std::to_string(reference->size() / 3) + " samples; the corpus has " +
                              std::to_string(samples));
    }
    return true;
}

void UlpTally::add(double got, double reference) {
    const uint64_t distance = ulpDistance(got, reference);
    ++byDistance[distance < 2 ? distance : 2];
    if (distance > bound) ++beyondBound;
    if (worstIndex < 0 || distance > maxDistance) {
        maxDistance = distance;
        worstIndex = values;
    }
    ++values;
}

std::vector<double> evaluateCorpus(const RenderNode &node, const std::vector<CorpusSample> &corpus) {
    std::vector<double> outputs;
    RenderSample sample;
    openSample(&sample);
    RenderValue value;
    const PluginCallMark mark(PluginCall::Evaluate, SampleKind::CorpusSample);
    for (const CorpusSample &c : corpus) {
        std::memcpy(sample.color, c.color, sizeof c.color);
        sample.gamma = c.gamma;
        markSample(static_cast<int64_t>(&c - corpus.data()));
        evaluateSample(node, &sample, &value);
        // A sample the node set no output for is as far from the truth as can be.
        if (!value.set) value.color[0] = value.color[1] = value.color[2] = std::nan("");
        outputs.insert(outputs.end(), value.color, value.color + 3);
    }
    return outputs;
}

}  // namespace testhost
