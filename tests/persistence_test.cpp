// A node's values in the scene: the exact save and load sequences, the
// narrowing to single precision, and loads of data in any shape a host may
// hand over.
#include "tests/plugin_under_test.h"

#include <limits>

#include "testhost/hosts/scene_data.h"

namespace testhost {
namespace {

constexpr uint32_t ColorId = 0x53434F4C;
constexpr uint32_t GammaId = 0x53474D41;
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

using Values = std::vector<double>;

bool sameValues(const Values &a, const Values &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!sameDouble(a[i], b[i])) return false;
    }
    return true;
}

std::string show(const Values &values) {
    std::string text;
    for (double value : values) {
        char number[40];
        std::snprintf(number, sizeof number, "%.17g", value);
        text += (text.empty() ? "" : ", ") + std::string(number);
    }
    return "(" + text + ")";
}

class Persistence : public NodeTest {
  protected:
    Instance withValues(const Values &values) {
        Instance instance = newInstance();
        setOwnValues(instance, values.data(), values[3]);
        return instance;
    }

    SceneBytes save(Instance instance) {
        SceneWriter writer;
        EXPECT_EQ(session.save(instance, writer.state()), nullptr);
        return writer.bytes;
    }

    // Loads into an instance that holds `before`; returns what it holds after.
    Values loadInto(const Values &before, SceneReader &reader) {
        Instance instance = withValues(before);
        EXPECT_EQ(session.load(instance, reader.state()), nullptr);
        return ownValues(instance);
    }
};

TEST_F(Persistence, SaveWritesColorThenGammaInSixCalls) {
    Instance instance = withValues({0.5, 0.25, 1, 2});
    SceneWriter writer;
    EXPECT_EQ(session.save(instance, writer.state()), nullptr);
    EXPECT_EQ(writer.calls, (Calls{
                                R"(beginBlock(SCOL, "Color", 1))",
                                "writeFloats(0.5, 0.25, 1)",
                                "endBlock()",
                                R"(beginBlock(SGMA, "Gamma", 1))",
                                "writeFloats(2)",
                                "endBlock()",
                            }));
    EXPECT_EQ(host.calls(), Calls{});
    EXPECT_EQ(ownValues(instance), (Values{0.5, 0.25, 1, 2})) << "saving changes nothing";
}

TEST_F(Persistence, LoadOfBothBlocksMakesSevenCalls) {
    SceneReader reader(save(withValues({0.5, 0.25, 1, 2})));
    EXPECT_EQ(loadInto({1, 1, 1, 1}, reader), (Values{0.5, 0.25, 1, 2}));
    EXPECT_EQ(reader.calls, (Calls{
                                "findBlock() = SCOL",
                                "readFloats(3) = 3",
                                "endBlock()",
                                "findBlock() = SGMA",
                                "readFloats(1) = 1",
                                "endBlock()",
                                "findBlock() = 0",
                            }));
    EXPECT_EQ(host.calls(), Calls{}) << "a load reports nothing to the host";
}

// The host may keep the row a block was opened with: it must be the module's
// own table, the one every load searches, not a copy.
TEST_F(Persistence, SaveAndLoadUseOneConstantTableOfRows) {
    Instance instance = withValues({1, 1, 1, 1});
    SceneWriter writer;
    session.save(instance, writer.state());
    SceneReader reader(writer.bytes);
    session.load(instance, reader.state());
    SceneReader secondReader(writer.bytes);
    session.load(newInstance(), secondReader.state());

    ASSERT_EQ(writer.rowsBegun.size(), 2u);
    ASSERT_FALSE(reader.tablesSearched.empty());
    const BlockIdent *table = reader.tablesSearched[0];
    for (const BlockIdent *searched : reader.tablesSearched) EXPECT_EQ(searched, table);
    EXPECT_EQ(secondReader.tablesSearched[0], table);
    EXPECT_EQ(writer.rowsBegun[0], &table[0]);
    EXPECT_EQ(writer.rowsBegun[1], &table[1]);
    EXPECT_EQ(table[0].id, ColorId);
    EXPECT_STREQ(table[0].token, "Color");
    EXPECT_EQ(table[1].id, GammaId);
    EXPECT_STREQ(table[1].token, "Gamma");
    EXPECT_EQ(table[2].id, 0u);
    EXPECT_EQ(table[2].token, nullptr);
}

