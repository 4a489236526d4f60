// A node's values in the scene: the exact save and load sequences, the
// narrowing to single precision, and loads of data in any shape a host may
// hand over.
#include "tests/plugin_under_test.h"

#include <limits>

#include "testhost/hosts/scene_data.h"

namespace testhost {
namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

using Values = std::vector<double>;

// Compares element by element with sameDouble, so a NaN matches a NaN and -0.0 does not match 0.0,
// where == on the vectors would decide both the other way. The size check comes first because the
// loop indexes b by the length of a.
bool sameValues(const Values &a, const Values &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!sameDouble(a[i], b[i])) return false;
    }
    return true;
}

// Seventeen significant digits tell any two doubles apart, so a value that went through a float is
// visible in a failure message: 2.2 prints as 2.2000000000000002, its float as 2.2000000476837158.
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
    // Writes the doubles straight into the node's record, so they are not narrowed before a save.
    // The vector needs four elements, color first and gamma at index 3.
    Instance withValues(const Values &values) {
        Instance instance = newInstance();
        setOwnValues(instance, values.data(), values[3]);
        return instance;
    }

    SceneBytes save(Instance instance) {
        SceneWriter writer;
        // A null return means success. A failure is recorded without stopping, so the bytes
        // written so far still go back to the caller.
        EXPECT_EQ(session.save(instance, writer.state()), nullptr);
        return writer.bytes;
    }

    // Loads into an instance that holds `before`; returns what it holds after.
    Values loadInto(const Values &before, SceneReader &reader) {
        // The reader is passed by reference so that the caller can look at its recorded calls
        // afterwards.
        Instance instance = withValues(before);
        EXPECT_EQ(session.load(instance, reader.state()), nullptr);
        return ownValues(instance);
    }
};

TEST_F(Persistence, SaveWritesColorThenGammaInSixCalls) {
    // All four values are exact in single precision, so the recorded text and the plain ==
    // comparisons below involve no rounding.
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
    // newInstance cleared the log, so anything found here would come from the save itself.
    EXPECT_EQ(host.calls(), Calls{});
    EXPECT_EQ(ownValues(instance), (Values{0.5, 0.25, 1, 2})) << "saving changes nothing";
}

TEST_F(Persistence, LoadOfBothBlocksMakesSevenCalls) {
    SceneReader reader(save(withValues({0.5, 0.25, 1, 2})));
    EXPECT_EQ(loadInto({1, 1, 1, 1}, reader), (Values{0.5, 0.25, 1, 2}));
    // The load keeps asking for blocks until findBlock returns 0, hence a seventh call after two
    // blocks of three calls each.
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
    // A second load, into another instance, shows that the table does not change from one load or
    // node to the next.
    SceneReader secondReader(writer.bytes);
    session.load(newInstance(), secondReader.state());

    // These two checks stop the test before the indexing below could run past an empty or short
    // list.
    ASSERT_EQ(writer.rowsBegun.size(), 2u);
    ASSERT_FALSE(reader.tablesSearched.empty());
    const BlockIdent *table = reader.tablesSearched[0];
    for (const BlockIdent *searched : reader.tablesSearched) EXPECT_EQ(searched, table);
    EXPECT_EQ(secondReader.tablesSearched[0], table);
    // Compares addresses, not contents: a copied row with equal id and token would fail here.
    EXPECT_EQ(writer.rowsBegun[0], &table[0]);
    EXPECT_EQ(writer.rowsBegun[1], &table[1]);
    EXPECT_EQ(table[0].id, ColorBlockId);
    EXPECT_STREQ(table[0].token, "Color");
    EXPECT_EQ(table[1].id, GammaBlockId);
    EXPECT_STREQ(table[1].token, "Gamma");
    // After the two blocks comes a row with id zero and a null token, which gives a search through
    // the table its end.
    EXPECT_EQ(table[2].id, 0u);
    EXPECT_EQ(table[2].token, nullptr);
}

