// Random scene data into the plug-in's loadInstance, and an oracle that can
// fail. The fuzzer's bytes are the host's answers themselves, read as the
// plug-in asks: each findBlock takes one byte that picks a row of the
// plug-in's table (or the end, or, with the high bit set, an identifier the
// table does not name, as a host may hand back) and, for a block, one byte:
// how many floats it holds; readFloats takes those floats as it asks for them.
// So every byte steers the plug-in, none goes to a reader of the test host.
//
// After any load, a save writes exactly the two blocks, and loading that save
// into a fresh node gives the same values, bit for bit.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testhost/hosts/host_session.h"
#include "testhost/hosts/host_table.h"
#include "testhost/hosts/render_host.h"
#include "testhost/hosts/scene_data.h"

namespace {

void fail(const char *what) {
    std::fprintf(stderr, "oracle: %s\n", what);
    std::abort();
}

void undefinedSlot(int) { fail("the plug-in called a slot of the LoadState the host leaves undefined"); }

// The host's answers, taken from the fuzzer's bytes in the order asked.
struct Answers {
    const uint8_t *next;
    const uint8_t *end;
    size_t floatsLeft = 0;  // in the block entered last

    bool take(void *out, size_t size) {
        if (static_cast<size_t>(end - next) < size) return false;
        std::memcpy(out, next, size);
        next += size;
        return true;
    }
};

Answers &answersOf(void *context) { return *static_cast<Answers *>(context); }

uint32_t OSTREL_CALL findBlock(void *context, const BlockIdent *table) {
    Answers &answers = answersOf(context);
    answers.floatsLeft = 0;
    uint8_t choice = 0;
    if (!answers.take(&choice, 1)) return 0;
    uint32_t id = 0;
    if (choice & 0x80) {
        if (!answers.take(&id, sizeof id)) return 0;
    } else {
        size_t rows = 0;
        while (rows < 64 && table[rows].id != 0) ++rows;
        id = table[choice % (rows + 1)].id;  // the terminating row ends the scene
    }
    uint8_t held = 0;
    if (id != 0 && !answers.take(&held, 1)) return 0;
    answers.floatsLeft = held;
    return id;
}

int32_t OSTREL_CALL readFloats(void *context, float *values, int32_t count) {
    Answers &answers = answersOf(context);
    int32_t delivered = 0;
    while (delivered < count && answers.floatsLeft > 0 &&
           answers.take(&values[delivered], sizeof(float))) {
        ++delivered;
        --answers.floatsLeft;
    }
    return delivered;
}

void OSTREL_CALL endBlock(void *context) { answersOf(context).floatsLeft = 0; }

testhost::PluginLibrary &plugin() {
    static testhost::PluginLibrary loaded = [] {
        testhost::PluginLibrary library;
        std::string error;
        const char *path = std::getenv("OSTREL_PLUGIN");
        if (!testhost::openPlugin(path ? path : testhost::pathBesideExecutable("mirp5_ostrel.so"),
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
    const double *values() const { return testhost::HandlerSession::values(node.instance); }

    testhost::RenderNode node;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Answers answers{data, data + size};
    auto state = testhost::HostTable<LoadState>::withTraps<undefinedSlot>();
    state.record.context = &answers;
    state.record.findBlock = findBlock;
    state.record.readFloats = readFloats;
    state.record.endBlock = endBlock;
    FreshNode loaded;
    if (loaded.load(state.get()) != nullptr) fail("the load reported an error");

    testhost::SceneWriter writer;
    if (loaded.save(writer.state()) != nullptr) fail("the save reported an error");
    const std::vector<testhost::SceneBlock> saved = testhost::decodeScene(writer.bytes);
    if (saved.size() != 2 || saved[0].id != testhost::ColorBlockId || saved[0].values.size() != 3 ||
        saved[1].id != testhost::GammaBlockId || saved[1].values.size() != 1) {
        fail("the save did not write exactly the color and the gamma block");
    }

    testhost::SceneReader reader(writer.bytes);
    FreshNode reloaded;
    if (reloaded.load(reader.state()) != nullptr) fail("the second load reported an error");
    if (std::memcmp(loaded.values(), reloaded.values(), 4 * sizeof(double)) != 0) {
        fail("saving and loading again into a fresh node changed the values");
    }
    if (testhost::unexpectedHostCalls() != 0) fail("the plug-in called a slot the host leaves undefined");
    return 0;
}
