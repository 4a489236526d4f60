// One sample at a time: the gate, the order of the host calls, and the gamma
// correction itself.
#include "tests/plugin_under_test.h"

#include <limits>

#include "node/power.h"

namespace testhost {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

struct Vector3 {
    double v[3];
};

std::string show(const double *v) {
    using ::testing::PrintToString;
    return "(" + PrintToString(v[0]) + ", " + PrintToString(v[1]) + ", " + PrintToString(v[2]) + ")";
}

class Evaluation : public NodeTest {
  protected:
    void SetUp() override {
        NodeTest::SetUp();
        instance = newInstance(&node);
        colorInput = node->input("Color");
        gammaInput = node->input("Gamma");
        ASSERT_NE(colorInput, nullptr);
        ASSERT_NE(gammaInput, nullptr);
    }

    void connectColor(const Vector3 &color) {
        colorInput->connected = true;
        std::memcpy(colorInput->value, color.v, sizeof color.v);
    }
    void connectGamma(double gamma) {
        gammaInput->connected = true;
        gammaInput->value[0] = gamma;
    }
    void setOwnValues(const Vector3 &color, double gamma) {
        NodeTest::setOwnValues(instance, color.v, gamma);
    }

    void expectOutput(const FakeValue &value, const Vector3 &expected) {
        ASSERT_TRUE(value.set) << "no output value was set";
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(sameDouble(value.value[i], expected.v[i]))
                << "component " << i << ": got " << show(value.value) << ", expected "
                << show(expected.v);
        }
    }

    FakeNode *node = nullptr;
    Instance instance = nullptr;
    FakeInput *colorInput = nullptr;
    FakeInput *gammaInput = nullptr;
};

// What a fresh node gives with nothing connected: its default color under its
// default gamma (white, under gamma 1).
Vector3 defaultOutput() {
    using namespace ostrel;
    Vector3 output;
    for (int i = 0; i < 3; ++i) {
        output.v[i] = DefaultGamma > 0 ? power(DefaultColor[i], 1 / DefaultGamma) : DefaultColor[i];
    }
    return output;
}

TEST_F(Evaluation, FreshNodeWithUnconnectedInputsGivesItsDefaults) {
    expectOutput(evaluate(instance), defaultOutput());
}

TEST_F(Evaluation, GammaInputFirstThenColorThenTheOutput) {
    connectColor({{0.25, 1, 4}});
    connectGamma(2);
    evaluate(instance);
    EXPECT_EQ(host.calls(), (Calls{
                                "evaluateInput(node1.Gamma, sample)",
                                "evaluateInput(node1.Color, sample)",
                                "setOutputValue(value1, 0.5, 1, 2)",
                            }));
}

// The gate pointer sits among host bytes that are all non-zero, so reading
// any other position would see an open gate.
TEST_F(Evaluation, ClosedGateEvaluatesNothingAndSetsNoOutput) {
    FakeSample sample(false);
    FakeValue *value = host.addValue();
    session.evaluate(instance, sample, value);
    EXPECT_FALSE(value->set);
    EXPECT_EQ(host.calls(), Calls{});
}

TEST_F(Evaluation, OpenGateAmongZeroBytesStillEvaluates) {
    FakeSample sample(true);
    unsigned char gate[sizeof(void *)];
    std::memcpy(gate, sample.bytes + GatePointerOffset, sizeof gate);
    std::memset(sample.bytes, 0, sizeof sample.bytes);
    std::memcpy(sample.bytes + GatePointerOffset, gate, sizeof gate);
    FakeValue *value = host.addValue();
    session.evaluate(instance, sample, value);
    EXPECT_TRUE(value->set);
}

// Which value each input delivers: the connected one, or the node's own. The
// own and the connected values differ, and every row's result is exact and
// differs from every other row's, so an input read from the wrong source shows.
struct SourceCase {
    const char *name;
    bool colorConnected, gammaConnected;
    Vector3 expected;
};

void PrintTo(const SourceCase &c, std::ostream *out) { *out << c.name; }