// `saved` is put into the node as doubles; `loaded` is what remains after narrowing to float on
// save and widening on load.
struct RoundTrip {
    const char *name;
    Values saved;
    Values loaded;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the struct's
// raw bytes.
void PrintTo(const RoundTrip &c, std::ostream *out) { *out << c.name; }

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

// In TiesRoundToEven, 1 + 2^-24 lies halfway between the floats 1 and 1 + 2^-23 and goes to 1,
// while 1 + 3 * 2^-24 lies halfway between 1 + 2^-23 and 1 + 2^-22 and goes up to the latter. 1e39
// is beyond the largest float, about 3.4e38, and becomes infinity.
TEST_P(RoundTrips, LoadGivesTheNarrowedValues) {
    const SceneBytes bytes = save(withValues(GetParam().saved));
    SceneReader reader(bytes);
    // No row expects a 7, so a component the load fails to store stands out.
    const Values loaded = loadInto({7, 7, 7, 7}, reader);
    // sameValues is needed because some rows expect NaN or a signed zero.
    EXPECT_TRUE(sameValues(loaded, GetParam().loaded))
        << "loaded " << show(loaded) << ", expected " << show(GetParam().loaded);
}

// After the first trip each value is already a float widened exactly, so narrowing it again must
// give the same bytes.
TEST_P(RoundTrips, ASecondRoundTripChangesNothing) {
    const SceneBytes first = save(withValues(GetParam().saved));
    SceneReader reader(first);
    Instance reloaded = newInstance();
    session.load(reloaded, reader.state());
    EXPECT_EQ(save(reloaded), first);
}

// The names in the table become parts of test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Values, RoundTrips, ::testing::ValuesIn(roundTrips),
                         [](const auto &param) { return std::string(param.param.name); });

struct LoadCase {
    const char *name;
    // In the order in which they lie in the encoded scene, which may differ from the order a save
    // writes.
    std::vector<SceneBlock> blocks;
    // When true, the reader also hands over blocks the plug-in does not know; the load must then
    // close them without reading. When false, such blocks do not appear in the call log.
    bool matchAnyBlock;
    Values expected;  // loaded into an instance holding Before
    Calls readerCalls;
};

void PrintTo(const LoadCase &c, std::ostream *out) { *out << c.name; }

// Not exact in single precision, so that a value the load does not deliver
// shows whether it kept its double or went through a float.
const Values Before = {0.1, 0.2, 0.3, 2.2};