struct RoundTrip {
    const char *name;
    Values saved;
    Values loaded;
};

// Narrowing to single precision in round-to-nearest, widening exactly.
const RoundTrip roundTrips[] = {
    {"ExactInSinglePrecision", {0.5, 0.25, 1, 2}, {0.5, 0.25, 1, 2}},
    {"GammaTwoPointTwo", {1, 1, 1, 2.2}, {1, 1, 1, 2.2000000476837158203125}},
    {"ColorOneTenth", {0.1, 1, 1, 1}, {0.100000001490116119384765625, 1, 1, 1}},
    {"TooLargeBecomesInfinity", {-1e39, 0, 1, 1e39}, {-Inf, 0, 1, Inf}},
    {"TooSmallBecomesSignedZero", {-1e-46, 1e-46, 1, 1}, {-0.0, 0.0, 1, 1}},
    {"SubnormalSurvives", {1e-40, 1, 1, 1}, {static_cast<double>(1e-40f), 1, 1, 1}},
    {"NaNStaysNaN", {NaN, 1, 1, NaN}, {NaN, 1, 1, NaN}},
    {"NegativeAndZeroGammaAsStored", {-2, 0, 3, -1}, {-2, 0, 3, -1}},
    {"TiesRoundToEven", {1.0 + 0x1p-24, 1.0 + 3 * 0x1p-24, 1, 1}, {1, 1.0 + 0x1p-22, 1, 1}},
};

class RoundTrips : public Persistence, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(RoundTrips, LoadGivesTheNarrowedValues) {
    const SceneBytes bytes = save(withValues(GetParam().saved));
    SceneReader reader(bytes);
    const Values loaded = loadInto({7, 7, 7, 7}, reader);
    EXPECT_TRUE(sameValues(loaded, GetParam().loaded))
        << "loaded " << show(loaded) << ", expected " << show(GetParam().loaded);
}

TEST_P(RoundTrips, ASecondRoundTripChangesNothing) {
    const SceneBytes first = save(withValues(GetParam().saved));
    SceneReader reader(first);
    Instance reloaded = newInstance();
    session.load(reloaded, reader.state());
    EXPECT_EQ(save(reloaded), first);
}

INSTANTIATE_TEST_SUITE_P(Values, RoundTrips, ::testing::ValuesIn(roundTrips),
                         [](const auto &param) { return std::string(param.param.name); });

struct LoadCase {
    const char *name;
    std::vector<SceneBlock> blocks;
    bool matchAnyBlock;
    Values expected;  // loaded into an instance holding Before
    Calls readerCalls;
};

const Values Before = {0.25, 0.5, 0.75, 3};

