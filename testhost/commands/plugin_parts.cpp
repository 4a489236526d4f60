/*
 * Runs a plug-in's save, load, render and accuracy jobs in a process of their own and collects
 * what they report. The job functions run in that process: they read fields from the request,
 * drive the plug-in and send back named parts. The functions ending in ThroughPlugin run in
 * ostrel-host: they prepare a PluginRun, run the job, let runFailure judge it and decode the
 * parts, so the key names must agree on both sides. A render also passes pixels through shared
 * memory or the runner's own, with pixelsReady and pixelsTaken in the shared status ordering the
 * two processes.
 */
#include "testhost/commands/plugin_parts.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "testhost/commands/commands.h"
#include "testhost/commands/number_options.h"
#include "testhost/commands/standard_output.h"
#include "testhost/files/input_file.h"
#include "testhost/hosts/host_session.h"
#include "testhost/hosts/panel_hints.h"
#include "testhost/hosts/render_host.h"
#include "testhost/measure/accuracy.h"
#include "testhost/measure/renderer.h"

namespace testhost {
namespace {

// --- A node with its panel, as save and load drive it ------------------------

// A plug-in loaded and activated, with one node whose panel is built: values
// are set and read the way the host does it, through the node's panel.
struct HostedNode {
    PluginLibrary plugin;
    FakeHost host;
    std::unique_ptr<HandlerSession> session;
    std::unique_ptr<InterfaceSession> interface;
    Instance instance = nullptr;
    PanelId panel = nullptr;

    ~HostedNode() { unload(); }

    // Runs twice on the normal path, from closeHostedNode and again from the destructor, so each
    // step has to accept being repeated.
    void unload() {
        // The session goes first, while the plug-in's code is still loaded.
        session.reset();
        // A panel the plug-in left alive is not redrawn once it is unloaded.
        host.abandonLivePanels();
        closePlugin(&plugin);
    }

    // Destroys the node as the host does when it closes a scene. False, with
    // what the plug-in did, when it called a slot the host leaves undefined
    // or left a panel alive.
    bool close(std::string *error) {
        // Skipped when no instance was created; clearing the pointer afterwards keeps a second
        // close from destroying the same node again.
        if (instance != nullptr) session->destroy(instance);
        instance = nullptr;
        host.abandonLivePanels();
        // Read only after the destroy call and the abandoning of panels, so that what happens
        // during both can still count in the result.
        const std::vector<std::string> faults = host.faults();
        if (faults.empty()) return true;
        *error = faults.front();
        for (size_t i = 1; i < faults.size(); ++i) *error += "; " + faults[i];
        return false;
    }

    // Each step needs the one before it: library, handler session, instance, interface, panel. On
    // false the caller gets the reason in `error`, and whatever was opened so far is left to the
    // destructor.
    bool open(JobContext &context, std::string *error) {
        if (!context.openPlugin(&plugin, error)) return false;
        session = std::make_unique<HandlerSession>(plugin, host);
        const bool activated = session->activate() == ActivateOk;
        // Stands before the test of `activated`, so a failed activation passes this checkpoint as
        // well.
        context.checkpoint("load and activation");
        if (!activated) {
            *error = "node handler activation failed";
            return false;
        }
        if (const char *slot = session->emptyNeededSlot()) {
            *error = HandlerSession::emptySlotReason(slot);
            return false;
        }
        instance = session->create(host.addNode());
        interface = std::make_unique<InterfaceSession>(plugin, host);
        // The order of the tests matters: the interface is not activated on a null instance, and
        // `panel` is assigned only once activation succeeded. The three failures share one
        // message.
        if (instance == nullptr || interface->activate(instance) != ActivateOk ||
            (panel = interface->panel()) == nullptr) {
            *error = "the node offers no panel";
            return false;
        }
        return true;
    }

