// Rebinds a function that a loaded plug-in imports from the C library, the
// way a test host can: in the plug-in's import address table on Windows, in
// its global offset table on ELF systems. Only that plug-in's calls are
// affected. Used to make the plug-in's allocations fail.
#pragma once

#include <string>

#include "testhost/plugin/plugin_library.h"

namespace testhost {

// Points the plug-in's import of `function` at `replacement`; `original`
// receives what was bound before. False, with a reason, when the plug-in does
// not import `function`.
bool replaceImport(const PluginLibrary &plugin, const char *function, void *replacement, void **original,
                   std::string *error);

}  // namespace testhost
