/*
 * Plays the host at the lowest cost: a node is opened against static service tables, then driven
 * sample by sample through the plug-in or through an inline loop, and timed. The opaque handles
 * are plain addresses in disguise, so a node handle is a BenchNode, an input handle a BenchInput
 * and an output value a slot's double array. openNode has to succeed before anything is rendered,
 * and closeNode ends the node. The loops only read the node; sample position and result live in
 * the RenderSlot, so threads share one node but need a slot each.
 */
#include "bench/bench_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "node/power.h"

namespace bench {
namespace {

// Colors the color input cycles through: in (0, 1], no exact powers among them.
constexpr uint32_t ColorRows = 16;
// The row count must stay a power of two, because openNode turns it into the mask 15 that wraps
// the row index.
constexpr double colorTable[ColorRows][3] = {
    {0.18, 0.42, 0.71},    {0.93, 0.05, 0.33},  {0.61, 0.77, 0.12}, {0.27, 0.88, 0.49},
    {0.015, 0.66, 0.97},   {0.52, 0.31, 0.84},  {0.74, 0.09, 0.58}, {0.39, 0.95, 0.22},
    {0.83, 0.47, 0.036},   {0.11, 0.59, 0.68},  {0.99, 0.26, 0.43}, {0.07, 0.81, 0.35},
    {0.46, 0.13, 0.91},    {0.69, 0.54, 0.28},  {0.34, 0.72, 0.63}, {0.87, 0.38, 0.0042},
};

// --- The services ------------------------------------------------------------

// Per sample the plug-in calls only these two, through the host's tables.
void OSTREL_CALL evaluateInput(InputId id, SampleAccess *access, void *values) {
    const BenchInput *input = reinterpret_cast<const BenchInput *>(id);
    BenchSample *sample = reinterpret_cast<BenchSample *>(access);
    // The row only ever grows and the mask wraps it: row 17 gives 17 & 15 = 1, so reading starts
    // at rows + 3. The gamma input has mask 0 and stays on its single value.
    const double *row = input->rows + input->width * (sample->row & input->rowMask);
    double *to = static_cast<double *>(values);
    for (uint32_t i = 0; i < input->width; ++i) to[i] = row[i];
    // Gamma adds 0 and color adds 1, so one evaluation of each per sample moves on by exactly one
    // color, in whichever order they are read.
    sample->row += input->advances;
}

void OSTREL_CALL setOutputValue(NodeValue value, const void *values) {
    // The handle is the address of RenderSlot::output, which has room for exactly these three
    // doubles.
    std::memcpy(reinterpret_cast<double *>(value), values, 3 * sizeof(double));
}

// Instance creation: the node being created is handed in as the host's node
// handle, and each input gets the BenchInput the node keeps for it.
InputId OSTREL_CALL createInput(NodeId hostNode, int32_t, const char *name, InputEventFunc) {
    BenchNode *node = reinterpret_cast<BenchNode *>(hostNode);
    BenchInput *input = std::strcmp(name, "Color") == 0   ? &node->colorRows
                        : std::strcmp(name, "Gamma") == 0 ? &node->gammaRow
                                                          : nullptr;
    // A name other than the two above yields a null handle and leaves the node's recorded handles
    // alone. The recorded ones let openNode check that both inputs exist and let renderBaseline
    // evaluate the same inputs.
    InputId id = reinterpret_cast<InputId>(input);
    if (input == &node->colorRows) node->colorInput = id;
    if (input == &node->gammaRow) node->gammaInput = id;
    return id;
}

OutputId OSTREL_CALL createOutput(NodeId hostNode, int32_t, const char *) {
    return reinterpret_cast<OutputId>(hostNode);
}

int32_t OSTREL_CALL isInputConnected(InputId) { return 1; }

const NodeInputFuncs inputFuncs = {
    .createInput = createInput,
    .unused1 = nullptr,
    .evaluateInput = evaluateInput,
    .isInputConnected = isInputConnected,
};

const NodeOutputFuncs outputFuncs = {
    .createOutput = createOutput,
    .unused1 = nullptr,
    .setOutputValue = setOutputValue,
};

// Looked up at activation and never called while rendering.
const void *const unusedService[16] = {};

// Names match exactly, version number included, and an unknown name gets null. The const_casts
// only fit the look-up's return type; the tables themselves are constant and must not be written.
void *OSTREL_CALL lookup(const char *name, int32_t) {
    if (std::strcmp(name, "NodeInputFuncs 3") == 0) return const_cast<NodeInputFuncs *>(&inputFuncs);
    if (std::strcmp(name, "NodeOutputFuncs 2") == 0) return const_cast<NodeOutputFuncs *>(&outputFuncs);
    if (std::strcmp(name, "NodeFuncs") == 0 || std::strcmp(name, "LW Item Info 6") == 0 ||
        std::strcmp(name, "LW Light Info 5") == 0 || std::strcmp(name, "LW Object Info 9") == 0) {
        // The address is non-null, so the look-up succeeds, but every slot behind it is null and
        // cannot be called.
        return const_cast<const void **>(unusedService);
    }
    return nullptr;
}

// --- Timing ------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

RenderSlot::RenderSlot() {
    // The fill comes first, since it would overwrite the gate pointer and the row set below.
    std::memset(&sample, 0xA5, sizeof sample);
    // The gate is only tested against null, so any non-null address will do.
    sample.access.gatePointer = this;
    sample.row = 0;
    output[0] = output[1] = output[2] = 0;
}

bool openNode(const testhost::PluginLibrary &plugin, double gamma, BenchNode *node,
              std::string *error) {
    const ServerEntry *server = testhost::findServer(plugin, "NodeHandler");
    if (server == nullptr) {
        *error = "the plug-in has no NodeHandler server";
        return false;
    }
    *node = BenchNode{};
    node->gamma = gamma;
    node->colorRows = {&colorTable[0][0], 3, ColorRows - 1, 1};
    // The row pointer refers to the node's own gamma member, so a copied or moved node would still
    // read the old place.
    node->gammaRow = {&node->gamma, 1, 0, 0};

    // These tables live only for this call; the slots needed later are copied into the node at the
    // end.
    InstanceTable instances{};
    NotifyTable notify{};
    NodeHandlerLocal local{&instances, nullptr, &notify, nullptr};
    const int32_t result = server->activate(3, lookup, &local, nullptr);
    if (result != ActivateOk || local.evaluate == nullptr || instances.create == nullptr) {
        *error = "node handler activation returned " + std::to_string(result);
        return false;
    }
    const char *createError = nullptr;
    // Runs createInput on this node, so the node must be reset before this call, not after, or the
    // recorded handles would be lost.
    node->instance = instances.create(nullptr, reinterpret_cast<NodeId>(node), &createError);
    if (node->instance == nullptr) {
        *error = std::string("creating an instance failed: ") + (createError ? createError : "no reason");
        return false;
    }
    if (node->colorInput == nullptr || node->gammaInput == nullptr) {
        *error = "the instance created no Color or Gamma input";
        instances.destroy(node->instance);
        return false;
    }
    node->evaluate = local.evaluate;
    node->destroy = instances.destroy;
    node->inputs = &inputFuncs;
    node->outputs = &outputFuncs;
    return true;
}

void closeNode(BenchNode *node) {
    // A default or already closed node has a null instance, so closing twice destroys only once.
    if (node->instance != nullptr) node->destroy(node->instance);
    *node = BenchNode{};
}

void renderPlugin(const BenchNode &node, RenderSlot &slot, long samples) {
    const EvaluateFunc evaluate = node.evaluate;
    Instance instance = node.instance;
    NodeValue value = reinterpret_cast<NodeValue>(slot.output);
    for (long s = 0; s < samples; ++s) evaluate(instance, &slot.sample.access, nullptr, value);
}

// What the plug-in does for a sample, less what makes it a plug-in: no gate
// test, no service pointers loaded, no atomic loads of the node's values, no
// call into the library.
void renderBaseline(const BenchNode &node, RenderSlot &slot, long samples) {
    const NodeInputFuncs *inputs = node.inputs;
    const NodeOutputFuncs *outputs = node.outputs;
    NodeValue value = reinterpret_cast<NodeValue>(slot.output);
    for (long s = 0; s < samples; ++s) {
        // Reset for each sample, because the color array is raised to the power in place.
        double gamma = node.ownGamma;
        double color[3] = {node.ownColor[0], node.ownColor[1], node.ownColor[2]};
        inputs->evaluateInput(node.gammaInput, &slot.sample.access, &gamma);
        inputs->evaluateInput(node.colorInput, &slot.sample.access, color);
        // Zero gamma skips the division and passes the color through. With gamma 2.2 the exponent
        // is about 0.4545, and 0.18 becomes about 0.459.
        if (gamma > 0.0) {
            const double exponent = 1.0 / gamma;
            for (double &component : color) component = ostrel::power(component, exponent);
        }
        outputs->setOutputValue(value, color);
    }
}

void render(Loop loop, const BenchNode &node, RenderSlot &slot, long samples) {
    if (loop == Loop::Plugin) {
        renderPlugin(node, slot, samples);
    } else {
        renderBaseline(node, slot, samples);
    }
}

// `samples` must be positive, as it is the divisor.
double nanosecondsPerSample(Loop loop, const BenchNode &node, RenderSlot &slot, long samples) {
    const Clock::time_point start = Clock::now();
    render(loop, node, slot, samples);
    return secondsSince(start) * 1e9 / static_cast<double>(samples);
}

double secondsOnThreads(Loop loop, const BenchNode &node, int threads, long samplesPerThread,
                        int repetitions) {
    std::vector<double> runs;
    for (int r = 0; r < repetitions; ++r) {
        // Fresh slots make every repetition start at row 0.
        auto slots = std::make_unique<RenderSlot[]>(static_cast<size_t>(threads));
        std::atomic<int> waiting{threads};
        std::atomic<bool> go{false};
        std::vector<std::thread> renderers;
        for (int t = 0; t < threads; ++t) {
            renderers.emplace_back([&, t] {
                --waiting;
                // Spinning instead of sleeping keeps wake-up delays out of the measured time.
                while (!go.load(std::memory_order_acquire)) {
                }
                render(loop, node, slots[static_cast<size_t>(t)], samplesPerThread);
            });
        }
        while (waiting.load() > 0) std::this_thread::yield();
        // Read once every thread has checked in and before the release, so thread creation is not
        // timed but all rendering is.
        const Clock::time_point start = Clock::now();
        go.store(true, std::memory_order_release);
        for (std::thread &renderer : renderers) renderer.join();
        runs.push_back(secondsSince(start));
    }
    // Needs at least one repetition; an empty list has no minimum to read.
    return *std::min_element(runs.begin(), runs.end());
}

std::vector<int> threadCounts() {
    // hardware_concurrency may return 0 when the count is unknown.
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    std::vector<int> counts;
    // Stops below `cores`, which is then added once: 8 gives 1, 2, 4, 8 and 12 gives 1, 2, 4, 8,
    // 12.
    for (int n = 1; n < cores; n *= 2) counts.push_back(n);
    counts.push_back(cores);
    return counts;
}

double nanosecondsPerPowCall(double (*power)(double, double), long calls, int repetitions) {
    const double exponent = 1.0 / 2.2;
    const double *bases = &colorTable[0][0];
    constexpr long BaseCount = ColorRows * 3;
    std::vector<double> runs;
    volatile double sink = 0;
    // Runs one time more than asked; run 0 warms up and is not recorded.
    for (int r = 0; r <= repetitions; ++r) {
        double sum = 0;
        const Clock::time_point start = Clock::now();
        for (long c = 0; c < calls; ++c) sum += power(bases[c % BaseCount], exponent);
        const double seconds = secondsSince(start);
        // The volatile write makes the sum observable, so the calls cannot be optimized away, and
        // it happens after the clock is read.
        sink = sink + sum;
        if (r > 0) runs.push_back(seconds * 1e9 / static_cast<double>(calls));
    }
    return *std::min_element(runs.begin(), runs.end());
}

}  // namespace bench