    // Reads through the panel, so it has to run before close() destroys the node. A color the host
    // has no value for is passed on with a count of 0, while a missing gamma leaves its key out.
    Report values() const {
        Report out = Report::object();
        const double *color = static_cast<const double *>(host.userGet(panel, ColorValueId));
        const double *gamma = static_cast<const double *>(host.userGet(panel, GammaValueId));
        add(out, "color", numbers(color, color ? 3 : 0));
        if (gamma) add(out, "gamma", *gamma);
        return out;
    }
};

// The node's values and faults once it is closed, then the unload.
void closeHostedNode(JobContext &context, HostedNode *node, std::string *error) {
    // A fault while closing is sent even though the results went out before it. runFailure on the
    // other side looks at "error" first among the parts, so the whole job then counts as failed.
    if (!node->close(error)) context.send("error", *error);
    node->unload();
    context.checkpoint("unload", true);
}

// Sets the requested values on the panel, has the node save itself, then reports the bytes and the
// values. The early returns leave the unloading to the destructor of HostedNode.
void savePlugin(JobContext &context) {
    const Report &request = context.request();
    HostedNode node;
    std::string error;
    if (!node.open(context, &error)) {
        context.send("error", error);
        return;
    }
    double color[3];
    const std::string colorText = request.value("color", "");
    // An empty text means no color was asked for and the node keeps its own. `color` is
    // uninitialized until readFiniteNumbers succeeds, so it must not be used outside this
    // condition.
    if (!colorText.empty() && readFiniteNumbers(colorText, color, 3))
        node.host.userSet(node.panel, ColorValueId, color);
    // saveThroughPlugin adds this key only when it was given a gamma, so its absence leaves the
    // node's value alone.
    if (request.contains("gamma") && request["gamma"].is_number()) {
        const double gamma = request["gamma"].get<double>();
        node.host.userSet(node.panel, GammaValueId, &gamma);
    }
    // Asked before the call below, because save is reached through a slot of the plug-in's table,
    // which may be empty.
    if (!node.session->filled(&InstanceTable::save)) {
        context.send("error", HandlerSession::emptySlotReason("save"));
        return;
    }
    SceneWriter writer;
    node.session->save(node.instance, writer.state());
    context.checkpoint("save");
    // The size goes out in place of the scene, and the job still runs to its end, so values and
    // closing faults are reported too.
    if (writer.bytes.size() > MaxSceneFileBytes) {
        context.send("error", "the node saved more than a scene file may hold (" +
                                  std::to_string(writer.bytes.size()) + " bytes)");
    } else {
        context.send("scene", byteString(writer.bytes));
    }
    context.send("values", node.values());
    closeHostedNode(context, &node, &error);
}

void loadPlugin(JobContext &context) {
    SceneBytes bytes;
    // Decoded before the plug-in is opened, so a request without a scene ends without loading
    // anything.
    if (!readByteString(context.request().value("scene", Record()), &bytes)) {
        context.send("error", "the runner was handed no scene");
        return;
    }
    HostedNode node;
    std::string error;
    if (!node.open(context, &error)) {
        context.send("error", error);
        return;
    }
    if (!node.session->filled(&InstanceTable::load)) {
        context.send("error", HandlerSession::emptySlotReason("load"));
        return;
    }
    SceneReader reader(bytes);
    node.session->load(node.instance, reader.state());
    context.checkpoint("load of the scene");
    // Sent after the load and before the node is closed: these are the values the scene left in
    // the panel.
    context.send("values", node.values());
    closeHostedNode(context, &node, &error);
}

// --- accuracy ------------------------------------------------------------------------

void accuracyPlugin(JobContext &context) {
    // Used in messages only; openPlugin takes no path here.
    const std::string path = context.request().value("plugin", "");
    PluginLibrary plugin;
    std::string error;
    if (!context.openPlugin(&plugin, &error)) {
        context.send("error", error);
        return;
    }
    {
        // The inner block ends the node's lifetime before closePlugin unloads the code it came
        // from.
        RenderNode node;
        const bool ready = openRenderNode(plugin, &node, &error) &&
                           connectInput(&node, "Color", &error) && connectInput(&node, "Gamma", &error);
        context.checkpoint("load and activation");
        if (!ready) {
            context.send("error", path + ": the plug-in gave no node to evaluate: " + error);
        } else {
            const std::vector<double> outputs = evaluateCorpus(node, accuracyCorpus());
            context.checkpoint("evaluation");
            // Closed before the unexpected calls are read, so that calls made while the node is
            // destroyed count. The close at the end of the block serves the failure path and is a
            // repeat here.
            closeRenderNode(&node);
            const std::string unexpected = unexpectedHostCallText();
            if (!unexpected.empty()) {
                context.send("error", path + ": " + unexpected);
            } else {
                context.send("outputs", doubleBits(outputs.data(), outputs.size()));
            }
        }
        closeRenderNode(&node);
    }
    closePlugin(&plugin);
    context.checkpoint("unload", true);
}

// --- render --------------------------------------------------------------------------

// The request's layout of the data: the colors, the gammas (when the Gamma
// input is an image), then the result, three floats a pixel each.
// The request's "pixels": kept in the plug-in's process's memory.
constexpr char PixelsInRunner[] = "runner";

size_t pixelBytes(int width, int height) {
    // Widened before multiplying, since the product can exceed an int: 50000x50000 pixels are
    // 2,500,000,000, and 30,000,000,000 bytes at three floats each.
    return static_cast<size_t>(width) * static_cast<size_t>(height) * 3 * sizeof(float);
}

// The pixels of a render as the plug-in's process has them: its own memory,
// which ostrel-host writes and reads itself where it can (PixelsInRunner):
// the pages of memory two processes share cost more on their first touch,
// and do not fault in parallel, and a render touches two hundred thousand.
// Otherwise the shared memory's.
struct RunnerPixels {
    // The three pointers lead into one block, either `memory` or the shared data, and own neither.
    // `gammas` stays null unless the gamma is an image.
    const float *colors = nullptr;
    const float *gammas = nullptr;
    float *output = nullptr;
    // Set once ostrel-host has confirmed writing into `memory`. It tells renderPlugin to keep that
    // memory until the result has been taken.
    bool own = false;
    // Comes from calloc, hence std::free as the deleter.
    std::unique_ptr<unsigned char, void (*)(void *)> memory{nullptr, std::free};
};

bool pixelsFor(JobContext &context, size_t bytes, bool gammaImage, RunnerPixels *pixels,
               std::string *error) {
    // The shared memory is the default. It is replaced below only when ostrel-host answers that it
    // wrote into this process, so a refused write falls back to it without another request.
    unsigned char *data = context.data();
    const size_t images = gammaImage ? 3 : 2;
    if (context.request().value("pixels", "") == PixelsInRunner) {
        // Zeroed by the system as each page is first touched, as the shared
        // memory is: a pixel the node sets no output for stays black.
        pixels->memory.reset(static_cast<unsigned char *>(std::calloc(images, bytes)));
        if (pixels->memory == nullptr) {
            *error = "not enough memory in the plug-in's process for the render's pixels (" +
                     fixedNumber(static_cast<double>(images * bytes) / (1024.0 * 1024.0), 1) +
                     " MiB); no file was written";
            return false;
        }
        const auto at = reinterpret_cast<uintptr_t>(pixels->memory.get());
        // Sends the addresses as plain integers, for ostrel-host to use in this process. The
        // result lies in the last image of the block: at `bytes` without a gamma image, at twice
        // that with one. A gammas address of 0 means there is none.
        context.send("pixelBuffers", {{"colors", at},
                                      {"gammas", gammaImage ? at + bytes : 0},
                                      {"output", at + (images - 1) * bytes}});
        // Blocks until ostrel-host has finished copying. 1 means the pixels are in this process's
        // memory, 2 that they are in the shared memory; another value ends the render.
        const uint32_t ready = context.waitFor(context.status().pixelsReady);
        if (ready == 1) {
            data = pixels->memory.get();
            pixels->own = true;
        } else if (ready != 2) {
            // Leaves `error` as the caller filled it, unlike the failed allocation above.
            return false;
        }
    } else if (context.waitFor(context.status().pixelsReady) != 2) {
        // ostrel-host copies them in while this process starts and loads
        // the plug-in.
        return false;
    }
    pixels->colors = reinterpret_cast<const float *>(data);
    pixels->gammas = gammaImage ? reinterpret_cast<const float *>(data + bytes) : nullptr;
    pixels->output = reinterpret_cast<float *>(data + (images - 1) * bytes);
    return true;
}

void renderPlugin(JobContext &context) {
    const Report &request = context.request();
    const int width = request.value("width", 0);
    const int height = request.value("height", 0);
    const auto source = static_cast<RenderGamma>(request.value("gammaSource", 0));
    const double gamma = request.value("gamma", 1.0);
    const size_t bytes = pixelBytes(width, height);
    const bool gammaImage = source == RenderGamma::Image;
    // The signs are tested first, because a negative size cast to size_t makes `bytes`
    // meaningless. A 4x2 render has 96 bytes an image, so it needs 192 shared bytes, or 288 with a
    // gamma image.
    if (width <= 0 || height <= 0 || context.dataSize() < (gammaImage ? 3 : 2) * bytes) {
        context.send("error", "the runner was handed no image to render");
        return;
    }
    std::vector<double> curveGammas;
    readDoubleBits(request.value("curveGammas", Report::array()), &curveGammas);

    PluginLibrary plugin;
    std::string error;
    if (!context.openPlugin(&plugin, &error)) {
        context.send("error", error);
        return;
    }
    {
        RenderNode node;
        bool ready = openRenderNode(plugin, &node, &error) && connectInput(&node, "Color", &error);
        // With the gamma on the node itself, the value is loaded into the node as a float and the
        // Gamma input stays unconnected. The other sources, an image or a single value, feed the
        // input.
        if (ready && source == RenderGamma::Node) {
            ready = loadNodeGamma(&node, static_cast<float>(gamma), &error);
        } else if (ready) {
            ready = connectInput(&node, "Gamma", &error);
        }
        context.checkpoint("load and activation");
        // Declared inside the block so that its memory lives through the render and the wait for
        // pixelsTaken, and is freed at the block's end.
        RunnerPixels pixels;
        if (ready) {
            // Filled in beforehand, because pixelsFor returns false without a message when the
            // wait for the pixels fails.
            error = "ostrel-host wrote no pixels for the render";
            ready = pixelsFor(context, bytes, gammaImage, &pixels, &error);
        }
        if (!ready) {
            context.send("error", error);
        } else {
            PixelRender render;
            render.node = &node;
            render.width = width;
            render.height = height;
            render.colors = pixels.colors;
            render.gammas = pixels.gammas;
            render.gamma = gamma;
            render.output = pixels.output;
            render.threads = request.value("threads", 1);
            render.progress = JobContext::progress;
            context.status().pixelWidth = width;
            const RenderResult result = renderPixels(render);
            if (!result.failure.empty()) {
                context.send("error", result.failure + "; no file was written");
            } else {
                Report curves = Report::array();
                // The curves are measured on the node that drew the image, so they have to come
                // before it is closed.
                for (const double curveGamma : curveGammas) {
                    const std::vector<double> curve = measureCurve(node, curveGamma,
                                                                   request.value("curvePoints", 2));
                    curves.push_back(doubleBits(curve.data(), curve.size()));
                }
                context.checkpoint("evaluation");
                // Destroyed before the checks, so that what the plug-in does then counts too.
                closeRenderNode(&node);
                // On the other side the arrival of this part starts the reading of the output from
                // this process, so it may go out only when the pixels are complete.
                context.send("render", {{"seconds", result.seconds},
                                        {"threads", result.threads},
                                        {"unsetPixels", result.unsetPixels},
                                        {"curves", std::move(curves)},
                                        {"unexpectedCalls", unexpectedHostCallText()}});
                // ostrel-host takes the result from this process's memory now.
                if (pixels.own) context.waitFor(context.status().pixelsTaken);
            }
        }
        closeRenderNode(&node);
    }
    closePlugin(&plugin);
    context.checkpoint("unload", true);
}

// Copies a render's pixels into or out of the memory the plug-in's process
// shares, on as many threads as there are cores.
void copyPixels(void *to, const void *from, size_t bytes) {
    // The parts are copied by several threads at once, each with its own offset and size; source
    // and target must not overlap, as memcpy requires.
    inPageParts(bytes, [=](size_t at, size_t size) {
        std::memcpy(static_cast<char *>(to) + at, static_cast<const char *>(from) + at, size);
    });
}

}  // namespace

Job saveJob() { return {"save", savePlugin}; }
Job loadJob() { return {"load", loadPlugin}; }
Job renderJob() { return {"render", renderPlugin}; }
Job accuracyJob() { return {"accuracy", accuracyPlugin}; }

// --- ostrel-host's side --------------------------------------------------------------

int failWithReport(const std::string &file, const std::string &message, const RunResult &result,
                   bool json) {
    // The JSON report comes in addition to the error message, not in place of it, and has a
    // "findings" key only when there are any.
    if (json) {
        Report report = {{"file", file}, {"error", message}};
        const Report findings = findingRows(result);
        if (!findings.empty()) add(report, "findings", findings);
        printReport(stdout, report, true);
    }
    printError("", message);
    return 1;
}

// Returns the first reason that applies, or an empty string for success. A run that did not
// complete outranks an error the job sent, which outranks changes found in the process. Inherited
// changes count only where the caller asks: accuracy and render do, save and load do not.
std::string runFailure(const std::string &file, const RunResult &result, bool inheritedStateFails) {
    std::string error;
    if (!result.completed) {
        refuseFile(&error, file, result.failure);
    } else if (result.parts.contains("error") && result.parts["error"].is_string()) {
        error = result.parts["error"].get<std::string>();
    } else if (!fatalChanges(result).empty()) {
        refuseFile(&error, file, fatalChanges(result));
    } else if (inheritedStateFails && !inheritedChanges(result).empty()) {
        refuseFile(&error, file, inheritedChanges(result));
    }
    return error;
}

bool evaluateCorpusThroughPlugin(const std::string &plugin, const RunSettings &settings,
                                 std::vector<double> *outputs, RunResult *result, std::string *error) {
    PluginRun run(settings);
    if (!run.prepare({{"plugin", plugin}}, 0, error)) return false;
    run.run(accuracyJob(), result);
    *error = runFailure(plugin, *result, true);
    if (!error->empty()) return false;
    // The job sends three outputs for each entry of the corpus. Checking the count here lets the
    // caller index the two side by side.
    if (!readDoubleBits(result->parts.value("outputs", Report()), outputs) ||
        outputs->size() != 3 * accuracyCorpus().size()) {
        *error = plugin + ": the runner sent no outputs";
        return false;
    }
    return true;
}

bool saveThroughPlugin(const std::string &plugin, const std::string &color, const double *gamma,
                       const RunSettings &settings, SceneBytes *scene, Report *values, RunResult *result,
                       std::string *error) {
    // The color is sent even when empty, which savePlugin takes as not given; a gamma is left out
    // altogether.
    Report request = {{"plugin", plugin}, {"color", color}};
    if (gamma != nullptr) request["gamma"] = *gamma;
    PluginRun run(settings);
    if (!run.prepare(request, 0, error)) return false;
    run.run(saveJob(), result);
    *error = runFailure(plugin, *result, false);
    if (!error->empty()) return false;
    *values = result->parts.value("values", Report::object());
    if (!readByteString(result->parts.value("scene", Record()), scene)) {
        *error = "the runner sent no scene";
        return false;
    }
    return true;
}

// `values` is filled before the run is judged, so the caller has what the node reported even when
// this returns false. saveThroughPlugin fills it only after a run without failure.
bool loadThroughPlugin(const std::string &plugin, const SceneBytes &scene, const RunSettings &settings,
                       Report *values, RunResult *result, std::string *error) {
    PluginRun run(settings);
    if (!run.prepare({{"plugin", plugin}, {"scene", byteString(scene)}}, 0, error)) return false;
    run.run(loadJob(), result);
    *values = result->parts.value("values", Report::object());
    *error = runFailure(plugin, *result, false);
    return error->empty();
}

bool renderThroughPlugin(const RenderRequest &request, const RunSettings &settings,
                         RenderOutcome *outcome, RunResult *result, std::string *error) {
    const Image &colors = *request.colors;
    const size_t bytes = pixelBytes(colors.width, colors.height);
    const bool gammaImage = request.gammaSource == RenderGamma::Image;
    Report fields = {{"plugin", request.plugin},
                     {"width", colors.width},
                     {"height", colors.height},
                     {"gammaSource", static_cast<int>(request.gammaSource)},
                     {"gamma", request.gamma},
                     {"threads", request.threads},
                     {"curveGammas", doubleBits(request.curveGammas.data(), request.curveGammas.size())},
                     {"curvePoints", request.curvePoints}};
    PluginRun run(settings);
    const bool inRunner = run.reachesRunnerMemory();
    if (inRunner) fields["pixels"] = PixelsInRunner;
    // Reserved in full even when the runner's own memory is to be used, since a write there can
    // fail and the pixels then go through here.
    const size_t shared = (gammaImage ? 3 : 2) * bytes;
    if (!run.prepare(fields, shared, error)) {
        *error = "not enough memory to render " + std::to_string(colors.width) + "x" +
                 std::to_string(colors.height) + " pixels: they take " +
                 fixedNumber(static_cast<double>(shared) / (1024.0 * 1024.0), 1) +
                 " MiB shared with the plug-in's process (" + *error + "); no file was written";
        return false;
    }
    unsigned char *data = run.data();
    // Made before the run, because the callback below reads the result straight into it while the
    // job is still waiting.
    outcome->image = makeImage(colors.width, colors.height);
    // Into the shared memory, as the plug-in's process starts or, where it
    // could not be written, once it asks.
    const auto share = [&] {
        copyPixels(data, colors.values.data(), bytes);
        if (gammaImage) copyPixels(data + bytes, request.gammas->values.data(), bytes);
    };
    // Into the shared memory as the plug-in's process starts.
    if (!inRunner) {
        run.onStart([&] {
            share();
            // Stored after the copy: the runner starts reading as soon as it sees the 2.
            run.status().pixelsReady.store(2);
        });
    }
    bool pixelsOwn = false;
    bool pixelsTaken = false;
    uint64_t outputAt = 0;
    // Answers the job while it runs. The callbacks hold references to locals of this function,
    // which is sound because run.run returns before those go.
    run.onPart([&](const std::string &key, const Report &value) {
        RunStatus &status = run.status();
        if (key == "pixelBuffers") {
            pixelsOwn = run.writeRunnerMemory(value.value("colors", uint64_t{0}), colors.values.data(),
                                              bytes) &&
                        (!gammaImage || run.writeRunnerMemory(value.value("gammas", uint64_t{0}),
                                                              request.gammas->values.data(), bytes));
            // If either the colors or the gammas could not be written, both are copied into the
            // shared memory, so the runner never reads from two places.
            if (!pixelsOwn) share();
            status.pixelsReady.store(pixelsOwn ? 1 : 2);
            outputAt = value.value("output", uint64_t{0});
        } else if (key == "render" && pixelsOwn) {
            pixelsTaken = run.readRunnerMemory(outputAt, outcome->image.values.data(), bytes);
            // Stored even when the read failed, so that the runner stops waiting and can finish;
            // the failure is reported after the run.
            status.pixelsTaken.store(1);
        }
    });
    run.run(renderJob(), result);
    *error = runFailure(request.plugin, *result, true);
    if (!error->empty()) return false;
    const Report &render = result->parts.value("render", Report::object());
    if (pixelsOwn && !pixelsTaken) {
        *error = request.plugin + ": the render's pixels could not be read from the plug-in's process";
        return false;
    }
    // The offset matches the one pixelsFor gives the output: one image in, or two with a gamma
    // image. For 1920x1080 that is 24,883,200 or 49,766,400 bytes. Pixels from the runner's own
    // memory are already in the image.
    if (!pixelsOwn) copyPixels(outcome->image.values.data(), data + (gammaImage ? 2 : 1) * bytes, bytes);
    outcome->seconds = render.value("seconds", 0.0);
    outcome->threads = render.value("threads", 0);
    outcome->unsetPixels = render.value("unsetPixels", size_t{0});
    outcome->unexpectedCalls = render.value("unexpectedCalls", "");
    // Emptied first, so that an outcome used before does not keep its old curves; the new ones
    // follow the order of request.curveGammas.
    outcome->curves.clear();
    for (const Report &bits : render.value("curves", Report::array())) {
        outcome->curves.emplace_back();
        readDoubleBits(bits, &outcome->curves.back());
    }
    return true;
}

}  // namespace testhost
