// The plug-in's part of render, save, load and accuracy, each run through the
// runner (testhost/runner/plugin_run.h): what the command hands over, what
// comes back. The commands' own files keep everything else: their options,
// the files they read and write, and their reports.
#pragma once

#include <string>
#include <vector>

#include "testhost/commands/report.h"
#include "testhost/hosts/scene_data.h"
#include "testhost/images/image.h"
#include "testhost/runner/plugin_run.h"

namespace testhost {

// A failure as a command prints it: `message` on standard error after
// "ostrel-host: ", and with `json` a JSON report on standard output too (the
// file, the error, the run's findings), so that standard output holds JSON
// whatever the plug-in did. Returns 1.
int failWithReport(const std::string &file, const std::string &message, const RunResult &result,
                   bool json);

// The run's failure, or the job's error, or a change of the floating-point
// state or the locale, as a message that names `file`; empty when the run
// completed well.
std::string runFailure(const std::string &file, const RunResult &result, bool inheritedStateFails);

// --- accuracy --------------------------------------------------------------------

// The node's outputs for the accuracy corpus (three a sample), evaluated where
// the plug-in is loaded. False, with the message, when the run failed.
bool evaluateCorpusThroughPlugin(const std::string &plugin, const RunSettings &settings,
                                 std::vector<double> *outputs, RunResult *result, std::string *error);

// --- save and load ---------------------------------------------------------------

// Sets the values given (an empty color or no gamma: the node's own) and
// saves the node: `scene` gets the bytes, `values` what its panel shows
// ("color", "gamma").
bool saveThroughPlugin(const std::string &plugin, const std::string &color, const double *gamma,
                       const RunSettings &settings, SceneBytes *scene, Report *values, RunResult *result,
                       std::string *error);
// Loads `scene` into a fresh node: `values` gets what its panel shows.
bool loadThroughPlugin(const std::string &plugin, const SceneBytes &scene, const RunSettings &settings,
                       Report *values, RunResult *result, std::string *error);

// --- render ----------------------------------------------------------------------

enum class RenderGamma { Constant, Image, Node };

struct RenderRequest {
    std::string plugin;
    const Image *colors = nullptr;
    const Image *gammas = nullptr;  // for RenderGamma::Image
    RenderGamma gammaSource = RenderGamma::Constant;
    double gamma = 2.2;  // the constant, or the node's own
    int threads = 1;
    std::vector<double> curveGammas;
    int curvePoints = 0;
};

struct RenderOutcome {
    Image image;
    double seconds = 0;
    int threads = 0;
    size_t unsetPixels = 0;
    std::vector<std::vector<double>> curves;  // one for each of curveGammas
    std::string unexpectedCalls;              // the plug-in's calls into undefined slots, in words
};

// Renders through the plug-in where it is loaded, and measures the curves.
// False, with the message, when the run or the plug-in failed.
bool renderThroughPlugin(const RenderRequest &request, const RunSettings &settings,
                         RenderOutcome *outcome, RunResult *result, std::string *error);

}  // namespace testhost
