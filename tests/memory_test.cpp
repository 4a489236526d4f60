// A host keeps a plug-in loaded for a whole session, in which an artist adds
// and removes nodes and saves and loads scenes without end: doing each many
// times over must leave the process the size it was. A leak shows here on any
// system, the check kit's Windows among them, where no sanitizer runs.
//
// Left out of the sanitized trees: their allocators keep freed memory back on
// purpose (AddressSanitizer's quarantine, ThreadSanitizer's caches), so the
// process grows there whatever the plug-in does, and AddressSanitizer's leak
// check already names every block a plug-in loses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "testhost/hosts/render_host.h"
#include "testhost/hosts/scene_data.h"
#include "tests/plugin_under_test.h"
#include "tests/process_memory.h"

namespace testhost {
namespace {

// A plug-in that frees what it allocates leaves the process as it was once
// the warm-up has allocated what every cycle reuses; the allocator's own
// bookkeeping moves it by a few pages at most. One that keeps even the
// smallest block a heap hands out, 16 bytes, in every cycle grows it by four
// times the bound.
constexpr long WarmUpCycles = 1000;
constexpr long Cycles = 262144;
constexpr int64_t GrowthBound = 1 << 20;
static_assert(Cycles * 16 >= 4 * GrowthBound);

// One cycle through the node handler of `node`, whose instance the host keeps
// open throughout; false, with why, when the plug-in refuses it.
using Cycle = bool (*)(RenderNode &node, std::string *error);

// The host adds a node and removes it again.
bool createAndDestroy(RenderNode &node, std::string *error) {
    RenderNode added;
    const char *failure = nullptr;
    Instance instance = node.session->create(reinterpret_cast<NodeId>(&added), &failure);
    if (instance == nullptr) {
        *error = std::string("creating an instance failed: ") + (failure ? failure : "no reason given");
        return false;
    }
    node.session->destroy(instance);
    return true;
}

// The host saves the node's values and loads them back into it.
bool saveAndLoad(RenderNode &node, std::string *error) {
    SceneWriter writer;
    if (const char *failure = node.session->save(node.instance, writer.state())) {
        *error = std::string("saving failed: ") + failure;
        return false;
    }
    SceneReader reader(std::move(writer.bytes));
    if (const char *failure = node.session->load(node.instance, reader.state())) {
        *error = std::string("loading failed: ") + failure;
        return false;
    }
    return true;
}

struct CycleCase {
    const char *name;
    const char *what;  // for the message: "N times WHAT grew the process ..."
    Cycle cycle;
};

void PrintTo(const CycleCase &c, std::ostream *out) { *out << c.name; }

const CycleCase cycleCases[] = {
    {"CreatingAndDestroyingInstances", "creating and destroying an instance", createAndDestroy},
    {"SavingAndLoading", "saving an instance and loading it back", saveAndLoad},
};

std::string mebibytes(int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

class ProcessMemory : public ::testing::TestWithParam<CycleCase> {};

TEST_P(ProcessMemory, DoesNotGrowOverManyCycles) {
    const CycleCase &c = GetParam();
    RenderNode node;
    std::string error;
    ASSERT_TRUE(openRenderNode(pluginUnderTest(), &node, &error)) << error;
    for (long i = 0; i < WarmUpCycles; ++i) ASSERT_TRUE(c.cycle(node, &error)) << error;
    const uint64_t before = privateMemoryBytes();
    ASSERT_GT(before, 0u) << "the system does not say how much memory the process holds";
    for (long i = 0; i < Cycles; ++i) ASSERT_TRUE(c.cycle(node, &error)) << error;
    const uint64_t after = privateMemoryBytes();
    closeRenderNode(&node);

    const int64_t growth = static_cast<int64_t>(after) - static_cast<int64_t>(before);
    EXPECT_LT(growth, GrowthBound) << "ostrel_conformance: " << Cycles << " times " << c.what
                                   << " grew the process's " << PrivateMemoryName << " by "
                                   << mebibytes(growth) << ", about " << growth / Cycles
                                   << " bytes a cycle; a plug-in that frees what it allocates "
                                   << "stays under " << mebibytes(GrowthBound);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessMemory, ::testing::ValuesIn(cycleCases),
                         [](const auto &param) { return std::string(param.param.name); });

}  // namespace
}  // namespace testhost
