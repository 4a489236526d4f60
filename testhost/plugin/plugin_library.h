// Loads a plug-in file the way the host does and checks what the host reads
// before it calls anything: the exported record, its sync word, the server
// table and the tag lists. Every pointer read from the file is checked against
// the loaded image first, so a malformed file yields a message, not a crash.
#pragma once

#include <string>
#include <vector>

#include "host/host_api.h"
#include "testhost/files/input_file.h"

namespace testhost {

inline constexpr uint32_t ExpectedSyncWord = 0x04121994;

struct PluginServer {
    const ServerEntry *entry;
    std::vector<const ServerTag *> tags;  // before the terminating tag
};

struct PluginLibrary {
    void *handle = nullptr;
    const ModuleRecord *record = nullptr;
    std::vector<PluginServer> servers;  // before the terminating row
    uintptr_t imageBegin = 0;           // the lowest address of the loaded image
    uintptr_t imageEnd = 0;             // past its highest
};

// Loads `path` and fills `plugin`. On failure returns false with a one-line
// reason in `error`; a library that did load is unloaded again.
bool openPlugin(const std::string &path, PluginLibrary *plugin, std::string *error);
// The same for a file read already: the loader is handed exactly that file.
bool openPlugin(const InputFile &file, PluginLibrary *plugin, std::string *error);
void closePlugin(PluginLibrary *plugin);

// The row of `className`, or null.
const ServerEntry *findServer(const PluginLibrary &plugin, const char *className);

// Where the test host finds plug-ins by default: beside its own executable.
std::string pathBesideExecutable(const std::string &fileName);

}  // namespace testhost