// Must stay below Before: some rows copy it, and objects in one source file are initialized in
// order of definition.
const LoadCase loadCases[] = {
    {"GammaBeforeColor",
     {{GammaBlockId, "Gamma", {2}}, {ColorBlockId, "Color", {4, 5, 6}}},
     false,
     {4, 5, 6, 2},
     {"findBlock() = SGMA", "readFloats(1) = 1", "endBlock()", "findBlock() = SCOL", "readFloats(3) = 3",
      "endBlock()", "findBlock() = 0"}},
    {"ColorTwiceLastWins",
     {{ColorBlockId, "Color", {1, 2, 3}},
      {GammaBlockId, "Gamma", {2}},
      {ColorBlockId, "Color", {4, 5, 6}}},
     false,
     {4, 5, 6, 2},
     {"findBlock() = SCOL", "readFloats(3) = 3", "endBlock()", "findBlock() = SGMA", "readFloats(1) = 1",
      "endBlock()", "findBlock() = SCOL", "readFloats(3) = 3", "endBlock()", "findBlock() = 0"}},
    {"OnlyColorKeepsGamma",
     {{ColorBlockId, "Color", {4, 5, 6}}},
     false,
     {4, 5, 6, 2.2},
     {"findBlock() = SCOL", "readFloats(3) = 3", "endBlock()", "findBlock() = 0"}},
    {"OnlyGammaKeepsColor",
     {{GammaBlockId, "Gamma", {0.5}}},
     false,
     {0.1, 0.2, 0.3, 0.5},
     {"findBlock() = SGMA", "readFloats(1) = 1", "endBlock()", "findBlock() = 0"}},
    {"NoBlocksChangesNothing", {}, false, Before, {"findBlock() = 0"}},
    {"UnknownBlockIsEnteredAndLeft",
     {{0x58595A57, "Other", {9, 9, 9}}, {GammaBlockId, "Gamma", {2}}},
     true,
     {0.1, 0.2, 0.3, 2},
     {"findBlock() = XYZW", "endBlock()", "findBlock() = SGMA", "readFloats(1) = 1", "endBlock()",
      "findBlock() = 0"}},
    {"UnknownBlockSkippedByTheReader",
     {{0x58595A57, "Other", {9}}, {ColorBlockId, "Color", {4, 5, 6}}},
     false,
     {4, 5, 6, 2.2},
     {"findBlock() = SCOL", "readFloats(3) = 3", "endBlock()", "findBlock() = 0"}},
    // A block with fewer values than asked leaves the rest exactly as they were.
    {"ShortColorBlockKeepsTheRest",
     {{ColorBlockId, "Color", {4}}},
     false,
     {4, 0.2, 0.3, 2.2},
     {"findBlock() = SCOL", "readFloats(3) = 1", "endBlock()", "findBlock() = 0"}},
    {"EmptyGammaBlockKeepsGamma",
     {{GammaBlockId, "Gamma", {}}},
     false,
     Before,
     {"findBlock() = SGMA", "readFloats(1) = 0", "endBlock()", "findBlock() = 0"}},
    {"LongColorBlockUsesTheFirstThree",
     {{ColorBlockId, "Color", {4, 5, 6, 7, 8}}, {GammaBlockId, "Gamma", {2, 9}}},
     false,
     {4, 5, 6, 2},
     {"findBlock() = SCOL", "readFloats(3) = 3", "endBlock()", "findBlock() = SGMA", "readFloats(1) = 1",
      "endBlock()", "findBlock() = 0"}},
};

class Loads : public Persistence, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(Loads, ValuesAndCalls) {
    // encodeScene builds shapes that a save does not produce, such as repeated, short or unknown
    // blocks.
    SceneReader reader(encodeScene(GetParam().blocks));
    reader.matchAnyBlock = GetParam().matchAnyBlock;
    const Values loaded = loadInto(Before, reader);
    EXPECT_TRUE(sameValues(loaded, GetParam().expected))
        << "loaded " << show(loaded) << ", expected " << show(GetParam().expected);
    // The values alone would not show a block left open or read with the wrong count; the exact
    // sequence does.
    EXPECT_EQ(reader.calls, GetParam().readerCalls);
}

