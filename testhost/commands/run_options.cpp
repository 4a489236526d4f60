/*
 * Adds the shared run options to a command and prints what a finished run changed. addRunOptions
 * binds each option to a field of `settings`, which the parser fills later, so `settings` must
 * outlive the parse. printFindings is for afterwards, when the RunResult is filled.
 */
#include "testhost/commands/run_options.h"

#include <cstdio>

#include <CLI.hpp>

#include "testhost/commands/number_options.h"
#include "testhost/commands/report.h"
#include "testhost/files/visible_text.h"

namespace testhost {

void addRunOptions(CLI::App &command, RunSettings &settings) {
    command.add_flag(
        "--in-process", settings.inProcess,
        "Load the plug-in into ostrel-host's own process, for a debugger (gdb, winedbg): a crash "
        "or an exit of the plug-in then ends ostrel-host, and its output mixes with ostrel-host's");
    // The default in the help is taken from timeoutSeconds during this call, so a different
    // default must be set beforehand. The limit is 604800 seconds, for the help and the check
    // alike.
    command
        .add_option("--timeout", settings.timeoutSeconds,
                    "Seconds the plug-in's work may take before it is ended as hung, 1 to " +
                        std::to_string(MaxTimeoutSeconds))
        ->type_name("SECONDS")
        ->check(wholeNumber(1, MaxTimeoutSeconds))
        ->capture_default_str();
    command
        .add_option(
            "--symbols", settings.symbols,
            "The plug-in's unstripped twin (a file, or a folder with one of the plug-in's name), for "
            "the function and line of a crash (default: symbols/ beside the plug-in, then the "
            "plug-in itself)")
        ->type_name("PATH");
}

void printFindings(const RunResult &result, const char *prefix) {
    // Those that fail the command are in its message.
    for (const RunFinding &finding : result.findings) {
        // Either mark alone is enough to skip a finding.
        if (finding.inherited || finding.fatal) continue;
        std::fprintf(stderr, "%sthe plug-in changed %s\n", prefix,
                     visibleText(findingText(finding)).c_str());
    }
}

}  // namespace testhost
