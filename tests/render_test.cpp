// Images rendered the way ostrel-host render makes them: through the
// plug-in's one instance on several threads, the Gamma input fed three ways.
// Every expected pixel is worked out without a power function, from roots
// whose powers a float holds exactly.
#include "tests/plugin_under_test.h"

#include <algorithm>
#include <bit>
#include <functional>

#include "testhost/images/preview.h"
#include "testhost/measure/renderer.h"

namespace testhost {
namespace {

bool sameFloat(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

// Gammas whose powers are exact for the colors exactPixel makes, and gammas
// that pass every color through.
constexpr float ExactGammas[] = {2, 0.5f, 4, 0.25f, 1, 0, -1};

// A channel's color and what the node must make of it at `gamma`: each
// channel starts from a root r of at most six bits over 8, whose square and
// fourth power a float holds exactly, so that any correct power gives exactly
// r back from r squared at gamma 2. r changes along both axes and between the
// channels, and no two rows of an image up to 61 rows high are alike, so a
// pixel computed from another pixel's sample shows.
struct ExactChannel {
    float color, expected;
};

ExactChannel exactChannel(float gamma, int x, int y, int c) {
    const float r = static_cast<float>((x + 7 * y + 13 * c) % 61 + 1) / 8;
    const float square = r * r, fourth = square * square;
    if (gamma == 2) return {square, r};
    if (gamma == 4) return {fourth, r};
    if (gamma == 0.5f) return {r, square};
    if (gamma == 0.25f) return {r, fourth};
    // Gamma 1 keeps a negative value, and so does a gamma that is not above 0.
    return c == 2 ? ExactChannel{-r, -r} : ExactChannel{r, r};
}

// The images of one render: the colors the Color input delivers, the gammas
// the Gamma input delivers (the first channel; the other two hold 7, which
// would make every result inexact), and the result the node must give.
struct ExactRender {
    Image colors, gammas, expected;
};

ExactRender exactRender(int width, int height, const std::function<float(int, int)> &gammaAt) {
    ExactRender images{makeImage(width, height), makeImage(width, height), makeImage(width, height)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float gamma = gammaAt(x, y);
            images.gammas.pixel(x, y)[0] = gamma;
            images.gammas.pixel(x, y)[1] = images.gammas.pixel(x, y)[2] = 7.0f;
            for (int c = 0; c < 3; ++c) {
                const ExactChannel channel = exactChannel(gamma, x, y, c);
                images.colors.pixel(x, y)[c] = channel.color;
                images.expected.pixel(x, y)[c] = channel.expected;
            }
        }
    }
    return images;
}

// Gammas that vary along both axes, all seven of them in every row.
float gammaPattern(int x, int y) { return ExactGammas[(x + 3 * y) % std::size(ExactGammas)]; }

// --- Rendering through the plug-in ------------------------------------------

class Render : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(openRenderNode(pluginUnderTest(), &node, &error)) << error;
        ASSERT_TRUE(connectInput(&node, "Color", &error)) << error;
    }
    void TearDown() override {
        closeRenderNode(&node);
        EXPECT_EQ(unexpectedHostCalls(), 0);
    }

    RenderResult render(const Image &colors, const Image *gammas, double gamma, int threads) {
        RenderJob job;
        job.node = &node;
        job.colors = &colors;
        job.gammas = gammas;
        job.gamma = gamma;
        job.threads = threads;
        return renderImage(job);
    }

    void expectImage(const RenderResult &result, const Image &expected) {
        EXPECT_EQ(result.unsetPixels, 0u);
        ASSERT_EQ(result.image.width, expected.width);
        ASSERT_EQ(result.image.height, expected.height);
        int wrong = 0;
        for (int y = 0; y < expected.height; ++y) {
            for (int x = 0; x < expected.width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    const float got = result.image.pixel(x, y)[c];
                    const float want = expected.pixel(x, y)[c];
                    if (!sameFloat(got, want) && wrong++ < 5) {
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": got " << got
                                      << ", expected " << want;
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }

    RenderNode node;
    std::string error;
};

TEST_F(Render, EveryPixelIsOneSampleWithTheConstantGamma) {
    ASSERT_TRUE(connectInput(&node, "Gamma", &error)) << error;
    const ExactRender images = exactRender(96, 48, [](int, int) { return 2.0f; });
    expectImage(render(images.colors, nullptr, 2.0, 3), images.expected);
}

TEST_F(Render, NodesOwnGammaLoadedAsFromASceneWithTheInputUnconnected) {
    ASSERT_TRUE(loadNodeGamma(&node, 4.0f, &error)) << error;
    EXPECT_EQ(HandlerSession::values(node.instance)[3], 4.0);
    const ExactRender images = exactRender(96, 48, [](int, int) { return 4.0f; });
    expectImage(render(images.colors, nullptr, 99.0, 2), images.expected);
}

// Gamma 1 gives every value back, those below 0 and above 1 of the chart too.
TEST_F(Render, FreshNodeWithTheGammaUnconnectedPassesColorsThrough) {
    const Image chart = testChart(96, 48);
    expectImage(render(chart, nullptr, 99.0, 2), chart);
}

// The gamma image feeds the Gamma input pixel by pixel (its own gamma, 99,
// unused). The threads share the one instance and take rows as they come:
// however many there are, every pixel is the one its own sample makes. The
// gammas vary pixel by pixel, so that a sample that saw another thread's
// values, or a row rendered from another row, changes a value.
TEST_F(Render, EveryThreadCountRendersEveryRowFromItsOwnSamples) {
    ASSERT_TRUE(connectInput(&node, "Gamma", &error)) << error;
    const ExactRender images = exactRender(200, 61, gammaPattern);
    for (const int threads : {1, 2, 7, 16, 500}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const RenderResult result = render(images.colors, &images.gammas, 99.0, threads);
        EXPECT_EQ(result.threads, std::min(threads, images.colors.height));
        expectImage(result, images.expected);
    }
}

TEST_F(Render, CurveIsMeasuredThroughTheGammaInput) {
    ASSERT_TRUE(connectInput(&node, "Gamma", &error)) << error;
    // Gamma 0.5 squares: (i / 4)^2.
    const std::vector<double> expected = {0, 0.0625, 0.25, 0.5625, 1};
    EXPECT_EQ(measureCurve(node, 0.5, 5), expected);
}

TEST_F(Render, UnknownInputIsRefused) {
    EXPECT_FALSE(connectInput(&node, "Alpha", &error));
    EXPECT_NE(error.find("Alpha"), std::string::npos) << error;
}

}  // namespace
}  // namespace testhost
