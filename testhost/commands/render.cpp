// ostrel-host render: evaluates the node over an image the way a renderer
// does, through the real plug-in file, and writes what a person can look at:
// the result, a before/after sheet and the measured transfer curve.
//
// Every pixel is one sample. The Color input is connected to the pixel's
// color; the Gamma input to a constant (--gamma), to a second image
// (--gamma-image), or left unconnected so that the node uses its own gamma
// (--node-gamma, handed to the node as a saved scene would). Without an input
// image the built-in test chart is rendered.
//
// The steps run in the order that keeps a user's files safe: the parser
// checks every option; then the outputs are opened as one set (OutputSet:
// their names checked against each other and against every file the render
// reads, their locks taken, their temporary files created); then every input
// (the image, the gamma image, the reference) is read and its size checked;
// only then is the plug-in loaded and the image rendered. The outputs are
// written to their temporaries, the report printed whole, and the outputs put
// in place last, all or none, once every check has passed. A step that the
// system refuses the memory or the threads it needs says what it needed and
// fails the render, every file as it was.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include <CLI.hpp>

#include "testhost/commands/commands.h"
#include "testhost/commands/number_options.h"
#include "testhost/commands/plugin_parts.h"
#include "testhost/commands/progress.h"
#include "testhost/commands/report.h"
#include "testhost/commands/run_options.h"
#include "testhost/commands/standard_output.h"
#include "testhost/files/faults.h"
#include "testhost/files/output_set.h"
#include "testhost/files/visible_text.h"
#include "testhost/images/preview.h"
#include "testhost/images/ulp.h"
#include "testhost/plugin/plugin_library.h"