const LoadCase loadCases[] = {
    {"GammaBeforeColor",
     {{GammaId, "Gamma", {2}}, {ColorId, "Color", {4, 5, 6}}},
     false,
     {4, 5, 6, 2},
     {"findBlock() = SGMA", "readFloats(1) = 1", "endBlock()", "findBlock() = SCOL",
      "readFloats(3) = 3", "endBlock()", "findBlock() = 0"}},
    {"ColorTwiceLastWins",
     {{ColorId, "Color", {1, 2, 3}}, {GammaId, "Gamma", {2}}, {ColorId, "Color", {4, 5, 6}}},
     false,
     {4, 5, 6, 2},
     {"findBlock() = SCOL", "readFloats(3) = 3", "endBlock()", "findBlock() = SGMA",
      "readFloats(1) = 1", "endBlock()", "findBlock() = SCOL", "readFloats(3) = 3", "endBlock()",
      "findBlock() = 0"}},
    {"OnlyColorKeepsGamma",
     {{ColorId, "Color", {4, 5, 6}}},
     false,
     {4, 5, 6, 3},
     {"findBlock() = SCOL", "readFloats(3) = 3", "endBlock()", "findBlock() = 0"}},
    {"OnlyGammaKeepsColor",
     {{GammaId, "Gamma", {0.5}}},
     false,
     {0.25, 0.5, 0.75, 0.5},
     {"findBlock() = SGMA", "readFloats(1) = 1", "endBlock()", "findBlock() = 0"}},
    {"NoBlocksChangesNothing", {}, false, Before, {"findBlock() = 0"}},
    {"UnknownBlockIsEnteredAndLeft",
     {{0x58595A57, "Other", {9, 9, 9}}, {GammaId, "Gamma", {2}}},
     true,
     {0.25, 0.5, 0.75, 2},
     {"findBlock() = XYZW", "endBlock()", "findBlock() = SGMA", "readFloats(1) = 1", "endBlock()",
      "findBlock() = 0"}},
    {"UnknownBlockSkippedByTheReader",
     {{0x58595A57, "Other", {9}}, {ColorId, "Color", {4, 5, 6}}},
     false,
     {4, 5, 6, 3},
     {"findBlock() = SCOL", "readFloats(3) = 3", "endBlock()", "findBlock() = 0"}},
    // A block with fewer values than asked leaves the rest as they were.
    {"ShortColorBlockKeepsTheRest",
     {{ColorId, "Color", {4}}},
     false,
     {4, 0.5, 0.75, 3},
     {"findBlock() = SCOL", "readFloats(3) = 1", "endBlock()", "findBlock() = 0"}},
    {"EmptyGammaBlockKeepsGamma",
     {{GammaId, "Gamma", {}}},
     false,
     Before,
     {"findBlock() = SGMA", "readFloats(1) = 0", "endBlock()", "findBlock() = 0"}},
    {"LongColorBlockUsesTheFirstThree",
     {{ColorId, "Color", {4, 5, 6, 7, 8}}, {GammaId, "Gamma", {2, 9}}},
     false,
     {4, 5, 6, 2},
     {"findBlock() = SCOL", "readFloats(3) = 3", "endBlock()", "findBlock() = SGMA",
      "readFloats(1) = 1", "endBlock()", "findBlock() = 0"}},
};

class Loads : public Persistence, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(Loads, ValuesAndCalls) {
    SceneReader reader(encodeScene(GetParam().blocks));
    reader.matchAnyBlock = GetParam().matchAnyBlock;
    const Values loaded = loadInto(Before, reader);
    EXPECT_TRUE(sameValues(loaded, GetParam().expected))
        << "loaded " << show(loaded) << ", expected " << show(GetParam().expected);
    EXPECT_EQ(reader.calls, GetParam().readerCalls);
}

INSTANTIATE_TEST_SUITE_P(Data, Loads, ::testing::ValuesIn(loadCases),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(Persistence, TruncatedColorBlockDeliversWhatIsThere) {
    SceneBytes bytes = encodeScene({{ColorId, "Color", {4, 5, 6}}});
    bytes.resize(bytes.size() - 4);  // the third float is cut off
    SceneReader reader(bytes);
    EXPECT_EQ(loadInto(Before, reader), (Values{4, 5, 0.75, 3}));
}

TEST_F(Persistence, SavedBytesAreTheDocumentedEncoding) {
    const SceneBytes bytes = save(withValues({0.5, 0.25, 1, 2}));
    const SceneBytes expected = {
        'S', 'C', 'O', 'L', 5, 'C', 'o', 'l', 'o', 'r', 3, 0, 0, 0,  //
        0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x80, 0x3F,
        'S', 'G', 'M', 'A', 5, 'G', 'a', 'm', 'm', 'a', 1, 0, 0, 0,  //
        0x00, 0x00, 0x00, 0x40,
    };
    EXPECT_EQ(bytes, expected);
}

TEST_F(Persistence, WorksWithoutAnyPanelService) {
    host.removeService("LWXPanel 2");
    host.removeService("Instance Update");
    ASSERT_EQ(session.activate(3), ActivateOk);
    SceneReader reader(save(withValues({0.5, 0.25, 1, 2})));
    EXPECT_EQ(loadInto({1, 1, 1, 1}, reader), (Values{0.5, 0.25, 1, 2}));
}

}  // namespace
}  // namespace testhost
