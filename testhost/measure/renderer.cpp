#include "testhost/measure/renderer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

#include "testhost/files/faults.h"
#include "testhost/plugin/plugin_calls.h"

namespace testhost {
namespace {

using Clock = std::chrono::steady_clock;

struct SharedRows {
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<int> working{0};
    std::atomic<size_t> unset{0};
    Clock::time_point finished;  // written by the last thread to finish, read after join
};

// One render thread: takes the next row until none is left. Its sample record
// and output value are its own; the instance and the pixels are shared. Each
// sample is marked on the thread's call slot before it is evaluated, so that
// a crash or a hang names it.
void renderRows(const PixelRender &render, SharedRows *rows) {
    const CallSlotClaim claim;
    const PluginCallMark mark(PluginCall::Evaluate, SampleKind::Pixel);
    RenderSample sample;
    openSample(&sample);
    RenderValue value;
    size_t unset = 0;
    const size_t width = static_cast<size_t>(render.width);
    for (int y = rows->next.fetch_add(1); y < render.height; y = rows->next.fetch_add(1)) {
        for (size_t x = 0; x < width; ++x) {
            const size_t at = static_cast<size_t>(y) * width + x;
            const float *color = render.colors + 3 * at;
            for (int c = 0; c < 3; ++c) sample.color[c] = color[c];
            sample.gamma = render.gammas != nullptr ? render.gammas[3 * at] : render.gamma;
            markSample(static_cast<int64_t>(at));
            evaluateSample(*render.node, &sample, &value);
            if (!value.set) {
                ++unset;
                continue;
            }
            float *out = render.output + 3 * at;
            for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(value.color[c]);
        }
        rows->done.fetch_add(1);
    }
    rows->unset.fetch_add(unset);
    if (rows->working.fetch_sub(1) == 1) rows->finished = Clock::now();
}

}  // namespace

RenderResult renderPixels(const PixelRender &render) {
    RenderResult result;
    const int height = render.height;
    result.threads = std::clamp(render.threads, 1, height);

    SharedRows rows;
    rows.working = result.threads;
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(result.threads));
    for (int t = 0; t < result.threads && result.failure.empty(); ++t) {
        // A thread the system will not start (no memory for its stack, a
        // limit on threads) ends the render: the rows are taken from the
        // threads that run, which then end.
        std::string refusal;
        if (!faultAt(SystemCall::Thread, &refusal)) {
            try {
                threads.emplace_back(renderRows, std::cref(render), &rows);
            } catch (const std::system_error &refused) {
                refusal = refused.what();
            }
        }
        if (refusal.empty()) continue;
        result.failure = "cannot start render thread " + std::to_string(t + 1) + " of " +
                         std::to_string(result.threads) + " (" + refusal + ")" +
                         (t >= 1 ? "; --threads " + std::to_string(t) + " may do" : "");
        rows.next.store(height);
    }
    if (render.progress != nullptr && result.failure.empty()) {
        for (int done = rows.done.load(); done < height; done = rows.done.load()) {
            render.progress(done, height);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        render.progress(height, height);
    }
    for (std::thread &thread : threads) thread.join();

    result.seconds = std::chrono::duration<double>(rows.finished - start).count();
    result.unsetPixels = rows.unset.load();
    return result;
}

RenderResult renderImage(const RenderJob &job) {
    Image image = makeImage(job.colors->width, job.colors->height);
    PixelRender render;
    render.node = job.node;
    render.width = job.colors->width;
    render.height = job.colors->height;
    render.colors = job.colors->values.data();
    render.gammas = job.gammas != nullptr ? job.gammas->values.data() : nullptr;
    render.gamma = job.gamma;
    render.output = image.values.data();
    render.threads = job.threads;
    render.progress = job.progress;
    RenderResult result = renderPixels(render);
    result.image = std::move(image);
    return result;
}

std::vector<double> measureCurve(const RenderNode &node, double gamma, int points) {
    std::vector<double> out;
    RenderSample sample;
    openSample(&sample);
    RenderValue value;
    const PluginCallMark mark(PluginCall::Evaluate, SampleKind::CurvePoint);
    for (int i = 0; i < points; ++i) {
        const double in = static_cast<double>(i) / (points - 1);
        sample.color[0] = sample.color[1] = sample.color[2] = in;
        sample.gamma = gamma;
        markSample(i);
        evaluateSample(node, &sample, &value);
        out.push_back(value.set ? value.color[0] : std::nan(""));
    }
    return out;
}

}  // namespace testhost
