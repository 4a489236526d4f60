/*
 * Renders samples in one of two loops, through the plug-in's evaluate pointer or through an inline
 * equivalent, and times them on the calling thread or on several. openNode comes first and fills
 * the BenchNode that both loops read; closeNode comes after the last render. Threads share that
 * one node as const, while each gets a RenderSlot of its own. Both loops draw their inputs from
 * nextSample, so its cost is in both timings.
 */
#include "testhost/measure/bench_loops.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "node/power.h"
#include "testhost/files/faults.h"
#include "testhost/plugin/plugin_calls.h"

namespace bench {
namespace {

// Colors the color input cycles through: in (0, 1], no exact powers among them.
constexpr uint32_t ColorRows = 16;
constexpr double colorTable[ColorRows][3] = {
    {0.18, 0.42, 0.71},  {0.93, 0.05, 0.33}, {0.61, 0.77, 0.12}, {0.27, 0.88, 0.49},
    {0.015, 0.66, 0.97}, {0.52, 0.31, 0.84}, {0.74, 0.09, 0.58}, {0.39, 0.95, 0.22},
    {0.83, 0.47, 0.036}, {0.11, 0.59, 0.68}, {0.99, 0.26, 0.43}, {0.07, 0.81, 0.35},
    {0.46, 0.13, 0.91},  {0.69, 0.54, 0.28}, {0.34, 0.72, 0.63}, {0.87, 0.38, 0.0042},
};

// The sample's inputs, as the upstream nodes deliver them: the node's gamma
// and the next color of the cycle.
void nextSample(const BenchNode &node, testhost::RenderSample &sample, long s) {
    // The mask wraps correctly only because ColorRows is a power of two: sample 17 gives 17 & 15 =
    // 1, the second row.
    const double *color = colorTable[static_cast<uint32_t>(s) & (ColorRows - 1)];
    sample.color[0] = color[0];
    sample.color[1] = color[1];
    sample.color[2] = color[2];
    sample.gamma = node.gamma;
}

void renderPlugin(const BenchNode &node, RenderSlot &slot, long samples) {
    const EvaluateFunc evaluate = node.node.session->local.record.evaluate;
    Instance instance = node.node.instance;
    NodeValue value = reinterpret_cast<NodeValue>(&slot.output);
    // Once a loop, not a sample: the loop is what is timed.
    const testhost::PluginCallMark mark(testhost::PluginCall::Evaluate, testhost::SampleKind::BenchLoop);
    for (long s = 0; s < samples; ++s) {
        nextSample(node, slot.sample, s);
        evaluate(instance, &slot.sample.access, nullptr, value);
    }
}

// What the plug-in does for a sample, less what makes it a plug-in: no gate
// test, no service pointers loaded, no atomic loads of the node's values, no
// call into the library.
void renderBaseline(const BenchNode &node, RenderSlot &slot, long samples) {
    const NodeInputFuncs *inputs = &testhost::renderInputFuncs();
    const NodeOutputFuncs *outputs = &testhost::renderOutputFuncs();
    NodeValue value = reinterpret_cast<NodeValue>(&slot.output);
    for (long s = 0; s < samples; ++s) {
        nextSample(node, slot.sample, s);
        // The color is raised to its power in place, so each sample starts again from the node's
        // own values, not from the last result.
        double gamma = node.ownGamma;
        double color[3] = {node.ownColor[0], node.ownColor[1], node.ownColor[2]};
        inputs->evaluateInput(node.gammaInput, &slot.sample.access, &gamma);
        inputs->evaluateInput(node.colorInput, &slot.sample.access, color);
        // Zero, negative and NaN gammas fail this test, and the color goes out unchanged. A gamma
        // of 2 takes one division, giving 0.5, then three power calls.
        if (gamma > 0.0) {
            const double exponent = 1.0 / gamma;
            for (double &component : color) component = ostrel::power(component, exponent);
        }
        outputs->setOutputValue(value, color);
    }
}

// --- Timing ------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

RenderSlot::RenderSlot() {
    testhost::openSample(&sample);
    output = testhost::RenderValue{};
}

bool openNode(const testhost::PluginLibrary &plugin, double gamma, BenchNode *node, std::string *error) {
    node->gamma = gamma;
    if (!testhost::openRenderNode(plugin, &node->node, error)) return false;
    // The node is already open here, so a failed connection has to close it before returning; the
    // caller learns only that opening failed.
    if (!testhost::connectInput(&node->node, "Color", error) ||
        !testhost::connectInput(&node->node, "Gamma", error)) {
        testhost::closeRenderNode(&node->node);
        return false;
    }
    node->colorInput = testhost::inputHandle(node->node, "Color");
    node->gammaInput = testhost::inputHandle(node->node, "Gamma");
    return true;
}

void closeNode(BenchNode *node) { testhost::closeRenderNode(&node->node); }

void render(Loop loop, const BenchNode &node, RenderSlot &slot, long samples) {
    if (loop == Loop::Plugin) {
        renderPlugin(node, slot, samples);
    } else {
        renderBaseline(node, slot, samples);
    }
}

// The sample count is the divisor, so it must be above 0: 0.05 seconds for 1,000,000 samples gives
// 50.
double nanosecondsPerSample(Loop loop, const BenchNode &node, RenderSlot &slot, long samples) {
    const Clock::time_point start = Clock::now();
    render(loop, node, slot, samples);
    return secondsSince(start) * 1e9 / static_cast<double>(samples);
}

// Each thread claims its call slot, counts itself off in waiting and spins on go; the clock starts
// once the count is 0. Creating the threads is thus outside the measured time, while joining them
// is inside, so the slowest thread sets the result.
double secondsOnThreads(Loop loop, const BenchNode &node, int threads, long samplesPerThread,
                        std::string *failure) {
    auto slots = std::make_unique<RenderSlot[]>(static_cast<size_t>(threads));
    std::atomic<int> waiting{threads};
    std::atomic<bool> go{false};
    std::atomic<bool> abandoned{false};
    std::vector<std::thread> renderers;
    renderers.reserve(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        std::string refusal;
        if (!testhost::faultAt(testhost::SystemCall::Thread, &refusal)) {
            try {
                // t is copied because the loop goes on changing it; the rest is captured by
                // reference and outlives the threads, which are joined on both ways out.
                renderers.emplace_back([&, t] {
                    const testhost::CallSlotClaim claim;
                    --waiting;
                    while (!go.load(std::memory_order_acquire)) {
                    }
                    if (!abandoned.load())
                        render(loop, node, slots[static_cast<size_t>(t)], samplesPerThread);
                });
            } catch (const std::system_error &refused) {
                refusal = refused.what();
            }
        }
        if (refusal.empty()) continue;
        // The threads started end at once, unmeasured.
        *failure = "cannot start thread " + std::to_string(t + 1) + " of " + std::to_string(threads) +
                   " (" + refusal + ")";
        // abandoned must be set before go: a thread that sees go then also sees abandoned and
        // skips its rendering. The join is still needed, because destroying a joinable std::thread
        // ends the program.
        abandoned.store(true);
        go.store(true, std::memory_order_release);
        for (std::thread &renderer : renderers) renderer.join();
        return -1;
    }
    while (waiting.load() > 0) std::this_thread::yield();
    const Clock::time_point start = Clock::now();
    go.store(true, std::memory_order_release);
    for (std::thread &renderer : renderers) renderer.join();
    return secondsSince(start);
}

// hardware_concurrency may return 0, which counts as 1. The loop stops short of cores, so the last
// push repeats no value: 8 gives 1, 2, 4, 8 and 12 gives 1, 2, 4, 8, 12.
std::vector<int> threadCounts() {
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    std::vector<int> counts;
    for (int n = 1; n < cores; n *= 2) counts.push_back(n);
    counts.push_back(cores);
    return counts;
}

}  // namespace bench
