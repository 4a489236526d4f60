// What the conformance suite ran on, for a report from a machine we have not
// seen: the operating system, the processor and the C runtime whose pow the
// plug-in calls (msvcrt.dll on Windows).
#pragma once

#include <string>

namespace testhost {

// Three lines, "system: ...", "processor: ..." and "runtime: ...", each ending
// in a newline. Asks the system itself (no command-line tool, nothing that
// needs installing), so that it works on every Windows and under Wine.
std::string describeSystem();

}  // namespace testhost
