// Random scene data into the plug-in's loadInstance, checked against a model
// of what a load must do. The fuzzer's bytes are the scene as the host hands
// it over, one block per findBlock: one byte that picks a row of the
// plug-in's table (or the end, or, with the high bit set, an identifier the
// table does not name, as a host may hand back), then one byte, how many
// floats the block holds, then those floats, as many as the bytes left hold.
// readFloats delivers from the block entered last. So every byte steers the
// plug-in, none goes to a reader of the test host.
//
// The model is the host's own record of what it handed over: the k-th float
// of a color block is component k of the color (k < 3), the first float of a
// gamma block is the gamma. After the load, which goes on until findBlock
// says there is no block left, the node holds, bit for bit, the last value
// handed over for each component, and for each component that got none the
// value it held before. A save then writes exactly the color and the gamma
// block, holding those values narrowed to floats.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testhost/hosts/host_session.h"
#include "testhost/hosts/host_table.h"
#include "testhost/hosts/render_host.h"
#include "testhost/hosts/scene_data.h"

namespace {

// What the node holds before the load: values a float cannot hold exactly, a
// different one in each place, so that a load which leaves a component alone
// is told from one that narrows it, resets it or moves another one there.
constexpr double Before[4] = {0.1, 0.2, 0.3, 2.2};
constexpr size_t GammaComponent = 3;

void fail(const char *what) {
    std::fprintf(stderr, "oracle: %s\n", what);
    std::abort();
}

void undefinedSlot(int) { fail("the plug-in called a slot of the LoadState the host leaves undefined"); }

// The scene, taken from the fuzzer's bytes block by block as the plug-in asks
// for blocks, and what it handed over.
struct Answers {
    const uint8_t *next;
    const uint8_t *end;
    bool ended = false;       // findBlock has said there is no block left
    float block[255] = {};    // the floats of the block entered last
    size_t blockFloats = 0;   // how many it holds
    size_t floatsRead = 0;    // how many of them readFloats delivered
    double expected[4] = {};  // color, then gamma

    bool take(void *out, size_t size) {
        if (static_cast<size_t>(end - next) < size) return false;
        std::memcpy(out, next, size);
        next += size;
        return true;
    }

    uint32_t noBlockLeft() {
        ended = true;
        return 0;
    }

    // The block `id` holds these floats: what a load of it must store.
    void handOver(uint32_t id) {
        if (id == testhost::ColorBlockId) {
            for (size_t k = 0; k < 3 && k < blockFloats; ++k) expected[k] = static_cast<double>(block[k]);
        } else if (id == testhost::GammaBlockId && blockFloats > 0) {
            expected[GammaComponent] = static_cast<double>(block[0]);
        }
    }
};

Answers &answersOf(void *context) { return *static_cast<Answers *>(context); }

uint32_t OSTREL_CALL findBlock(void *context, const BlockIdent *table) {
    Answers &answers = answersOf(context);
    answers.blockFloats = 0;
    answers.floatsRead = 0;
    uint8_t choice = 0;
    if (!answers.take(&choice, 1)) return answers.noBlockLeft();
    uint32_t id = 0;
    if (choice & 0x80) {
        if (!answers.take(&id, sizeof id)) return answers.noBlockLeft();
    } else {
        size_t rows = 0;
        while (rows < 64 && table[rows].id != 0) ++rows;
        id = table[choice % (rows + 1)].id;  // the terminating row ends the scene
    }
    uint8_t held = 0;
    if (id == 0 || !answers.take(&held, 1)) return answers.noBlockLeft();
    while (answers.blockFloats < held && answers.take(&answers.block[answers.blockFloats], sizeof(float)))
        ++answers.blockFloats;
    answers.handOver(id);
    return id;
}

int32_t OSTREL_CALL readFloats(void *context, float *values, int32_t count) {
    Answers &answers = answersOf(context);
    int32_t delivered = 0;
    while (delivered < count && answers.floatsRead < answers.blockFloats) {
        values[delivered++] = answers.block[answers.floatsRead++];
    }
    return delivered;
}

void OSTREL_CALL endBlock(void *context) {
    Answers &answers = answersOf(context);
    answers.blockFloats = 0;
    answers.floatsRead = 0;
}

testhost::PluginLibrary &plugin() {
    static testhost::PluginLibrary loaded = [] {
        testhost::PluginLibrary library;
        std::string error;
        const char *path = std::getenv("OSTREL_PLUGIN");
        if (!testhost::openPlugin(path ? path : testhost::pathBesideExecutable(OSTREL_PLUGIN_FILE),
                                  &library, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        return library;
    }();
    return loaded;
}

// A node made for this input alone, on the render host, which keeps nothing
// from one node to the next.
struct FreshNode {
    FreshNode() {
        std::string error;
        if (!testhost::openRenderNode(plugin(), &node, &error)) fail(error.c_str());
    }
    ~FreshNode() { testhost::closeRenderNode(&node); }
    const char *load(const LoadState *state) { return node.session->load(node.instance, state); }
    const char *save(const SaveState *state) { return node.session->save(node.instance, state); }
    // The node's own values, where its record keeps them: color[3], then gamma.
    double *values() { return const_cast<double *>(testhost::HandlerSession::values(node.instance)); }

    testhost::RenderNode node;
};

bool sameBits(const void *a, const void *b, size_t size) { return std::memcmp(a, b, size) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Answers answers{data, data + size};
    std::memcpy(answers.expected, Before, sizeof Before);
    auto state = testhost::HostTable<LoadState>::withTraps<undefinedSlot>();
    state.record.context = &answers;
    state.record.findBlock = findBlock;
    state.record.readFloats = readFloats;
    state.record.endBlock = endBlock;

    FreshNode node;
    std::memcpy(node.values(), Before, sizeof Before);
    if (node.load(state.get()) != nullptr) fail("the load reported an error");
    if (!answers.ended) fail("the load returned before findBlock said there was no block left");
    const double *held = node.values();
    for (size_t component = 0; component < 4; ++component) {
        if (!sameBits(&held[component], &answers.expected[component], sizeof(double))) {
            std::fprintf(stderr, "oracle: component %zu holds %.17g, expected %.17g\n", component,
                         held[component], answers.expected[component]);
            fail("the load did not leave the last value handed over, or the value held before");
        }
    }

    testhost::SceneWriter writer;
    if (node.save(writer.state()) != nullptr) fail("the save reported an error");
    const std::vector<testhost::SceneBlock> saved = testhost::decodeScene(writer.bytes);
    if (saved.size() != 2 || saved[0].id != testhost::ColorBlockId || saved[0].values.size() != 3 ||
        saved[1].id != testhost::GammaBlockId || saved[1].values.size() != 1) {
        fail("the save did not write exactly the color and the gamma block");
    }
    const float narrowed[4] = {static_cast<float>(held[0]), static_cast<float>(held[1]),
                               static_cast<float>(held[2]), static_cast<float>(held[3])};
    if (!sameBits(saved[0].values.data(), narrowed, 3 * sizeof(float)) ||
        !sameBits(saved[1].values.data(), &narrowed[3], sizeof(float))) {
        fail("the save did not write the values held, narrowed to floats");
    }
    if (testhost::unexpectedHostCalls() != 0) fail("the plug-in called a slot the host leaves undefined");
    return 0;
}