constexpr Vector3 OwnColor = {{0.25, 9, 4}};
constexpr double OwnGamma = 2;
constexpr Vector3 ConnectedColor = {{2.25, 6.25, 0.0625}};
constexpr double ConnectedGamma = 0.5;

const SourceCase sourceCases[] = {
    {"NothingConnected", false, false, {{0.5, 3, 2}}},
    {"ColorConnected", true, false, {{1.5, 2.5, 0.25}}},
    {"GammaConnected", false, true, {{0.0625, 81, 16}}},
    {"BothConnected", true, true, {{5.0625, 39.0625, 0.00390625}}},
};

class InputSource : public Evaluation, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(InputSource, EachInputDeliversItsConnectionOrTheNodesOwnValue) {
    setOwnValues(OwnColor, OwnGamma);
    if (GetParam().colorConnected) connectColor(ConnectedColor);
    if (GetParam().gammaConnected) connectGamma(ConnectedGamma);
    expectOutput(evaluate(instance), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, InputSource, ::testing::ValuesIn(sourceCases),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(Evaluation, EvaluationLeavesTheNodesValuesAlone) {
    setOwnValues({{0.25, 1, 4}}, 2);
    connectColor({{9, 9, 9}});
    connectGamma(3);
    evaluate(instance);
    EXPECT_EQ(ownValues(instance), (std::vector<double>{0.25, 1, 4, 2}));
}

struct ExactCase {
    const char *name;
    Vector3 color;
    double gamma;
    Vector3 expected;
};

void PrintTo(const ExactCase &c, std::ostream *out) { *out << c.name; }

// Results any correct power function gives exactly.
const ExactCase exactCases[] = {
    {"SquareRoot", {{0.25, 1, 4}}, 2, {{0.5, 1, 2}}},
    {"Square", {{2, 3, -2}}, 0.5, {{4, 9, 4}}},
    {"GammaOneKeepsNegatives", {{0.3, -2, 7.5}}, 1, {{0.3, -2, 7.5}}},
    {"GammaZeroPassesThrough", {{0.3, -2, NaN}}, 0.0, {{0.3, -2, NaN}}},
    {"GammaNegativeZeroPassesThrough", {{0.3, -2, 5}}, -0.0, {{0.3, -2, 5}}},
    {"GammaMinusOnePassesThrough", {{0.3, -2, 5}}, -1, {{0.3, -2, 5}}},
    {"GammaNaNPassesThrough", {{0.3, NaN, 5}}, NaN, {{0.3, NaN, 5}}},
    {"GammaMinusInfinityPassesThrough", {{0.3, -2, 5}}, -Inf, {{0.3, -2, 5}}},
    {"GammaInfinityGivesOne", {{0, 0.3, -5}}, Inf, {{1, 1, 1}}},
    {"NegativeUnderRootIsNaN", {{-1, 0, 0.25}}, 2, {{NaN, 0, 0.5}}},
    {"ZeroStaysZero", {{0, 0, 0}}, 2.2, {{0, 0, 0}}},
    {"TinyGammaGivesInfiniteExponent", {{0.5, 1, 2}}, 1e-310, {{0, 1, Inf}}},
    {"InfiniteComponent", {{Inf, 1, 0.25}}, 2, {{Inf, 1, 0.5}}},
};

class ExactGamma : public Evaluation, public ::testing::WithParamInterface<ExactCase> {};

TEST_P(ExactGamma, ThroughConnectedInputs) {
    connectColor(GetParam().color);
    connectGamma(GetParam().gamma);
    expectOutput(evaluate(instance), GetParam().expected);
}

TEST_P(ExactGamma, FromTheNodesOwnValues) {
    setOwnValues(GetParam().color, GetParam().gamma);
    expectOutput(evaluate(instance), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExactGamma, ::testing::ValuesIn(exactCases),
                         [](const auto &param) { return std::string(param.param.name); });

// Components a renderer hands over beyond the usual: NaN of either sign,
// infinities, zeros of either sign, subnormals and the largest doubles. Each
// color goes through every gamma below, through connected inputs and from the
// node's own values, and the output must be the power that node/power.h
// computes, bit for bit (any NaN for a NaN), or the color itself where the
// gamma passes it through; and evaluation must come back.
struct SpecialColor {
    const char *name;
    Vector3 color;
};

void PrintTo(const SpecialColor &c, std::ostream *out) { *out << c.name; }

constexpr double Smallest = std::numeric_limits<double>::denorm_min();
constexpr double Largest = std::numeric_limits<double>::max();

const SpecialColor specialColors[] = {
    {"NaN", {{NaN, -NaN, 0.5}}},
    {"Infinities", {{Inf, -Inf, 1}}},
    {"SignedZeros", {{0.0, -0.0, 0.25}}},
    {"Subnormals", {{Smallest, 1e-310, -Smallest}}},
    {"SmallestNormal",
     {{std::numeric_limits<double>::min(), -std::numeric_limits<double>::min(), 1e-300}}},
    {"Huge", {{Largest, -Largest, 1e300}}},
    {"NaNBesideInfinity", {{-NaN, Inf, -0.0}}},
};

// Gammas that call pow (a tiny one makes the exponent infinite, a huge one
// makes it subnormal) and gammas that pass the color through.
constexpr double specialGammas[] = {2.2, 0.5, 1, 1e-310, Largest, Inf, 0.0, -0.0, -2, NaN, -Inf};

Vector3 expectedPower(const Vector3 &color, double gamma) {
    Vector3 out = color;
    if (gamma > 0) {
        for (double &component : out.v) component = ostrel::power(component, 1 / gamma);
    }
    return out;
}

class SpecialComponents : public Evaluation, public ::testing::WithParamInterface<SpecialColor> {};

TEST_P(SpecialComponents, ThroughConnectedInputs) {
    for (const double gamma : specialGammas) {
        SCOPED_TRACE("gamma " + ::testing::PrintToString(gamma));
        connectColor(GetParam().color);
        connectGamma(gamma);
        expectOutput(evaluate(instance), expectedPower(GetParam().color, gamma));
    }
}

TEST_P(SpecialComponents, FromTheNodesOwnValues) {
    for (const double gamma : specialGammas) {
        SCOPED_TRACE("gamma " + ::testing::PrintToString(gamma));
        setOwnValues(GetParam().color, gamma);
        expectOutput(evaluate(instance), expectedPower(GetParam().color, gamma));
    }
}

INSTANTIATE_TEST_SUITE_P(Colors, SpecialComponents, ::testing::ValuesIn(specialColors),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(Evaluation, AfterAFailedReactivationSetsNoOutputAndDoesNotCrash) {
    for (const char *service : {"NodeInputFuncs 3", "NodeOutputFuncs 2"}) {
        SCOPED_TRACE(service);
        host.offerService("NodeInputFuncs 3");
        host.offerService("NodeOutputFuncs 2");
        host.removeService(service);
        ASSERT_EQ(session.activate(3), ActivateMissingService);
        host.takeCalls();
        const FakeValue value = evaluate(instance);
        EXPECT_FALSE(value.set);
        EXPECT_EQ(host.calls(), Calls{});
    }
    // A successful activation brings evaluation back.
    host.offerService("NodeInputFuncs 3");
    host.offerService("NodeOutputFuncs 2");
    ASSERT_EQ(session.activate(3), ActivateOk);
    expectOutput(evaluate(instance), defaultOutput());
}

// The host has no input behind a null handle: such a node evaluates its own
// values, and only the output reaches the host.
TEST_F(Evaluation, NullInputHandlesAreNeverHandedToTheHost) {
    Instance bare = newInstanceWithoutInputs();
    const double color[3] = {0.25, 1, 4};
    NodeTest::setOwnValues(bare, color, 2);
    FakeSample sample;
    FakeValue *value = host.addValue();
    session.evaluate(bare, sample, value);
    expectOutput(*value, {{0.5, 1, 2}});
    EXPECT_EQ(host.calls(), Calls{"setOutputValue(value1, 0.5, 1, 2)"});
}

}  // namespace
}  // namespace testhost
