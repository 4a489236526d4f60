// Which plug-in the suite drives, as a file and as the loader found it, in
// terms that need none of the test host's types: for the tests that talk to
// it through declarations of their own (tests/host_abi.h).
#pragma once

#include <string>

namespace testhost {

// OSTREL_PLUGIN names the file; by default the build's plug-in beside the test.
const std::string &pluginUnderTestPath();
// Where the loaded plug-in's exported module record, `_mod_descrip`, lies.
const void *pluginUnderTestRecord();

}  // namespace testhost
