// Render threads evaluate one instance while the host's interface thread
// writes its values. Under ThreadSanitizer this proves those accesses free of
// data races; in every build it checks that each sample sees, per component,
// one of the values that were ever written.
#include "tests/plugin_under_test.h"

#include <atomic>
#include <thread>

#include "testhost/hosts/panel_hints.h"
#include "testhost/hosts/scene_data.h"

namespace testhost {
namespace {

constexpr int RenderThreads = 4;
constexpr int SamplesPerThread = 20000;

// Two sets of values the writer alternates between; gamma 1 keeps each output
// component equal to the color component it was computed from.
constexpr double ColorA[3] = {0.25, 0.5, 0.75};
constexpr double ColorB[3] = {2.0, 4.0, 8.0};

class Threads : public NodeTest {
  protected:
    // Runs `write(round)` on this thread until the render threads finish, and
    // checks every sample they produced.
    template <typename Write>
    void renderWhile(Instance instance, Write write) {
        host.setRecording(false);
        std::atomic<int> running{RenderThreads};
        std::atomic<int> badSamples{0};
        std::vector<std::thread> renderers;
        for (int t = 0; t < RenderThreads; ++t) {
            renderers.emplace_back([&] {
                FakeSample sample;
                FakeValue value;
                for (int s = 0; s < SamplesPerThread; ++s) {
                    session.evaluate(instance, sample, &value);
                    for (int i = 0; i < 3; ++i) {
                        if (value.value[i] != ColorA[i] && value.value[i] != ColorB[i]) ++badSamples;
                    }
                }
                --running;
            });
        }
        for (int round = 0; running.load() > 0; ++round) write(round);
        for (std::thread &renderer : renderers) renderer.join();
        host.setRecording(true);
        EXPECT_EQ(badSamples.load(), 0);
    }

    Instance withValues(const double *color) {
        Instance instance = newInstance();
        setOwnValues(instance, color, 1.0);
        return instance;
    }
};

TEST_F(Threads, EvaluateWhileCopying) {
    Instance rendered = withValues(ColorA);
    Instance a = withValues(ColorA);
    Instance b = withValues(ColorB);
    renderWhile(rendered, [&](int round) { session.copy(rendered, round % 2 ? b : a); });
}

TEST_F(Threads, EvaluateWhileLoading) {
    Instance rendered = withValues(ColorA);
    // Both colors are exact in single precision, so a load gives them back as they are.
    const SceneBytes scenes[2] = {
        encodeScene({{ColorBlockId, "Color", {0.25f, 0.5f, 0.75f}}}),
        encodeScene({{ColorBlockId, "Color", {2.0f, 4.0f, 8.0f}}}),
    };
    renderWhile(rendered, [&](int round) {
        SceneReader reader(scenes[round % 2]);
        session.load(rendered, reader.state());
    });
}

TEST_F(Threads, EvaluateWhileThePanelEdits) {
    Instance rendered = withValues(ColorA);
    InterfaceSession interface(pluginUnderTest(), host);
    ASSERT_EQ(interface.activate(rendered), ActivateOk);
    const PanelId panel = interface.panel();
    ASSERT_NE(panel, nullptr);
    renderWhile(rendered,
                [&](int round) { host.userSet(panel, ColorValueId, round % 2 ? ColorB : ColorA); });
}

TEST_F(Threads, EvaluateOneInstanceFromManyThreads) {
    Instance rendered = withValues(ColorB);
    renderWhile(rendered, [](int) { std::this_thread::yield(); });
}

}  // namespace
}  // namespace testhost
