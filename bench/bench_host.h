// The host as cheap as it can be, for measuring what one sample costs: fakes
// of the services the node handler looks up that do only what the host must
// do per sample (hand an input's value over, take the output), and the loops
// that drive them. The Google Benchmark program and `ostrel-host bench` both
// build on this file, so the native and the Windows figures come from the same
// code.
//
// Two loops render the same samples. `renderPlugin` calls the plug-in's
// evaluate slot; `renderBaseline` makes the same host calls and the same pow
// calls itself, inline. The difference is what the plug-in adds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "testhost/plugin_library.h"

namespace bench {

// A connected input: sample after sample it delivers the rows of `rows`
// (`width` doubles each) in turn, as a texture would.
struct BenchInput {
    const double *rows;
    uint32_t width;
    uint32_t rowMask;   // row count minus one, a power of two minus one
    uint32_t advances;  // 1 for the input that moves the sample to its next row
};

// The host's sample record: the prefix the plug-in reads, then the host's own
// state of this sample, which the plug-in passes back untouched.
struct BenchSample {
    SampleAccess access;  // gate pointer set: the sample is rendered
    uint32_t row;
};

// What one render thread owns, alone on its cache lines.
struct alignas(64) RenderSlot {
    RenderSlot();
    BenchSample sample;
    alignas(64) double output[3];  // where setOutputValue puts the result
};

// One node of the plug-in with both inputs connected: a fixed gamma and a
// cycle of colors in (0, 1].
struct BenchNode {
    EvaluateFunc evaluate = nullptr;
    Instance instance = nullptr;
    void (*destroy)(Instance) = nullptr;
    const NodeInputFuncs *inputs = nullptr;
    const NodeOutputFuncs *outputs = nullptr;
    // The handles the plug-in received from createInput.
    InputId colorInput = nullptr;
    InputId gammaInput = nullptr;
    // What the baseline starts each sample from, as the node does from its own values.
    double ownColor[3] = {1, 1, 1};
    double ownGamma = 1;
    double gamma = 0;
    BenchInput colorRows{};
    BenchInput gammaRow{};
};

// Activates the plug-in's node handler against the cheap host and creates a
// node whose gamma input delivers `gamma`. False with a reason on failure.
// The node must stay where it is while it exists: the plug-in keeps its inputs.
bool openNode(const testhost::PluginLibrary &plugin, double gamma, BenchNode *node,
              std::string *error);
void closeNode(BenchNode *node);

// `samples` samples on this thread, through the plug-in or through the baseline.
void renderPlugin(const BenchNode &node, RenderSlot &slot, long samples);
void renderBaseline(const BenchNode &node, RenderSlot &slot, long samples);

enum class Loop { Plugin, Baseline };
void render(Loop loop, const BenchNode &node, RenderSlot &slot, long samples);

// Nanoseconds per sample of one timed run of `samples` samples on this thread.
double nanosecondsPerSample(Loop loop, const BenchNode &node, RenderSlot &slot, long samples);

// Seconds of wall time for `threads` threads rendering `samplesPerThread`
// samples each on the one node, all started at once; the best of `repetitions`,
// since other work on the machine only ever makes a run slower.
double secondsOnThreads(Loop loop, const BenchNode &node, int threads, long samplesPerThread,
                        int repetitions);

// 1, 2, 4, ... and the number of hardware threads itself.
std::vector<int> threadCounts();

// Nanoseconds per call of `power` on exponents 1/2.2 and bases cycling through
// the node's colors; the best of `repetitions` runs of `calls` calls.
double nanosecondsPerPowCall(double (*power)(double, double), long calls, int repetitions);

}  // namespace bench
