// Images rendered the way ostrel-host render makes them: through the
// plug-in's one instance on several threads, the Gamma input fed three ways.
#include "tests/plugin_under_test.h"

#include <algorithm>
#include <bit>
#include <functional>

#include "node/power.h"
#include "testhost/images/preview.h"
#include "testhost/measure/renderer.h"

namespace testhost {
namespace {

bool sameFloat(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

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

    // Every pixel is what the node's own power function makes of the pixel's
    // color and the gamma the node saw there; a gamma that is not above 0
    // passes the color through.
    void expectEveryPixel(const RenderResult &result, const Image &colors,
                          const std::function<double(int, int)> &gammaAt) {
        EXPECT_EQ(result.unsetPixels, 0u);
        ASSERT_EQ(result.image.width, colors.width);
        ASSERT_EQ(result.image.height, colors.height);
        int wrong = 0;
        for (int y = 0; y < colors.height; ++y) {
            for (int x = 0; x < colors.width; ++x) {
                const double gamma = gammaAt(x, y);
                for (int c = 0; c < 3; ++c) {
                    const double in = colors.pixel(x, y)[c];
                    const auto expected = static_cast<float>(gamma > 0 ? ostrel::power(in, 1.0 / gamma)
                                                                       : in);
                    const float got = result.image.pixel(x, y)[c];
                    if (!sameFloat(got, expected) && wrong++ < 5) {
                        ADD_FAILURE()
                            << "pixel " << x << "," << y << " channel " << c << ": in " << in
                            << ", gamma " << gamma << ": got " << got << ", expected " << expected;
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
    const Image chart = testChart(96, 48);
    expectEveryPixel(render(chart, nullptr, 2.2, 3), chart, [](int, int) { return 2.2; });
}

TEST_F(Render, GammaImageFeedsTheGammaInputPixelByPixel) {
    ASSERT_TRUE(connectInput(&node, "Gamma", &error)) << error;
    const Image chart = testChart(96, 48);
    // Gammas that vary along both axes, with zero and a negative among them;
    // the image holds them as floats.
    const float gammaTable[] = {2.2f, 0.45f, 0.0f, 3.0f, -1.0f, 1.0f, 10.0f};
    auto gammaAt = [&](int x, int y) { return static_cast<double>(gammaTable[(x + 3 * y) % 7]); };
    Image gammas = makeImage(chart.width, chart.height);
    for (int y = 0; y < chart.height; ++y) {
        for (int x = 0; x < chart.width; ++x) {
            gammas.pixel(x, y)[0] = static_cast<float>(gammaAt(x, y));
            gammas.pixel(x, y)[1] = gammas.pixel(x, y)[2] = 7.0f;  // only the first channel counts
        }
    }
    expectEveryPixel(render(chart, &gammas, 99.0, 4), chart, gammaAt);
}

// A scene keeps floats, so the node renders with the float nearest 2.2.
TEST_F(Render, NodesOwnGammaLoadedAsFromASceneWithTheInputUnconnected) {
    ASSERT_TRUE(loadNodeGamma(&node, 2.2f, &error)) << error;
    EXPECT_EQ(HandlerSession::values(node.session.instance)[3], static_cast<double>(2.2f));
    const Image chart = testChart(96, 48);
    expectEveryPixel(render(chart, nullptr, 99.0, 2), chart,
                     [](int, int) { return static_cast<double>(2.2f); });
}

TEST_F(Render, FreshNodeWithTheGammaUnconnectedPassesColorsThrough) {
    const Image chart = testChart(96, 48);
    expectEveryPixel(render(chart, nullptr, 99.0, 2), chart, [](int, int) { return 1.0; });
}

TEST_F(Render, ThreadCountChangesNoBit) {
    ASSERT_TRUE(connectInput(&node, "Gamma", &error)) << error;
    const Image chart = testChart(200, 100);
    const RenderResult one = render(chart, nullptr, 2.2, 1);
    for (const int threads : {2, 7, 16, 500}) {
        SCOPED_TRACE(threads);
        const RenderResult many = render(chart, nullptr, 2.2, threads);
        EXPECT_EQ(many.threads, std::min(threads, chart.height));
        EXPECT_EQ(compareImages(one.image, many.image).bitwiseDifferent, 0u);
    }
}

TEST_F(Render, CurveIsMeasuredThroughTheGammaInput) {
    ASSERT_TRUE(connectInput(&node, "Gamma", &error)) << error;
    const std::vector<double> curve = measureCurve(node, 2.2, 5);
    ASSERT_EQ(curve.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(curve[i], ostrel::power(i / 4.0, 1.0 / 2.2)) << i;
}

TEST_F(Render, UnknownInputIsRefused) {
    EXPECT_FALSE(connectInput(&node, "Alpha", &error));
    EXPECT_NE(error.find("Alpha"), std::string::npos) << error;
}

}  // namespace
}  // namespace testhost
