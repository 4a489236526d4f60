// ostrel-host render: evaluates the node over an image the way a renderer
// does, through the real plug-in file, and writes what a person can look at:
// the result, a before/after sheet and the measured transfer curve.
//
// Every pixel is one sample. The Color input is connected to the pixel's
// color; the Gamma input to a constant (--gamma), to a second image
// (--gamma-image), or left unconnected so that the node uses its own gamma
// (--node-gamma, handed to the node as a saved scene would). Without an input
// image the built-in test chart is rendered.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <CLI.hpp>

#include "testhost/commands/commands.h"
#include "testhost/commands/progress.h"
#include "testhost/images/preview.h"
#include "testhost/measure/renderer.h"

namespace testhost {
namespace {

const char Usage[] =
    "usage: ostrel-host render [PLUGIN] [--input IMAGE] [--size WxH]\n"
    "           [--gamma G | --gamma-image IMAGE | --node-gamma G]\n"
    "           [--output FILE]... [--threads N] [--reference FILE]\n"
    "  PLUGIN          the plug-in file (default: " OSTREL_PLUGIN_FILE " beside ostrel-host)\n"
    "  --input IMAGE   PNG (8 or 16 bits) or PFM for the Color input (default: the test chart)\n"
    "  --size WxH      the test chart's size (default 512x256, at most 4096x4096 pixels)\n"
    "  --gamma G       the Gamma input connected to G for every pixel (default 2.2)\n"
    "  --gamma-image I the Gamma input connected to image I's first channel, pixel by pixel\n"
    "  --node-gamma G  the Gamma input unconnected: the node's own gamma, loaded as G\n"
    "  --output FILE   the result, .png (8 bits, clamped) or .pfm (floats), more than once\n"
    "                  (default ostrel-render.png and ostrel-render.pfm); beside the first\n"
    "                  go STEM-sheet.png and STEM-curve.svg\n"
    "  --threads N     render threads sharing the one instance (default: the cores)\n"
    "  --reference F   compare the result with image F: identical, or within 1 ULP\n";

constexpr int DefaultChartWidth = 512;
constexpr int DefaultChartHeight = 256;
constexpr double DefaultGamma = 2.2;
constexpr int CurvePoints = 257;
constexpr int MaxThreads = 256;

enum class GammaSource { Constant, Image, Node };

struct RenderOptions {
    std::string plugin;
    std::string input;  // empty: the test chart
    int chartWidth = DefaultChartWidth;
    int chartHeight = DefaultChartHeight;
    GammaSource gammaSource = GammaSource::Constant;
    double gamma = DefaultGamma;
    std::string gammaImage;
    std::vector<std::string> outputs;
    int threads = 0;  // 0: the cores
    std::string reference;
};

bool parseNumber(const std::string &text, double *value) {
    char *end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0';
}

bool parseCount(const std::string &text, int low, int high, int *value) {
    char *end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || parsed < low || parsed > high) return false;
    *value = static_cast<int>(parsed);
    return true;
}

bool parseSize(const std::string &text, int *width, int *height) {
    const size_t x = text.find('x');
    return x != std::string::npos && parseCount(text.substr(0, x), 8, 1 << 14, width) &&
           parseCount(text.substr(x + 1), 8, 1 << 14, height) &&
           static_cast<size_t>(*width) * static_cast<size_t>(*height) <= MaxImagePixels;
}

// Returns 0 when the options are complete, else the exit status of a usage error.
int parseOptions(const std::vector<std::string> &arguments, RenderOptions *options) {
    bool gammaGiven = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        const std::string value = hasValue ? arguments[i + 1] : "";
        bool ok = true;
        if (argument.rfind("--", 0) != 0) {
            ok = options->plugin.empty();
            options->plugin = argument;
        } else if (!hasValue) {
            ok = false;
        } else if (argument == "--input") {
            options->input = value;
        } else if (argument == "--size") {
            ok = parseSize(value, &options->chartWidth, &options->chartHeight);
        } else if (argument == "--gamma" || argument == "--node-gamma") {
            ok = !gammaGiven && parseNumber(value, &options->gamma);
            options->gammaSource = argument == "--gamma" ? GammaSource::Constant : GammaSource::Node;
            gammaGiven = true;
        } else if (argument == "--gamma-image") {
            ok = !gammaGiven;
            options->gammaSource = GammaSource::Image;
            options->gammaImage = value;
            gammaGiven = true;
        } else if (argument == "--output") {
            options->outputs.push_back(value);
        } else if (argument == "--threads") {
            ok = parseCount(value, 1, MaxThreads, &options->threads);
        } else if (argument == "--reference") {
            options->reference = value;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "ostrel-host render: bad or misplaced argument '%s'\n%s",
                         argument.c_str(), Usage);
            return 2;
        }
        if (argument.rfind("--", 0) == 0) ++i;
    }
    if (options->plugin.empty()) options->plugin = pathBesideExecutable(OSTREL_PLUGIN_FILE);
    if (options->outputs.empty()) options->outputs = {"ostrel-render.png", "ostrel-render.pfm"};
    if (options->threads == 0) {
        options->threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, MaxThreads);
    }
    return 0;
}

