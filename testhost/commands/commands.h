// The commands of ostrel-host; each returns the process's exit status.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CLI { class App; }

namespace testhost {

int inspectCommand(const std::vector<std::string> &arguments);
int saveCommand(const std::vector<std::string> &arguments);
int loadCommand(const std::vector<std::string> &arguments);
int benchCommand(const std::vector<std::string> &arguments);
int accuracyCommand(const std::vector<std::string> &arguments);

// A command on CLI11: adds its subcommand to the program's command line, with
// its options bound to its own options record, and returns the function that
// runs it once the whole command line has parsed and been checked. A run
// returns the exit status: 0 success, 1 a file was refused or a check failed,
// 2 a usage error found only while running.
using CommandRun = std::function<int()>;
CommandRun addRenderCommand(CLI::App &program);

}  // namespace testhost
