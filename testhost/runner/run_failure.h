// How ostrel-host words a run that did not complete, from what the runner's
// RunStatus holds once its process is gone: the call each thread was making
// ("evaluate of pixel (3, 0)"), and, for a crash, the signal or exception,
// the place as module and offset, and with the plug-in's symbols the function
// and source line.
#pragma once

#include <string>

#include "testhost/runner/run_status.h"
#include "testhost/runner/system_process.h"

namespace testhost {

// What the threads were doing: the call of `slot`, or with -1 those of every
// thread in a call ("evaluate of pixel (3, 0), and 15 other threads in a
// call"); "no call (the last: unload of the plug-in file)" when none was.
std::string runningCalls(const RunStatus &status, int slot);

// "exception 0xC0000005 (access violation)".
std::string exceptionWords(uint32_t code);

// "mirp5_ostrel_64.p+0x13d0", or "0x7f12... (in no module)".
std::string codePlaceText(const CodePlace &place);

struct FailureContext {
    std::string pluginPath;
    std::string symbols;  // RunSettings::symbols
    long timeoutSeconds = 0;
};

// Why a run whose process ended as `end` did not complete; `done`: the job
// had sent its last record. The crash record counts when it was written, or
// (Windows) noted and the process ended with its code.
std::string describeRunEnd(const RunStatus &status, const ChildEnd &end, bool done,
                           const FailureContext &context);
std::string describeTimeout(const RunStatus &status, const FailureContext &context);

}  // namespace testhost
