#include "testhost/measure/renderer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

#include "testhost/files/faults.h"
#include "testhost/files/interrupts.h"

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
// and output value are its own; the instance and the images are shared.
void renderRows(const RenderJob &job, Image *result, SharedRows *rows) {
    const CrashStack crashStack;
    RenderSample sample;
    openSample(&sample);
    RenderValue value;
    size_t unset = 0;
    const Image &colors = *job.colors;
    for (int y = rows->next.fetch_add(1); y < colors.height; y = rows->next.fetch_add(1)) {
        for (int x = 0; x < colors.width; ++x) {
            const float *color = colors.pixel(x, y);
            for (int c = 0; c < 3; ++c) sample.color[c] = color[c];
            sample.gamma = job.gammas != nullptr ? job.gammas->pixel(x, y)[0] : job.gamma;
            evaluateSample(*job.node, &sample, &value);
            float *out = result->pixel(x, y);
            if (!value.set) {
                ++unset;
                continue;
            }
            for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(value.color[c]);
        }
        rows->done.fetch_add(1);
    }
    rows->unset.fetch_add(unset);
    if (rows->working.fetch_sub(1) == 1) rows->finished = Clock::now();
}

}  // namespace

RenderResult renderImage(const RenderJob &job) {
    RenderResult result;
    const int height = job.colors->height;
    result.image = makeImage(job.colors->width, height);
    result.threads = std::clamp(job.threads, 1, height);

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
                threads.emplace_back(renderRows, std::cref(job), &result.image, &rows);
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
    if (job.progress != nullptr && result.failure.empty()) {
        for (int done = rows.done.load(); done < height; done = rows.done.load()) {
            job.progress(done, height);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        job.progress(height, height);
    }
    for (std::thread &thread : threads) thread.join();

    result.seconds = std::chrono::duration<double>(rows.finished - start).count();
    result.unsetPixels = rows.unset.load();
    return result;
}

std::vector<double> measureCurve(const RenderNode &node, double gamma, int points) {
    std::vector<double> out;
    RenderSample sample;
    openSample(&sample);
    RenderValue value;
    for (int i = 0; i < points; ++i) {
        const double in = static_cast<double>(i) / (points - 1);
        sample.color[0] = sample.color[1] = sample.color[2] = in;
        sample.gamma = gamma;
        evaluateSample(node, &sample, &value);
        out.push_back(value.set ? value.color[0] : std::nan(""));
    }
    return out;
}

}  // namespace testhost
