// The node's output over the accuracy corpus, against the correctly rounded
// reference and against the pow the plug-in is built to call.
#include "tests/plugin_under_test.h"

#include <cstdio>

#include "node/power.h"
#include "testhost/measure/accuracy.h"

namespace testhost {
namespace {

class Accuracy : public ::testing::Test {
  protected:
    void SetUp() override {
        corpus = accuracyCorpus();
        RenderNode node;
        std::string error;
        ASSERT_TRUE(openRenderNode(pluginUnderTest(), &node, &error)) << error;
        ASSERT_TRUE(connectInput(&node, "Color", &error) && connectInput(&node, "Gamma", &error))
            << error;
        outputs = evaluateCorpus(node, corpus);
        closeRenderNode(&node);
        ASSERT_EQ(outputs.size(), 3 * corpus.size());
    }

    std::string describe(size_t value) const {
        const CorpusSample &sample = corpus[value / 3];
        char text[160];
        std::snprintf(text, sizeof text, "sample %zu: %.17g ^ (1/%.17g) gave %.17g", value / 3,
                      sample.color[value % 3], sample.gamma, outputs[value]);
        return text;
    }

    std::vector<CorpusSample> corpus;
    std::vector<double> outputs;
};

TEST_F(Accuracy, WithinOneUlpOfTheCorrectlyRoundedPower) {
    std::vector<double> reference;
    std::string error;
    ASSERT_TRUE(readReference(pathBesideExecutable(ReferenceFileName), corpus.size(), &reference, &error))
        << error;
    UlpTally tally;
    for (size_t v = 0; v < outputs.size(); ++v) tally.add(outputs[v], reference[v]);
    std::printf("ULP distance to correctly rounded over %lld values: 0: %lld, 1: %lld, 2 or more: %lld\n",
                tally.values, tally.byDistance[0], tally.byDistance[1], tally.byDistance[2]);
    EXPECT_LE(tally.maxDistance, 1u) << describe(static_cast<size_t>(tally.worstIndex)) << ", expected "
                                     << reference[static_cast<size_t>(tally.worstIndex)];
}

// The same function in the same process: a plug-in that linked another pow
// than node/power.h names would differ on some of these values.
TEST_F(Accuracy, BitForBitThePowThePluginIsBuiltToCall) {
    long long different = 0;
    for (size_t v = 0; v < outputs.size(); ++v) {
        const CorpusSample &sample = corpus[v / 3];
        const double expected = ostrel::power(sample.color[v % 3], exponentOf(sample.gamma));
        if (sameDouble(outputs[v], expected)) continue;
        if (different++ == 0) ADD_FAILURE() << describe(v) << ", pow gives " << expected;
    }
    EXPECT_EQ(different, 0) << "of " << outputs.size() << " values";
}

}  // namespace
}  // namespace testhost
