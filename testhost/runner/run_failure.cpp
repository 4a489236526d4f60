/*
 * Puts into one sentence why a run of the plug-in ended badly, from what its process left in the
 * RunStatus and from how the process ended. describeRunEnd tries the most telling evidence first:
 * the crash record, then the signal or exit status. describeTimeout covers a run that did not
 * finish. Both use runningCalls to say which call into the plug-in was under way, and for a crash
 * record the code places are given as module and offset, with function and line where symbols are
 * found.
 */
#include "testhost/runner/run_failure.h"

#include <cstdio>
#include <cstring>

#include "testhost/files/input_file.h"
#include "testhost/files/process.h"
#include "testhost/files/system_files.h"
#include "testhost/plugin/symbol_lookup.h"

namespace testhost {
namespace {

std::string hexText(unsigned long long value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", value);
    return text;
}

// Names the sample a call was working on. Pixels are counted row by row: at a width of 640, sample
// 1283 is pixel (3, 2). Without a width, or for a kind not listed, nothing is added.
std::string sampleWords(const RunStatus &status, uint32_t kind, int64_t sample) {
    switch (static_cast<SampleKind>(kind)) {
        case SampleKind::Pixel:
            if (status.pixelWidth > 0 && sample >= 0) {
                return " of pixel (" + std::to_string(sample % status.pixelWidth) + ", " +
                       std::to_string(sample / status.pixelWidth) + ")";
            }
            return "";
        case SampleKind::CurvePoint:
            return " of point " + std::to_string(sample) + " of the transfer curve";
        case SampleKind::CorpusSample:
            return " of sample " + std::to_string(sample) + " of the accuracy corpus";
        case SampleKind::BenchLoop: return " (a timed loop of samples)";
        case SampleKind::Inspection: return " of the one sample inspect evaluates";
        case SampleKind::None: break;
    }
    return "";
}

// Tells what one slot was doing: the call it is in with its sample, or else the last call it made.
// The acquire load comes first so that the sample fields are not read ahead of the call they
// belong to.
std::string slotWords(const RunStatus &status, int index) {
    const CallSlot &slot = status.slots[index];
    const auto call = static_cast<PluginCall>(slot.call.load(std::memory_order_acquire));
    if (call == PluginCall::None) {
        const auto last = static_cast<PluginCall>(slot.lastCall.load());
        return last == PluginCall::None
                   ? "before any call into the plug-in"
                   : std::string("between calls (the last: ") + pluginCallName(last) + ")";
    }
    return std::string("in ") + pluginCallName(call) +
           sampleWords(status, slot.sampleKind.load(), slot.sample.load());
}

// The crash record, when it tells of this end.
bool crashTells(const CrashRecord &crash, const ChildEnd &end) {
    // Loaded once, so that both tests judge the same state. State 2 is enough alone; state 3 needs
    // the exit code to agree. A noted 0xC0000005 followed by exit status 1 is therefore not
    // reported as the crash. The test for zero keeps an empty code from matching an ordinary exit
    // with status 0.
    const uint32_t state = crash.state.load();
    if (state == 2) return true;
    // Noted as it was raised; the process then ended with its code.
    return state == 3 && !end.signalled && static_cast<uint32_t>(end.code) == crash.code &&
           crash.code != 0;
}

// The file with the plug-in's symbols: the one named, one of the plug-in's
// name in the folder named, symbols/ beside the plug-in, or the plug-in.
std::vector<std::string> symbolCandidates(const FailureContext &context) {
    const std::string name = finalName(context.pluginPath);
    if (!context.symbols.empty()) {
        FileStatus status;
        bool missing = false;
        std::string reason;
        // A path that is no folder, or whose status cannot be had, is taken as the symbol file
        // itself.
        if (statusOf(context.symbols, &status, &missing, &reason) && status.kind == FileKind::Directory)
            return {context.symbols + "/" + name};
        return {context.symbols};
    }
    // The separate file comes first; the plug-in itself is the fallback, for when it carries its
    // own symbols.
    return {besidePath(context.pluginPath, "symbols/" + name), context.pluginPath};
}

// "; evaluateNode at ./node/node_handler.cpp:96", from the first candidate
// that has symbols for the place.
std::string sourceWords(const CodePlace &place, const FailureContext &context) {
    // Symbols are looked up for the plug-in's own code alone. The place holds a module's file name
    // without its folder, so the plug-in's path is cut down to that too.
    if (place.module[0] == '\0' || finalName(context.pluginPath) != place.module) return "";
    for (const std::string &candidate : symbolCandidates(context)) {
        FileBytes bytes;
        std::string ignored;
        // A candidate that cannot be read, or has nothing for the offset, just gives way to the
        // next one. Symbols are an extra, and their absence must not hide the crash message.
        if (!readInputFile(candidate, size_t{1} << 30, &bytes, &ignored)) continue;
        SourcePlace source;
        if (!lookUpSource(bytes, place.offset, &source)) continue;
        std::string words = "; " + (source.function.empty() ? std::string("?") : source.function);
        // Without a line number the function is given alone.
        if (source.line > 0) words += " at " + source.file + ":" + std::to_string(source.line);
        return words + " (symbols: " + candidate + ")";
    }
    return "";
}

// A place its handler could not name (it had no room to): in the plug-in,
// when it lies where the plug-in was loaded.
CodePlace namedPlace(const RunStatus &status, const CodePlace &place, const std::string &pluginPath) {
    // Works on a copy, leaving the record as the process wrote it. The range includes its begin
    // and excludes its end: with a begin of 0x10000, address 0x10120 becomes offset 0x120 in the
    // plug-in.
    CodePlace named = place;
    if (named.module[0] == '\0' && place.address >= status.pluginBegin &&
        place.address < status.pluginEnd) {
        const std::string name = finalName(pluginPath);
        std::snprintf(named.module, sizeof named.module, "%s", name.c_str());
        named.offset = place.address - status.pluginBegin;
    }
    return named;
}

}  // namespace

// A valid slot is described alone. Any other number, by custom -1, asks for whatever is running:
// the first slot in a call in full, the rest as a count. With slots 0, 2 and 5 in calls, slot 0 is
// described, followed by "and 2 other threads in a call".
std::string runningCalls(const RunStatus &status, int slot) {
    if (slot >= 0 && slot < RunCallSlots) return slotWords(status, slot);
    int first = -1;
    int others = 0;
    for (int i = 0; i < RunCallSlots; ++i) {
        // A slot counts only when it is both claimed and in a call.
        if (status.slots[i].claimed.load() == 0 || status.slots[i].call.load() == 0) continue;
        if (first < 0) {
            first = i;
        } else {
            ++others;
        }
    }
    // With nothing running, slot 0 still tells of its last call, or that none was made.
    if (first < 0) return slotWords(status, 0);
    std::string words = slotWords(status, first);
    if (others > 0)
        words += ", and " + std::to_string(others) + " other thread" + (others > 1 ? "s" : "") +
                 " in a call";
    return words;
}

// "exception 0xC0000005 (access violation)": the code as Windows writes it,
// with its meaning where it is a known one.
std::string exceptionWords(uint32_t code) {
    char text[64];
    std::snprintf(text, sizeof text, "exception 0x%08X", code);
    const WindowsStatus *known = findWindowsStatus(code);
    return known != nullptr ? std::string(text) + " (" + known->words + ")" : std::string(text);
}

// The offset from the module's start is used where the module is known, as it stays the same
// wherever the module is loaded. A bare address is the last resort.
std::string codePlaceText(const CodePlace &place) {
    if (place.module[0] == '\0')
        return hexText(place.address) + " (in no module: code unloaded or a wild jump)";
    return std::string(place.module) + "+" + hexText(place.offset);
}

// The order of the tests matters: the crash record names the thread and place, while an exit
// status tells far less, so the record is used wherever crashTells accepts it. Ended threads and
// exit calls come before the general crash, which would otherwise word them as signals.
std::string describeRunEnd(const RunStatus &status, const ChildEnd &end, bool done,
                           const FailureContext &context) {
    const CrashRecord &crash = status.crash;
    if (crashTells(crash, end) && static_cast<CrashKind>(crash.kind) == CrashKind::ThreadEnded) {
        return "the thread " + runningCalls(status, crash.slot) + " ended in the middle of the call (" +
               threadEndWords() + ")";
    }
    if (crashTells(crash, end) && static_cast<CrashKind>(crash.kind) == CrashKind::Exit) {
        // A negative slot stands for a thread that has none; slot 0 is then described to show what
        // the run was doing meanwhile.
        const std::string where = crash.slot >= 0 ? runningCalls(status, crash.slot)
                                                  : "in a thread of its own, " + runningCalls(status, 0);
        std::string words = "the plug-in ended its process (it called exit) " + where;
        if (crash.pluginPlace.module[0] != '\0')
            words += ", from " + codePlaceText(crash.pluginPlace) +
                     sourceWords(crash.pluginPlace, context);
        return words;
    }
    if (crashTells(crash, end)) {
        const auto kind = static_cast<CrashKind>(crash.kind);
        std::string what;
        if (kind == CrashKind::Exception) {
            // The code is an exception code for this kind and a signal number for the others.
            what = exceptionWords(crash.code);
        } else {
            what = signalWords(static_cast<int>(crash.code));
        }
        // 0xC00000FD is already Windows' own code for a stack overflow, so the words would say it
        // twice.
        if (crash.stackOverflow && crash.code != 0xC00000FD) what += ", the stack used up";
        const std::string verb = kind == CrashKind::Abort ? "aborted" : "crashed";
        const std::string where = crash.slot >= 0 ? runningCalls(status, crash.slot)
                                                  : "in a thread of its own, " + runningCalls(status, 0);
        const CodePlace place = namedPlace(status, crash.place, context.pluginPath);
        std::string words = "the plug-in " + verb + " " + where + ": " + what + " at " +
                            codePlaceText(place);
        // The fault may lie in another module, such as the C library, that the plug-in called. The
        // plug-in's calling place is then the one given a source line; otherwise the faulting
        // place is, if it is in the plug-in.
        if (crash.pluginPlace.module[0] != '\0') {
            words += ", called from " + codePlaceText(crash.pluginPlace) +
                     sourceWords(crash.pluginPlace, context);
        } else {
            words += sourceWords(place, context);
        }
        return words;
    }
    // From here on no crash record explains the end. SIGKILL, for one, cannot be caught, so no
    // handler could have noted it.
    if (end.signalled)
        return "the plug-in's process was ended by " + signalWords(end.code) + " " +
               runningCalls(status, -1);
    if (isExceptionStatus(end.code)) {
        return "the plug-in crashed " + runningCalls(status, -1) + ": " +
               exceptionWords(static_cast<uint32_t>(end.code));
    }
    // Once the work is done, such a status is reported below as a plain exit status instead.
    if (!done && isAbortStatus(end.code)) {
        return "the plug-in aborted " + runningCalls(status, -1) + ": exit status " +
               std::to_string(end.code) + ", as abort() ends a process";
    }
    // The work is over, so slot 0 is described directly rather than searching for a call in
    // progress.
    if (done) {
        return "the plug-in's process ended with exit status " + std::to_string(end.code) +
               " once the work was done, " + runningCalls(status, 0);
    }
    // What remains is a process that left before its work was done, with an ordinary exit status
    // and no record of how.
    return "the plug-in ended its process (exit status " + std::to_string(end.code) + ") " +
           runningCalls(status, -1);
}

// Searches all slots, since the thread that hangs may be any of them. If none is in a call, the
// words tell of slot 0's last one.
std::string describeTimeout(const RunStatus &status, const FailureContext &context) {
    return "the plug-in did not finish within " + std::to_string(context.timeoutSeconds) +
           " s (--timeout); it was still " + runningCalls(status, -1);
}

}  // namespace testhost
