// The test host's scene encoding, and its reader as a plug-in sees it: where a
// reader stops on data that ends early, and which blocks it enters.
#include <gtest/gtest.h>

#include "testhost/hosts/scene_data.h"

namespace testhost {
namespace {

const SceneBlock Color{ColorBlockId, "Color", {0.5f, 0.25f, 1.0f}};
const SceneBlock Gamma{GammaBlockId, "Gamma", {2.0f}};

TEST(SceneEncoding, BlockIsIdentifierTokenCountAndLittleEndianFloats) {
    const SceneBytes expected = {
        'S', 'G', 'M', 'A', 5, 'G', 'a', 'm', 'm', 'a', 1, 0, 0, 0, 0x00, 0x00, 0x00, 0x40,
    };
    EXPECT_EQ(encodeScene({Gamma}), expected);
    EXPECT_EQ(identifierText(GammaBlockId), "SGMA");
    EXPECT_EQ(identifierText(0x41000142), "A??B");
}

// What a reader finds in the two blocks' bytes (26 and 18) with the end cut off.
struct Truncation {
    const char *name;
    size_t cut;  // bytes taken off the end
    std::vector<size_t> floatsFound;  // per block found
};

const Truncation truncations[] = {
    {"Whole", 0, {3, 1}},
    {"LastFloatCut", 1, {3, 0}},
    {"CountCut", 5, {3}},
    {"TokenCut", 10, {3}},
    {"SecondHeaderAlmostGone", 17, {3}},
    {"FirstBlockCutInItsSecondFloat", 23, {1}},
    {"NothingButAPartialHeader", 41, {}},
};

class SceneTruncation : public ::testing::TestWithParam<Truncation> {};

TEST_P(SceneTruncation, ReaderStopsAtAnIncompleteHeaderAndDeliversTheFloatsThere) {
    SceneBytes bytes = encodeScene({Color, Gamma});
    ASSERT_EQ(bytes.size(), 44u);
    bytes.resize(bytes.size() - GetParam().cut);
    const std::vector<SceneBlock> blocks = decodeScene(bytes);
    ASSERT_EQ(blocks.size(), GetParam().floatsFound.size());
    for (size_t b = 0; b < blocks.size(); ++b) {
        EXPECT_EQ(blocks[b].values.size(), GetParam().floatsFound[b]) << "block " << b;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SceneTruncation, ::testing::ValuesIn(truncations),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SceneReader, EntersOnlyTheBlocksTheTableNamesUnlessToldOtherwise) {
    const BlockIdent gammaOnly[] = {{GammaBlockId, "Gamma"}, {0, nullptr}};
    for (const bool any : {false, true}) {
        SCOPED_TRACE(any ? "any block" : "named blocks");
        SceneReader reader(encodeScene({Color, Gamma}));
        reader.matchAnyBlock = any;
        const LoadState *state = reader.state();
        EXPECT_EQ(state->findBlock(state->context, gammaOnly), any ? ColorBlockId : GammaBlockId);
        float values[4] = {};
        EXPECT_EQ(state->readFloats(state->context, values, 4), any ? 3 : 1);
        EXPECT_EQ(values[0], any ? 0.5f : 2.0f);
        state->endBlock(state->context);
        EXPECT_EQ(state->findBlock(state->context, gammaOnly), any ? GammaBlockId : 0u);
        EXPECT_EQ(reader.blocksEntered(), any ? 2u : 1u);
    }
}

TEST(SceneWriter, WritesWhatItIsGivenAsTheEncoding) {
    const BlockIdent rows[] = {{ColorBlockId, "Color"}, {GammaBlockId, "Gamma"}, {0, nullptr}};
    SceneWriter writer;
    const SaveState *state = writer.state();
    state->beginBlock(state->context, &rows[0], 1);
    state->writeFloats(state->context, Color.values.data(), 2);
    state->writeFloats(state->context, Color.values.data() + 2, 1);
    state->endBlock(state->context);
    state->beginBlock(state->context, &rows[1], 1);
    state->writeFloats(state->context, Gamma.values.data(), 1);
    state->endBlock(state->context);
    EXPECT_EQ(writer.bytes, encodeScene({Color, Gamma}));
    EXPECT_EQ(writer.rowsBegun, (std::vector<const BlockIdent *>{&rows[0], &rows[1]}));
}

}  // namespace
}  // namespace testhost
