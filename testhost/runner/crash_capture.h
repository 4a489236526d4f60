// The plug-in's process notes how it crashes before it ends, in the RunStatus
// ostrel-host reads afterwards: the signal (Linux) or the exception code
// (Windows), where it happened as module and offset, the innermost frame in
// the plug-in when the fault lies elsewhere (in the C library that aborted,
// say), whether it was the stack running out, and which thread's call slot
// was running. Then the crash takes its course: the handler that was there
// before (a sanitizer's, which prints its report) or the system's, so that
// ostrel-host sees the process end as it would have.
#pragma once

#include <cstdint>
#include <string>

#include "testhost/runner/run_status.h"

namespace testhost {

// Installs the handlers, for the whole process; `pluginName` is the final
// name of the plug-in file, whose frames are looked for.
void captureCrashes(RunStatus *status, const std::string &pluginName);

// A call of exit() while the job runs: noted as the end the plug-in chose,
// with the innermost frame in the plug-in. Called by an exit handler.
void noteExit();

// For every thread that calls the plug-in, while it does: room for the
// handler to run in when the thread's own stack is used up (an alternate
// signal stack; on Windows, a stack guarantee). The call slots' hooks.
void prepareThreadForCrashes();
void releaseThreadForCrashes();

// The module that holds `address`, and the offset into it; no module when
// none does (code unloaded, a wild jump).
void describeCodePlace(uintptr_t address, CodePlace *place);

}  // namespace testhost
