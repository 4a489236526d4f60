// The commands of ostrel-host; each returns the process's exit status.
#pragma once

#include <string>
#include <vector>

namespace testhost {

int inspectCommand(const std::vector<std::string> &arguments);
int saveCommand(const std::vector<std::string> &arguments);
int loadCommand(const std::vector<std::string> &arguments);
int renderCommand(const std::vector<std::string> &arguments);
int benchCommand(const std::vector<std::string> &arguments);
int accuracyCommand(const std::vector<std::string> &arguments);

}  // namespace testhost
