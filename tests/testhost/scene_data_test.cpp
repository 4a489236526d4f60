// The test host's scene encoding, and its reader as a plug-in sees it: where a
// reader stops on data that ends early, and which blocks it enters; and the
// strict check of a scene file that `ostrel-host load` is handed.
#include <gtest/gtest.h>

#include <string>

#include "testhost/hosts/scene_data.h"

namespace testhost {
namespace {

// Pins down the scene byte format from both ends. Two fixed blocks, Color with three floats and
// Gamma with one, are encoded, cut short, read back through the load and save callbacks, and
// handed to the strict parser. Both decodeScene and SceneReader start from encodeScene's bytes,
// and SceneWriter must reproduce them. The parser differs from decodeScene in refusing a damaged
// tail instead of returning what came before it.
const SceneBlock Color{ColorBlockId, "Color", {0.5f, 0.25f, 1.0f}};
const SceneBlock Gamma{GammaBlockId, "Gamma", {2.0f}};

TEST(SceneEncoding, BlockIsIdentifierTokenCountAndLittleEndianFloats) {
    // Four identifier bytes, high byte first, then the token's length and text, a four-byte count
    // and the floats. The count is little-endian like the floats: 2.0f is 0x40000000, so its 0x40
    // comes last.
    const SceneBytes expected = {
        'S', 'G', 'M', 'A', 5, 'G', 'a', 'm', 'm', 'a', 1, 0, 0, 0, 0x00, 0x00, 0x00, 0x40,
    };
    EXPECT_EQ(encodeScene({Gamma}), expected);
    EXPECT_EQ(identifierText(GammaBlockId), "SGMA");
    // The bytes 0x00 and 0x01 in the middle have no printable form, and each becomes a question
    // mark.
    EXPECT_EQ(identifierText(0x41000142), "A??B");
}

// What a reader finds in the two blocks' bytes (26 and 18) with the end cut off.
struct Truncation {
    const char *name;
    size_t cut;                       // bytes taken off the end
    std::vector<size_t> floatsFound;  // per block found
};

void PrintTo(const Truncation &c, std::ostream *out) { *out << c.name; }

// Color takes 14 bytes of header and 12 of floats, Gamma 14 and 4. A cut of 23 leaves 21 bytes:
// Color's header and 7 bytes, which hold one whole float. A cut of 5 leaves Gamma's count one byte
// short, so that block isn't reported at all, whereas a cut of 1 still reports it, with no floats.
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
    // The cuts in the table are worked out for this size; a change to either block means
    // recomputing them.
    ASSERT_EQ(bytes.size(), 44u);
    bytes.resize(bytes.size() - GetParam().cut);
    const std::vector<SceneBlock> blocks = decodeScene(bytes);
    // Must stop the test on a mismatch, since the loop indexes floatsFound by block.
    ASSERT_EQ(blocks.size(), GetParam().floatsFound.size());
    for (size_t b = 0; b < blocks.size(); ++b) {
        EXPECT_EQ(blocks[b].values.size(), GetParam().floatsFound[b]) << "block " << b;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SceneTruncation, ::testing::ValuesIn(truncations),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SceneReader, EntersOnlyTheBlocksTheTableNamesUnlessToldOtherwise) {
    // The row with identifier 0 ends the table.
    const BlockIdent gammaOnly[] = {{GammaBlockId, "Gamma"}, {0, nullptr}};
    for (const bool any : {false, true}) {
        SCOPED_TRACE(any ? "any block" : "named blocks");
        SceneReader reader(encodeScene({Color, Gamma}));
        reader.matchAnyBlock = any;
        const LoadState *state = reader.state();
        // Color comes first in the data, so the named search has to skip over it to reach Gamma.
        EXPECT_EQ(state->findBlock(state->context, gammaOnly), any ? ColorBlockId : GammaBlockId);
        float values[4] = {};
        // Asking for four floats yields only as many as the entered block holds.
        EXPECT_EQ(state->readFloats(state->context, values, 4), any ? 3 : 1);
        EXPECT_EQ(values[0], any ? 0.5f : 2.0f);
        state->endBlock(state->context);
        // Without matchAnyBlock nothing is left after Gamma, and 0 reports that.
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
    // The count precedes the floats in the bytes, so it has to cover both writes: 2 + 1 = 3.
    state->writeFloats(state->context, Color.values.data() + 2, 1);
    state->endBlock(state->context);
    state->beginBlock(state->context, &rows[1], 1);
    state->writeFloats(state->context, Gamma.values.data(), 1);
    state->endBlock(state->context);
    EXPECT_EQ(writer.bytes, encodeScene({Color, Gamma}));
    // Compares addresses, so the writer must record the very row pointers it was passed.
    EXPECT_EQ(writer.rowsBegun, (std::vector<const BlockIdent *>{&rows[0], &rows[1]}));
}

SceneBytes bytesOf(std::initializer_list<int> values) {
    SceneBytes bytes;
    for (const int value : values) bytes.push_back(static_cast<unsigned char>(value));
    return bytes;
}

// The left operand is taken by value, so extending it leaves SavedNode unchanged.
SceneBytes operator+(SceneBytes a, const SceneBytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What a node saves: its bytes, as the plug-in writes them, are checked once,
// in tests/persistence_test.cpp.
const SceneBytes SavedNode = encodeScene({Color, Gamma});

// Each block is the smallest possible, 9 bytes: identifier, zero token length and zero count.
SceneBytes emptyBlocks(size_t count) {
    SceneBytes bytes;
    for (size_t i = 0; i < count; ++i) bytes = bytes + bytesOf({'B', 'L', 'K', '1', 0, 0, 0, 0, 0});
    return bytes;
}

struct Refusal {
    const char *name;
    SceneBytes bytes;
    const char *reason;  // a part of the message
};

void PrintTo(const Refusal &c, std::ostream *out) { *out << c.name; }

// Built from SavedNode during static initialization, so it must stay below it in this file. In the
// wrapping case 1073741825 * 4 is 4294967300, which is 4 in 32 bits, exactly the bytes left. For
// TooManyBlocks, 1024 blocks of 9 bytes put the refused one at byte 9216.
const Refusal refusals[] = {
    {"Empty", {}, "the file is empty"},
    {"HeaderCut", bytesOf({'S', 'C', 'O', 'L', 5}),
     "block 1 at byte 0: the last 5 bytes are fewer than a block header (9 bytes)"},
    {"TokenPastTheEnd", bytesOf({'S', 'C', 'O', 'L', 200, 'C', 'o', 'l', 'o', 'r'}),
     "a token of 200 bytes and the count do not fit in the 5 bytes left"},
    {"CountCut", bytesOf({'S', 'C', 'O', 'L', 1, 'C', 3, 0, 0}),
     "a token of 1 bytes and the count do not fit"},
    {"LastFloatCut", SceneBytes(SavedNode.begin(), SavedNode.end() - 1),
     "block 2 at byte 26: a count of 1 floats, but only 3 bytes are left"},
    {"CountBeyondTheFile", bytesOf({'S', 'C', 'O', 'L', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}),
     "a count of 4294967295 floats, but only 4 bytes are left"},
    // A count whose bytes, times four, wrap a 32-bit size to a small one.
    {"CountThatWrapsWhenMultiplied", bytesOf({'S', 'C', 'O', 'L', 0, 0x01, 0x00, 0x00, 0x40, 0, 0, 0, 0}),
     "a count of 1073741825 floats, but only 4 bytes are left"},
    {"IdentifierZero", SceneBytes(64, 0), "block 1 at byte 0: identifier 0"},
    {"IdentifierZeroAfterAWholeBlock", SavedNode + bytesOf({0, 0, 0, 0, 0, 0, 0, 0, 0}),
     "block 3 at byte 44: identifier 0"},
    {"TrailingBytes", SavedNode + bytesOf({'x', 'y', 'z'}),
     "block 3 at byte 44: the last 3 bytes are fewer than a block header"},
    {"TooManyBlocks", emptyBlocks(MaxSceneBlocks + 1), "block 1025 at byte 9216: more than 1024 blocks"},
};

class SceneRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(SceneRefusal, IsRefusedWithTheReasonAndWhereItLies) {
    // Starts non-empty so that the last check proves a refusal clears the output.
    std::vector<SceneBlock> blocks = {Gamma};
    std::string error;
    EXPECT_FALSE(parseScene(GetParam().bytes, &blocks, &error));
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
    EXPECT_TRUE(blocks.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SceneRefusal, ::testing::ValuesIn(refusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SceneParse, AcceptsWhatANodeSavesAndAsManyBlocksAsAllowed) {
    std::vector<SceneBlock> blocks;
    std::string error;
    ASSERT_TRUE(parseScene(SavedNode, &blocks, &error)) << error;
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].id, ColorBlockId);
    EXPECT_EQ(blocks[0].token, "Color");
    EXPECT_EQ(blocks[0].values, (std::vector<float>{0.5f, 0.25f, 1.0f}));
    EXPECT_EQ(blocks[1].id, GammaBlockId);
    EXPECT_EQ(blocks[1].values, std::vector<float>{2.0f});
    // Reuses the filled vector: the exact size below shows that the two earlier blocks were
    // replaced, not added to.
    EXPECT_TRUE(parseScene(emptyBlocks(MaxSceneBlocks), &blocks, &error)) << error;
    EXPECT_EQ(blocks.size(), MaxSceneBlocks);
}

TEST(SceneParse, TokensPrintAsPrintableAsciiWithEverythingElseEscaped) {
    EXPECT_EQ(printableToken("Color"), "Color");
    // The explicit length of 8 keeps the bytes after the embedded null. The backslash is doubled,
    // so a literal one can't be mistaken for the start of an escape.
    EXPECT_EQ(printableToken(std::string("\x1b[2J\\\0\xff\n", 8)), "\\x1B[2J\\\\\\x00\\xFF\\x0A");
}

}  // namespace
}  // namespace testhost