INSTANTIATE_TEST_SUITE_P(Data, Loads, ::testing::ValuesIn(loadCases),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(Persistence, TruncatedColorBlockDeliversWhatIsThere) {
    SceneBytes bytes = encodeScene({{ColorBlockId, "Color", {4, 5, 6}}});
    bytes.resize(bytes.size() - 4);  // the third float is cut off
    SceneReader reader(bytes);
    // The two whole floats arrive, while the third component keeps the double 0.3 it had, not a
    // float version of it.
    EXPECT_EQ(loadInto(Before, reader), (Values{4, 5, 0.3, 2.2}));
}

// A host whose readFloats fills what it was asked for with 7 but reports some
// other count: only the reported elements, at most those asked for, are stored.
struct MiscountingReader {
    // Returned from each readFloats call, whatever count was asked for.
    int32_t reported;
    int blocksLeft = 2;

    // The counter drops during the first comparison, so the second one sees the new value.
    // Starting at 2, the first call returns the color block and leaves 1, the second leaves 0 and
    // returns the gamma block, the third leaves -1 and returns 0, which ends the load.
    static uint32_t OSTREL_CALL findBlock(void *context, const BlockIdent *) {
        auto *reader = static_cast<MiscountingReader *>(context);
        return reader->blocksLeft-- == 2 ? ColorBlockId : reader->blocksLeft == 0 ? GammaBlockId : 0;
    }
    // Fills exactly `count` elements, so the plug-in's buffer is not overrun even when the
    // reported number is larger.
    static int32_t OSTREL_CALL readFloats(void *context, float *values, int32_t count) {
        for (int32_t i = 0; i < count; ++i) values[i] = 7;
        return static_cast<MiscountingReader *>(context)->reported;
    }
    static void OSTREL_CALL endBlock(void *) {}
    // Stands in for each slot the test does not replace, so an unexpected call fails the test by
    // slot number.
    static void undefinedSlot(int slot) { ADD_FAILURE() << "the plug-in called LoadState slot " << slot; }
};

struct MiscountCase {
    int32_t reported;
    Values expected;
};

void PrintTo(const MiscountCase &c, std::ostream *out) {
    *out << c.reported << " floats read, as the reader says";
}

class Miscounts : public Persistence, public ::testing::WithParamInterface<MiscountCase> {};

TEST_P(Miscounts, OnlyTheReportedValuesWithinTheBlockAreStored) {
    MiscountingReader reader{GetParam().reported};
    // Starts with traps in the slots; the context and the three functions set below are what the
    // load may use.
    auto state = HostTable<LoadState>::withTraps<MiscountingReader::undefinedSlot>();
    state.record.context = &reader;
    state.record.readFloats = MiscountingReader::readFloats;
    state.record.findBlock = MiscountingReader::findBlock;
    state.record.endBlock = MiscountingReader::endBlock;
    Instance instance = withValues(Before);
    // A wrong count is not an error to the plug-in: the load still has to return null.
    EXPECT_EQ(session.load(instance, state.get()), nullptr);
    EXPECT_TRUE(sameValues(ownValues(instance), GetParam().expected)) << show(ownValues(instance));
}

// With 2 reported, color stores two of its three values and keeps 0.3, while gamma asked for one
// and stores just that one. With 99 both are limited to what was asked, and with -1 or 0 nothing
// is stored.
INSTANTIATE_TEST_SUITE_P(Counts, Miscounts,
                         ::testing::Values(MiscountCase{-1, Before}, MiscountCase{0, Before},
                                           MiscountCase{2, {7, 7, 0.3, 7}},
                                           MiscountCase{99, {7, 7, 7, 7}}));

// The one place the bytes of a saved node are written out; the test host's
// tests and the made fixtures (tests/fixtures/make_fixtures.cpp) encode the
// same two blocks.
TEST_F(Persistence, SavedBytesAreTheDocumentedEncoding) {
    const SceneBytes bytes = save(withValues({0.5, 0.25, 1, 2}));
    // Each block is four id letters, a length byte, the name without a terminator, a four-byte
    // count and the floats, numbers lowest byte first. 0.5 is 0x3F000000 and so appears as 00 00
    // 00 3F. The blocks take 26 and 18 bytes.
    const SceneBytes expected = {
        'S',  'C',  'O',  'L',  5,    'C',  'o',  'l',  'o',  'r',  3,    0,    0,   0,  //
        0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x80, 0x3F, 'S', 'G',
        'M',  'A',  5,    'G',  'a',  'm',  'm',  'a',  1,    0,    0,    0,  //
        0x00, 0x00, 0x00, 0x40,
    };
    EXPECT_EQ(bytes, expected);
}

TEST_F(Persistence, WorksWithoutAnyPanelService) {
    host.removeService("LWXPanel 2");
    host.removeService("Instance Update");
    // SetUp activated the handler while both services were present, so it is activated again after
    // their removal; saving and loading must still work.
    ASSERT_EQ(session.activate(3), ActivateOk);
    SceneReader reader(save(withValues({0.5, 0.25, 1, 2})));
    EXPECT_EQ(loadInto({1, 1, 1, 1}, reader), (Values{0.5, 0.25, 1, 2}));
}

}  // namespace
}  // namespace testhost
