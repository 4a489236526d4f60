// The loops `ostrel-host bench` times, on the render host: what one sample
// costs through the plug-in, and the same work without the plug-in.
//
// Two loops render the same samples. Loop::Plugin calls the plug-in's
// evaluate slot; Loop::Baseline makes the same host calls and the same pow
// calls itself, inline. The difference is what the plug-in adds.
#pragma once

#include <string>
#include <vector>

#include "node/gamma_node.h"
#include "testhost/hosts/render_host.h"

namespace bench {

// What one render thread owns, alone on its cache lines.
struct alignas(64) RenderSlot {
    RenderSlot();
    testhost::RenderSample sample;             // gate pointer set: the sample is rendered
    alignas(64) testhost::RenderValue output;  // where setOutputValue puts the result
};

// One node of the plug-in with both inputs connected: a fixed gamma and, sample
// after sample, a cycle of colors in (0, 1], as a texture would deliver them.
struct BenchNode {
    testhost::RenderNode node;
    InputId colorInput = nullptr;  // the handles the plug-in received
    InputId gammaInput = nullptr;
    // What the baseline starts each sample from, as the node does from its own
    // values: a fresh node's.
    double ownColor[3] = {ostrel::DefaultColor[0], ostrel::DefaultColor[1], ostrel::DefaultColor[2]};
    double ownGamma = ostrel::DefaultGamma;
    double gamma = 0;
};

// Opens a node on the render host whose gamma input delivers `gamma`. False
// with a reason on failure. The node must stay where it is while it exists:
// the plug-in keeps its inputs.
bool openNode(const testhost::PluginLibrary &plugin, double gamma, BenchNode *node, std::string *error);
void closeNode(BenchNode *node);

enum class Loop { Plugin, Baseline };
// `samples` samples on this thread, through the plug-in or through the baseline.
void render(Loop loop, const BenchNode &node, RenderSlot &slot, long samples);

// Nanoseconds per sample of one timed run of `samples` samples on this thread.
double nanosecondsPerSample(Loop loop, const BenchNode &node, RenderSlot &slot, long samples);

// Seconds of wall time for `threads` threads rendering `samplesPerThread`
// samples each on the one node, all started at once; -1, with why in
// `failure`, when the system would not start them all.
double secondsOnThreads(Loop loop, const BenchNode &node, int threads, long samplesPerThread,
                        std::string *failure);

// 1, 2, 4, ... and the number of hardware threads itself.
std::vector<int> threadCounts();

}  // namespace bench