std::string fileName(const std::string &path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stemOf(const std::string &path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

std::string formatNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The gammas the curve shows: the one gamma, or for a gamma image its
// smallest, middle and largest finite values.
std::vector<double> curveGammas(const RenderOptions &options, const Image *gammas) {
    if (gammas == nullptr) return {options.gamma};
    std::vector<double> values;
    for (int y = 0; y < gammas->height; ++y) {
        for (int x = 0; x < gammas->width; ++x) {
            if (std::isfinite(gammas->pixel(x, y)[0])) values.push_back(gammas->pixel(x, y)[0]);
        }
    }
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    std::vector<double> picked = {values.front(), values[values.size() / 2], values.back()};
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    return picked;
}

std::string gammaDescription(const RenderOptions &options) {
    switch (options.gammaSource) {
        case GammaSource::Constant: return "gamma " + formatNumber(options.gamma);
        case GammaSource::Image: return "gamma from " + fileName(options.gammaImage);
        case GammaSource::Node: return "the node's own gamma " + formatNumber(options.gamma);
    }
    return "";
}

// Prints how the result compares with the reference; false when it does not
// match within 1 ULP.
bool compareWithReference(const Image &result, const std::string &path) {
    Image reference;
    std::string error;
    beginProgress(("reading " + path).c_str());
    const bool read = readImage(path, &reference, &error);
    endProgress();
    if (!read) {
        std::fprintf(stderr, "ostrel-host render: reference: %s\n", error.c_str());
        return false;
    }
    const ImageDifference difference = compareImages(result, reference);
    if (!difference.sameSize) {
        std::printf("differs from %s: %dx%d against %dx%d\n", path.c_str(), result.width,
                    result.height, reference.width, reference.height);
        return false;
    }
    if (difference.moreThanOneUlp != 0) {
        std::printf("differs from %s: %zu of %zu values more than 1 ULP apart (largest %llu)\n",
                    path.c_str(), difference.moreThanOneUlp, difference.values, difference.largestUlps);
        return false;
    }
    if (difference.bitwiseDifferent == 0) {
        std::printf("identical to %s: all %zu values\n", path.c_str(), difference.values);
    } else {
        std::printf("within 1 ULP of %s: %zu of %zu values differ in their bits, none by more\n",
                    path.c_str(), difference.bitwiseDifferent, difference.values);
    }
    return true;
}

bool writeText(const std::string &path, const std::string &text) {
    FILE *file = std::fopen(path.c_str(), "wb");
    bool ok = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file != nullptr && std::fclose(file) != 0) ok = false;
    return ok;
}

// The writing step's line: the file under way, of how many.
void showWriting(const std::string &path, size_t done, size_t files) {
    const std::string step =
        "writing " + path + " (" + std::to_string(done + 1) + " of " + std::to_string(files) + ")";
    beginProgress(step.c_str());
}

int fail(const std::string &message) {
    endProgress();
    std::fprintf(stderr, "ostrel-host render: %s\n", message.c_str());
    return 1;
}

// Everything after the options: the plug-in is open and `node` created.
int renderWith(const RenderOptions &options, RenderNode *node) {
    std::string error;
    Image colors;
    const std::string reading = options.input.empty() ? "drawing the test chart" : "reading " + options.input;
    beginProgress(reading.c_str());
    if (options.input.empty()) {
        colors = testChart(options.chartWidth, options.chartHeight);
    } else if (!readImage(options.input, &colors, &error)) {
        return fail(error);
    }
    Image gammas;
    if (options.gammaSource == GammaSource::Image) {
        beginProgress(("reading " + options.gammaImage).c_str());
        if (!readImage(options.gammaImage, &gammas, &error)) return fail(error);
        if (gammas.width != colors.width || gammas.height != colors.height) {
            return fail("the gamma image is not the size of the input");
        }
    }
    if (!connectInput(node, "Color", &error)) return fail(error);
    if (options.gammaSource == GammaSource::Node) {
        if (!loadNodeGamma(node, static_cast<float>(options.gamma), &error)) return fail(error);
    } else if (!connectInput(node, "Gamma", &error)) {
        return fail(error);
    }

    RenderJob job;
    job.node = node;
    job.colors = &colors;
    job.gammas = options.gammaSource == GammaSource::Image ? &gammas : nullptr;
    job.gamma = options.gamma;
    job.threads = options.threads;
    job.progress = showProgress;
    beginProgress("rendering");
    const RenderResult result = renderImage(job);
    endProgress();

    std::vector<Curve> curves;
    for (const double gamma : curveGammas(options, job.gammas)) {
        // What the node really holds: a loaded gamma is a float.
        const double shown = options.gammaSource == GammaSource::Node ? static_cast<float>(gamma) : gamma;
        const std::string label = "gamma " + formatNumber(shown) + (shown > 0 ? "" : ": passes through");
        curves.push_back({label, measureCurve(*node, shown, CurvePoints)});
    }

    const std::string source = options.input.empty() ? "the test chart" : fileName(options.input);
    const std::string pluginName = fileName(options.plugin);
    beginProgress("building the sheet");
    const Image sheet = beforeAfterSheet(colors, result.image, "before: " + source,
                                         "after: " + gammaDescription(options) + ", " + pluginName,
                                         showProgress);
    const std::string stem = stemOf(options.outputs.front());
    std::vector<std::string> written;
    const size_t files = options.outputs.size() + 2;
    for (const std::string &output : options.outputs) {
        showWriting(output, written.size(), files);
        if (!writeImage(output, result.image, &error)) return fail(error);
        written.push_back(output);
    }
    showWriting(stem + "-sheet.png", written.size(), files);
    if (!writeImage(stem + "-sheet.png", sheet, &error)) return fail(error);
    written.push_back(stem + "-sheet.png");
    const std::string curvePath = stem + "-curve.svg";
    showWriting(curvePath, written.size(), files);
    if (!writeText(curvePath, curveSvg(curves, gammaDescription(options) + " on " + pluginName + ", " +
                                             std::to_string(CurvePoints) + " samples a curve"))) {
        return fail("cannot write " + curvePath);
    }
    written.push_back(curvePath);
    endProgress();

    const size_t pixels = static_cast<size_t>(colors.width) * static_cast<size_t>(colors.height);
    std::printf("rendered %s (%dx%d, %s) through %s\n", source.c_str(), colors.width, colors.height,
                gammaDescription(options).c_str(), options.plugin.c_str());
    std::printf("%zu pixels, one sample each, on %d thread%s in %.3f s: %.2f M samples/s\n", pixels,
                result.threads, result.threads == 1 ? "" : "s", result.seconds,
                result.seconds > 0 ? static_cast<double>(pixels) / result.seconds / 1e6 : 0.0);
    for (const std::string &path : written) std::printf("wrote %s\n", path.c_str());

    int status = 0;
    if (result.unsetPixels != 0) {
        status = fail("the node set no output for " + std::to_string(result.unsetPixels) + " pixels");
    }
    if (unexpectedHostCalls() != 0) {
        status = fail("the plug-in called " + std::to_string(unexpectedHostCalls()) +
                      " host functions the render host does not offer");
    }
    if (!options.reference.empty() && !compareWithReference(result.image, options.reference)) status = 1;
    return status;
}

}  // namespace

int renderCommand(const std::vector<std::string> &arguments) {
    if (std::find(arguments.begin(), arguments.end(), "--help") != arguments.end()) {
        std::printf("%s", Usage);
        return 0;
    }
    RenderOptions options;
    if (const int status = parseOptions(arguments, &options)) return status;

    PluginLibrary plugin;
    std::string error;
    if (!openPlugin(options.plugin, &plugin, &error)) return fail(error);
    int status;
    {
        RenderNode node;
        if (openRenderNode(plugin, &node, &error)) {
            status = renderWith(options, &node);
        } else {
            status = fail(error);
        }
        closeRenderNode(&node);
    }
    closePlugin(&plugin);
    return status;
}

// Until render's options are on the program's command line, its arguments go
// to its own parser as they are, --help included.
CommandRun addRenderCommand(CLI::App &program) {
    CLI::App *command = program.add_subcommand("render", "Renders an image through the node (render --help)");
    command->prefix_command();
    command->set_help_flag();
    return [command] { return renderCommand(command->remaining()); };
}

}  // namespace testhost
