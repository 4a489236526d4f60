// The options of every command that runs plug-in code, and the one way those
// commands report a run that did not complete. The plug-in runs in a process
// of its own (testhost/runner/) unless --in-process keeps it in ostrel-host's,
// for a debugger; --timeout bounds the run; --symbols names the plug-in's
// unstripped twin, for a crash's function and line.
#pragma once

#include <string>

#include "testhost/runner/plugin_run.h"

namespace CLI {
class App;
}

namespace testhost {

inline constexpr long MaxTimeoutSeconds = 7 * 24 * 3600;

void addRunOptions(CLI::App &command, RunSettings &settings);

// The findings of a run as lines on standard error, one a finding, each
// after `prefix` ("ostrel-host render: "): for the commands whose report has
// no place for them (render's text, save, load). Those that fail the command
// (inheritedChanges) are left to its message.
void printFindings(const RunResult &result, const char *prefix);

}  // namespace testhost
