// The commands of ostrel-host. Each adds its subcommand to the program's
// command line, with its options bound to its own options record, and returns
// the function that runs it once the whole command line has parsed and been
// checked. A run returns the exit status: 0 success, 1 a file was refused or a
// check failed, 2 a usage error found only while running (rare: usage errors
// are found by the parser).
#pragma once
#include <functional>

#include "testhost/runner/plugin_run.h"

namespace CLI {
class App;
}
namespace testhost {
using CommandRun = std::function<int()>;
CommandRun addInspectCommand(CLI::App &program);
CommandRun addSaveCommand(CLI::App &program);
CommandRun addLoadCommand(CLI::App &program);
CommandRun addRenderCommand(CLI::App &program);
CommandRun addBenchCommand(CLI::App &program);
CommandRun addAccuracyCommand(CLI::App &program);

// The plug-in's side of each command: what runs where the plug-in is loaded
// (testhost/runner/plugin_run.h), named as the command is.
Job inspectJob();
Job saveJob();
Job loadJob();
Job renderJob();
Job benchJob();
Job accuracyJob();
}  // namespace testhost