namespace testhost {
namespace {

constexpr int DefaultChartWidth = 512;
constexpr int DefaultChartHeight = 256;
constexpr int MinChartSide = 8;
constexpr int MaxChartSide = 1 << 14;
constexpr double DefaultGamma = 2.2;
constexpr int CurvePoints = 257;
constexpr int MaxThreads = 256;
const char *const DefaultOutputs[] = {"ostrel-render.png", "ostrel-render.pfm"};

enum class GammaSource { Constant, Image, Node };

struct RenderOptions {
    std::string plugin;
    std::string input;  // empty: the test chart
    int chartWidth = DefaultChartWidth;
    int chartHeight = DefaultChartHeight;
    GammaSource gammaSource = GammaSource::Constant;
    double gamma = DefaultGamma;  // --gamma or --node-gamma
    std::string gammaImage;
    std::vector<std::string> outputs;
    int threads = 0;        // 0: the cores
    std::string reference;  // empty: no comparison
    RunSettings run;
};

// What the render reads, all of it before anything is written.
struct RenderInputs {
    Image colors;
    Image gammas;     // empty unless the Gamma input is an image
    Image reference;  // empty unless there is a reference
};

bool allDigits(const std::string &text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string chartSizeLimits() {
    return "sides of " + std::to_string(MinChartSide) + " to " + std::to_string(MaxChartSide) +
           " pixels, at most " + std::to_string(MaxImagePixels) + " pixels";
}

// WxH, read into `width` and `height` when it is a size the chart may have.
bool parseChartSize(const std::string &text, int *width, int *height) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    const std::string widthText = text.substr(0, x);
    const std::string heightText = text.substr(x + 1);
    long w = 0;
    long h = 0;
    // More digits than a side can have are refused before they can overflow.
    if (!allDigits(widthText) || !allDigits(heightText) || widthText.size() > 6 ||
        heightText.size() > 6 ||
        std::from_chars(widthText.data(), widthText.data() + widthText.size(), w).ec != std::errc() ||
        std::from_chars(heightText.data(), heightText.data() + heightText.size(), h).ec != std::errc()) {
        return false;
    }
    if (w < MinChartSide || h < MinChartSide || w > MaxChartSide || h > MaxChartSide ||
        static_cast<size_t>(w) * static_cast<size_t>(h) > MaxImagePixels) {
        return false;
    }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

const CLI::Validator ChartSize(
    [](std::string &text) -> std::string {
        int width = 0;
        int height = 0;
        if (parseChartSize(text, &width, &height)) return "";
        return quotedValue(text) + " is not WxH with " + chartSizeLimits();
    },
    "", "WxH");

const CLI::Validator ImageName(
    [](std::string &text) -> std::string {
        return isImageFileName(text)
                   ? ""
                   : quotedValue(text) + " does not end in " + imageFileKindsText(false);
    },
    "", "FILE");

// --- Paths -------------------------------------------------------------------

std::string stemOf(const std::string &path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

// What a file the render writes holds: the result (in the kind of image its
// name says), the before/after sheet or the curve.
enum class RenderContent { Result, Sheet, Curve };

// Every file a render writes: the outputs, then beside the first the sheet
// and the curve; and every file it reads or uses, each of which an output
// must leave alone.
struct RenderFile {
    std::string path;
    std::string role;  // how messages name it: "--output", "the sheet", "the curve", "--input"
    RenderContent content = RenderContent::Result;  // of a file written
};
std::vector<RenderFile> filesWritten(const RenderOptions &options) {
    std::vector<RenderFile> files;
    for (const std::string &output : options.outputs)
        files.push_back({output, "--output", RenderContent::Result});
    const std::string stem = stemOf(options.outputs.front());
    files.push_back({stem + "-sheet.png", "the sheet", RenderContent::Sheet});
    files.push_back({stem + "-curve.svg", "the curve", RenderContent::Curve});
    return files;
}

std::vector<RenderFile> filesRead(const RenderOptions &options) {
    std::vector<RenderFile> files = {{options.plugin, "the plug-in"}};
    if (!options.input.empty()) files.push_back({options.input, "--input"});
    if (!options.gammaImage.empty()) files.push_back({options.gammaImage, "--gamma-image"});
    if (!options.reference.empty()) files.push_back({options.reference, "--reference"});
    return files;
}

// The render's outputs: the set, and what each of its files holds, by the
// set's index.
struct RenderOutputs {
    OutputSet set;
    std::vector<RenderContent> contents;
};

int fail(const std::string &message) {
    endProgress();
    printError("render", message);
    return 1;
}

int usageError(const std::string &message) {
    printError("render", message);
    std::fprintf(stderr, "run 'ostrel-host render --help'\n");
    return 2;
}

// Sizes for messages: "192.0 MiB".
std::string mebibytes(size_t bytes) {
    return fixedNumber(static_cast<double>(bytes) / (1024.0 * 1024.0), 1) + " MiB";
}

std::string pixelsOf(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

size_t imageBytes(int width, int height) {
    return static_cast<size_t>(width) * static_cast<size_t>(height) * 3 * sizeof(float);
}

// Runs a step that allocates what a large image needs: false, with a message
// saying what the step needed, where the system does not give it that much
// memory (or a test injects that it does not, testhost/files/faults.h).
template <typename Step>
bool withMemory(const std::string &need, Step step, std::string *error) {
    std::string injected;
    if (faultAt(SystemCall::Memory, &injected)) {
        *error = "not enough memory " + need + " (" + injected + "); no file was written";
        return false;
    }
    try {
        step();
        return true;
    } catch (const std::bad_alloc &) {
        *error = "not enough memory " + need + "; no file was written";
        return false;
    }
}

// The render's outputs as one set, each a temporary file beside its target
// from now on: two names of one file, an output that is a file the render
// reads, a target that is a folder or not a regular file, a folder that is
// missing or read-only, and an output another run is writing are all found
// before the render rather than after. Returns 0 or the exit status.
int openOutputs(const RenderOptions &options, RenderOutputs *outputs) {
    // The set numbers its outputs in the order they are declared.
    for (const RenderFile &file : filesWritten(options)) {
        outputs->set.write(file.path, file.role);
        outputs->contents.push_back(file.content);
    }
    for (const RenderFile &file : filesRead(options)) outputs->set.read(file.path, file.role);
    std::string error;
    const int status = outputs->set.open(&error);
    if (status == 2) return usageError(error);
    if (status != 0) return fail(error);
    return 0;
}

// --- Inputs ------------------------------------------------------------------

// Reads the Color input, the gamma image and the reference, and checks that
// their sizes agree. Returns 0 or the exit status.
int readInputs(const RenderOptions &options, RenderInputs *inputs) {
    std::string error;
    bool read = true;
    beginProgress(options.input.empty() ? "drawing the test chart"
                                        : ("reading " + options.input).c_str());
    if (options.input.empty()) {
        const int width = options.chartWidth;
        const int height = options.chartHeight;
        if (!withMemory(
                "to draw the " + pixelsOf(width, height) + " test chart: its floats take " +
                    mebibytes(imageBytes(width, height)),
                [&] { inputs->colors = testChart(width, height); }, &error)) {
            return fail(error);
        }
    } else if (!withMemory(
                   "to read " + options.input,
                   [&] { read = readImage(options.input, &inputs->colors, &error); }, &error) ||
               !read) {
        return fail(error);
    }
    const Image &colors = inputs->colors;
    const auto sizeOf = [](const Image &image) {
        return std::to_string(image.width) + "x" + std::to_string(image.height);
    };
    if (options.gammaSource == GammaSource::Image) {
        beginProgress(("reading " + options.gammaImage).c_str());
        if (!withMemory(
                "to read " + options.gammaImage,
                [&] { read = readImage(options.gammaImage, &inputs->gammas, &error); }, &error) ||
            !read) {
            return fail(error);
        }
        if (inputs->gammas.width != colors.width || inputs->gammas.height != colors.height) {
            return fail("the gamma image " + options.gammaImage + " is " + sizeOf(inputs->gammas) +
                        ", the input " + sizeOf(colors) + ": they must be the same size");
        }
    }
    if (!options.reference.empty()) {
        beginProgress(("reading " + options.reference).c_str());
        if (!withMemory(
                "to read " + options.reference,
                [&] { read = readImage(options.reference, &inputs->reference, &error); }, &error)) {
            return fail(error);
        }
        if (!read) return fail("reference: " + error);
        if (inputs->reference.width != colors.width || inputs->reference.height != colors.height) {
            return fail("the reference " + options.reference + " is " + sizeOf(inputs->reference) +
                        ", the render will be " + sizeOf(colors) + ": nothing to compare");
        }
    }
    endProgress();
    return 0;
}

// --- Render ------------------------------------------------------------------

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
        case GammaSource::Image: return "gamma from " + finalName(options.gammaImage);
        case GammaSource::Node: return "the node's own gamma " + formatNumber(options.gamma);
    }
    return "";
}

// The curves' labels, one for each gamma the curve shows.
std::vector<Curve> labelledCurves(const std::vector<double> &gammas,
                                  const std::vector<std::vector<double>> &values) {
    std::vector<Curve> curves;
    for (size_t i = 0; i < gammas.size() && i < values.size(); ++i) {
        const double gamma = gammas[i];
        const std::string label = "gamma " + formatNumber(gamma) + (gamma > 0 ? "" : ": passes through");
        curves.push_back({label, values[i]});
    }
    return curves;
}

// --- Outputs -----------------------------------------------------------------

// The writing step's line: the file under way, of how many.
void showWriting(const std::string &path, size_t done, size_t files) {
    const std::string step = "writing " + path + " (" + std::to_string(done + 1) + " of " +
                             std::to_string(files) + ")";
    beginProgress(step.c_str());
}

// Writes the render's files into their temporaries, each complete. Returns
// 0 or the exit status.
int writeOutputs(RenderOutputs *outputs, const Image &result, const Image &sheet,
                 const std::string &curve) {
    std::string error;
    OutputSet &set = outputs->set;
    for (size_t i = 0; i < set.size(); ++i) {
        OutputFile &file = set.file(i);
        showWriting(file.path(), i, set.size());
        const RenderContent content = outputs->contents[i];
        bool written = true;
        if (content == RenderContent::Curve) {
            file.write(curve.data(), curve.size());
        } else if (!withMemory(
                       "to write " + file.path(),
                       [&] {
                           written = writeImage(&file, content == RenderContent::Result ? result : sheet,
                                                &error);
                       },
                       &error) ||
                   !written) {
            return fail(error);
        }
        if (!set.finish(i, &error)) return fail(error);
    }
    endProgress();
    return 0;
}

// --- Reference ---------------------------------------------------------------

// Prints how the result compares with the reference (of the same size, checked
// before the render); false when it does not match within 1 ULP.
bool compareWithReference(const Image &result, const Image &reference, const std::string &path) {
    const ImageDifference difference = compareImages(result, reference);
    if (difference.moreThanOneUlp != 0) {
        // A NaN against a number has no distance in ULPs: count it apart.
        size_t nanAgainstNumber = 0;
        unsigned long long largest = 0;
        for (size_t i = 0; i < result.values.size(); ++i) {
            const float a = result.values[i];
            const float b = reference.values[i];
            if (std::isnan(a) != std::isnan(b)) {
                ++nanAgainstNumber;
            } else {
                largest = std::max<unsigned long long>(largest, ulpDistance(a, b));
            }
        }
        std::string line = "differs from " + visibleText(path) + ": " +
                           std::to_string(difference.moreThanOneUlp) + " of " +
                           std::to_string(difference.values) + " values more than 1 ULP apart";
        if (nanAgainstNumber == 0) {
            line += " (largest " + std::to_string(largest) + " ULPs)\n";
        } else if (nanAgainstNumber == difference.moreThanOneUlp) {
            line += ", all of them NaN against a number\n";
        } else {
            line += ", " + std::to_string(nanAgainstNumber) +
                    " of them NaN against a number, the others at most " + std::to_string(largest) +
                    " ULPs apart\n";
        }
        printReportLine(line);
        return false;
    }
    if (difference.bitwiseDifferent == 0) {
        printReportLine("identical to " + visibleText(path) + ": all " +
                        std::to_string(difference.values) + " values\n");
    } else {
        printReportLine(
            "within 1 ULP of " + visibleText(path) + ": " + std::to_string(difference.bitwiseDifferent) +
            " of " + std::to_string(difference.values) + " values differ in their bits, none by more\n");
    }
    return true;
}

// --- The command -------------------------------------------------------------

// Everything after the inputs are read: the plug-in's part where it is loaded
// (plugin_parts.h), then the files and the report.
int renderWith(const RenderOptions &options, const RenderInputs &inputs, RenderOutputs *outputs) {
    const Image &colors = inputs.colors;
    RenderRequest request;
    request.plugin = options.plugin;
    request.colors = &colors;
    request.gammas = options.gammaSource == GammaSource::Image ? &inputs.gammas : nullptr;
    request.gammaSource = options.gammaSource == GammaSource::Image  ? RenderGamma::Image
                          : options.gammaSource == GammaSource::Node ? RenderGamma::Node
                                                                     : RenderGamma::Constant;
    request.gamma = options.gamma;
    request.threads = options.threads;
    request.curveGammas = curveGammas(options, request.gammas);
    request.curvePoints = CurvePoints;
    RunSettings settings = options.run;
    settings.progress = showProgress;
    beginProgress("rendering");
    RenderOutcome result;
    RunResult run;
    std::string error;
    bool rendered = false;
    if (!withMemory(
            "to render " + pixelsOf(colors.width, colors.height) + " pixels: the result takes " +
                mebibytes(imageBytes(colors.width, colors.height)),
            [&] { rendered = renderThroughPlugin(request, settings, &result, &run, &error); }, &error)) {
        return fail(error);
    }
    endProgress();
    printFindings(run, "ostrel-host render: ");
    if (!rendered) return fail(error);
    const std::vector<Curve> curves = labelledCurves(request.curveGammas, result.curves);
    // In ostrel-host's own process no output is open while plug-in code runs.
    if (options.run.inProcess) {
        if (const int status = openOutputs(options, outputs)) return status;
    }

    const std::string source = options.input.empty() ? "the test chart" : finalName(options.input);
    const std::string pluginName = finalName(options.plugin);
    beginProgress("building the sheet");
    Image sheet;
    std::string curve;
    if (!withMemory(
            "to build the before/after sheet",
            [&] {
                sheet = beforeAfterSheet(colors, result.image, "before: " + source,
                                         "after: " + gammaDescription(options) + ", " + pluginName,
                                         showProgress);
                curve = curveSvg(curves, gammaDescription(options) + " on " + pluginName + ", " +
                                             std::to_string(CurvePoints) + " samples a curve");
            },
            &error)) {
        return fail(error);
    }
    if (const int status = writeOutputs(outputs, result.image, sheet, curve)) return status;

    const size_t pixels = static_cast<size_t>(colors.width) * static_cast<size_t>(colors.height);
    printReportLine("rendered " + visibleText(source) + " (" + std::to_string(colors.width) + "x" +
                    std::to_string(colors.height) + ", " + visibleText(gammaDescription(options)) +
                    ") through " + visibleText(options.plugin) + "\n");
    const double rate = result.seconds > 0 ? static_cast<double>(pixels) / result.seconds / 1e6 : 0.0;
    printReportLine(std::to_string(pixels) + " pixels, one sample each, on " +
                    std::to_string(result.threads) + (result.threads == 1 ? " thread" : " threads") +
                    " in " + fixedNumber(result.seconds, 3) + " s: " + fixedNumber(rate, 2) +
                    " M samples/s\n");

    // Every check before any file is put in place: a render that fails
    // replaces nothing.
    int status = 0;
    if (result.unsetPixels != 0) {
        status = fail("the node set no output for " + std::to_string(result.unsetPixels) + " pixels");
    }
    if (!result.unexpectedCalls.empty()) status = fail(result.unexpectedCalls);
    if (!options.reference.empty() &&
        !compareWithReference(result.image, inputs.reference, options.reference)) {
        status = 1;
    }
    if (status != 0) return fail("no file was written");
    // The report is whole before the outputs go in: one that cannot be
    // written (a pipe to `head -1` that has gone) leaves every file as it
    // was, and nothing is printed once they are in.
    for (size_t i = 0; i < outputs->set.size(); ++i)
        printReportLine("writes " + visibleText(outputs->set.file(i).path()) + "\n");
    if (!standardOutputWritten(&error)) return fail(error + "; no file was written");
    if (!outputs->set.commit(&error)) return fail(error);
    return 0;
}

int runRender(const RenderOptions &options) {
    RenderOutputs outputs;
    if (!options.run.inProcess) {
        if (const int status = openOutputs(options, &outputs)) return status;
    }
    RenderInputs inputs;
    if (const int status = readInputs(options, &inputs)) return status;
    return renderWith(options, inputs, &outputs);
}

}  // namespace

CommandRun addRenderCommand(CLI::App &program) {
    auto options = std::make_shared<RenderOptions>();
    auto chartSize = std::make_shared<std::string>();
    auto nodeGamma = std::make_shared<double>(DefaultGamma);
    CLI::App *render = program.add_subcommand(
        "render",
        "Render an image through the node, as a renderer evaluates it, and write the result, "
        "a before/after sheet (STEM-sheet.png) and the transfer curve (STEM-curve.svg) beside "
        "the first output. Exit 0 on success, 1 when a file is refused, cannot be written or "
        "the result differs from --reference, 2 on a usage error. The outputs go into place "
        "together, and only when the whole render succeeded: a render that fails at any step "
        "writes nothing and leaves every older file of those names as it was.");
    // On Windows CLI11 would take "/name" for an option; here it is a path.
    render->allow_windows_style_options(false);

    render
        ->add_option("PLUGIN", options->plugin,
                     "the plug-in file (default: " OSTREL_PLUGIN_FILE " beside ostrel-host)")
        ->type_name("FILE");
    CLI::Option *input =
        render
            ->add_option("--input", options->input,
                         "PNG (8 or 16 bits) or PFM for the Color input (default: the test chart)")
            ->type_name("IMAGE");
    render
        ->add_option("--size", *chartSize,
                     "the test chart's size (default 512x256; " + chartSizeLimits() + ")")
        ->type_name("WxH")
        ->check(ChartSize)
        ->excludes(input);
    CLI::Option *gamma = render
                             ->add_option("--gamma", options->gamma,
                                          "the Gamma input connected to G for every pixel (default 2.2)")
                             ->type_name("G")
                             ->check(finiteNumber());
    CLI::Option *gammaImage = render
                                  ->add_option("--gamma-image", options->gammaImage,
                                               "the Gamma input connected to the image's first channel, "
                                               "pixel by pixel; the image is the input's size")
                                  ->type_name("IMAGE");
    CLI::Option *nodeGammaOption = render
                                       ->add_option("--node-gamma", *nodeGamma,
                                                    "the Gamma input unconnected: the node's own gamma, "
                                                    "loaded as G (a float) as a saved scene would")
                                       ->type_name("G")
                                       ->check(floatNumber());
    gamma->excludes(gammaImage)->excludes(nodeGammaOption);
    gammaImage->excludes(nodeGammaOption);
    // Once for each output; one value each time, so that a PLUGIN after it
    // is not taken for a second output.
    render
        ->add_option("--output", options->outputs,
                     "the result, " + imageFileKindsText(true) +
                         "; more than once for several (default ostrel-render.png and ostrel-render.pfm)")
        ->type_name("FILE")
        ->check(ImageName)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    render
        ->add_option("--threads", options->threads,
                     "render threads sharing the one instance, 1 to " + std::to_string(MaxThreads) +
                         " (default: the cores)")
        ->type_name("N")
        ->check(wholeNumber(1, MaxThreads));
    render
        ->add_option("--reference", options->reference,
                     "compare the result with this image: identical, or within 1 ULP, or exit 1; "
                     "read, and its size checked, before the render")
        ->type_name("IMAGE");
    addRunOptions(*render, options->run);

    return [options, chartSize, nodeGamma, gammaImage, nodeGammaOption]() {
        RenderOptions checked = *options;
        // The parser has checked the size already.
        if (!chartSize->empty()) parseChartSize(*chartSize, &checked.chartWidth, &checked.chartHeight);
        if (gammaImage->count() != 0) checked.gammaSource = GammaSource::Image;
        if (nodeGammaOption->count() != 0) {
            checked.gammaSource = GammaSource::Node;
            // What the node holds, and so what every line and picture shows:
            // a loaded gamma is a float (1e-320 is held as 0).
            checked.gamma = static_cast<float>(*nodeGamma);
        }
        if (checked.plugin.empty()) checked.plugin = pathBesideExecutable(OSTREL_PLUGIN_FILE);
        if (checked.outputs.empty())
            checked.outputs.assign(std::begin(DefaultOutputs), std::end(DefaultOutputs));
        if (checked.threads == 0) {
            checked.threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1,
                                         MaxThreads);
        }
        return runRender(checked);
    };
}

}  // namespace testhost
