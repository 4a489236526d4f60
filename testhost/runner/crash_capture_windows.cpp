// Windows: a vectored handler notes an exception as it is raised, the
// unhandled-exception filter ends the process with its code once nothing
// handles it, and the C runtime's SIGABRT handler notes an abort.
#include <windows.h>

#include <csignal>
#include <cstring>

#include "testhost/files/system_files.h"
#include "testhost/files/windows_paths.h"
#include "testhost/runner/crash_capture.h"

namespace testhost {
namespace {

RunStatus *runStatus = nullptr;
char pluginFileName[ModuleNameBytes] = {};

// Room the system keeps for the handler of a stack overflow.
constexpr ULONG StackGuarantee = 64 * 1024;
// What msvcrt's abort() exits with.
constexpr UINT AbortStatus = 3;

void copyName(char *to, const std::string &from) {
    size_t i = 0;
    for (; i < from.size() && i + 1 < ModuleNameBytes; ++i) to[i] = from[i];
    to[i] = '\0';
}

bool isFatal(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        case EXCEPTION_DATATYPE_MISALIGNMENT:
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
        case EXCEPTION_FLT_INVALID_OPERATION:
        case EXCEPTION_FLT_OVERFLOW:
        case EXCEPTION_FLT_STACK_CHECK:
        case EXCEPTION_FLT_UNDERFLOW:
        case EXCEPTION_ILLEGAL_INSTRUCTION:
        case EXCEPTION_IN_PAGE_ERROR:
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_INT_OVERFLOW:
        case EXCEPTION_PRIV_INSTRUCTION:
        case EXCEPTION_STACK_OVERFLOW:
        case 0xC0000409:  // STATUS_STACK_BUFFER_OVERRUN, the runtime's fast fail
            return true;
        default: return false;
    }
}

bool inPlugin(const CodePlace &place) { return std::strcmp(place.module, pluginFileName) == 0; }

#if !defined(_WIN64)
// Whether `address` lies in code just after a call: a relative call (E8 and
// four bytes) or an indirect one (FF with the /2 opcode, 2 to 7 bytes long).
bool followsACall(uintptr_t address) {
    if (address < 8) return false;
    MEMORY_BASIC_INFORMATION memory = {};
    if (VirtualQuery(reinterpret_cast<const void *>(address - 7), &memory, sizeof memory) == 0 ||
        memory.State != MEM_COMMIT ||
        (memory.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE)) == 0 ||
        reinterpret_cast<uintptr_t>(memory.BaseAddress) + memory.RegionSize < address) {
        return false;
    }
    const auto *code = reinterpret_cast<const unsigned char *>(address);
    if (code[-5] == 0xE8) return true;
    for (int length = 2; length <= 7; ++length) {
        if (code[-length] == 0xFF && ((code[-length + 1] >> 3) & 7) == 2) return true;
    }
    return false;
}
#endif

// The innermost frame in the plug-in, unwinding from `context` outwards
// with the unwind tables x86-64 code carries.
void findPluginFrame(const CONTEXT *context, CrashRecord *crash) {
#if defined(_WIN64)
    CONTEXT frame = *context;
    for (int depth = 0; depth < 64 && frame.Rip != 0; ++depth) {
        const uintptr_t call = static_cast<uintptr_t>(frame.Rip) - (depth > 0 ? 1 : 0);
        CodePlace place;
        describeCodePlace(call, &place);
        if (place.module[0] == '\0') return;
        if (depth > 0 && inPlugin(place)) {
            crash->pluginPlace = place;
            return;
        }
        DWORD64 imageBase = 0;
        PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(frame.Rip, &imageBase, nullptr);
        if (function == nullptr) {
            // A leaf: its return address is at the top of the stack.
            frame.Rip = *reinterpret_cast<const DWORD64 *>(frame.Rsp);
            frame.Rsp += 8;
        } else {
            void *handlerData = nullptr;
            DWORD64 establisher = 0;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, frame.Rip, function, &frame, &handlerData,
                             &establisher, nullptr);
        }
    }
#else
    // 32-bit code keeps no unwind tables and rarely a frame pointer: the
    // stack is read upwards from the fault for the first return address into
    // the plug-in, a word that points just past a call instruction.
    uintptr_t at = context->Esp;
    // The stack's used part: the committed pages from the stack pointer up.
    MEMORY_BASIC_INFORMATION stack = {};
    if (VirtualQuery(reinterpret_cast<const void *>(at), &stack, sizeof stack) == 0) return;
    const uintptr_t top = reinterpret_cast<uintptr_t>(stack.BaseAddress) + stack.RegionSize;
    for (int words = 0; at + 4 <= top && words < 16384; at += 4, ++words) {
        const uintptr_t value = *reinterpret_cast<const uint32_t *>(at);
        if (!followsACall(value)) continue;
        CodePlace place;
        describeCodePlace(value - 1, &place);
        if (inPlugin(place)) {
            crash->pluginPlace = place;
            return;
        }
    }
#endif
}

// Another thread's crash is being noted: that is the report, and this one
// waits for it (a moment at most: a handler that faults in turn never ends
// its note) before it ends the process too.
void waitForTheRecord(const CrashRecord &crash) {
    for (int waited = 0; waited < 1000 && crash.state.load() == 1; ++waited) Sleep(1);
}

void noteException(const EXCEPTION_POINTERS *exception, uint32_t state) {
    CrashRecord &crash = runStatus->crash;
    const EXCEPTION_RECORD &record = *exception->ExceptionRecord;
    if (!claimCrashRecord(crash, CrashKind::Exception, record.ExceptionCode, threadCallSlotIndex())) {
        waitForTheRecord(crash);
        return;
    }
    crash.stackOverflow = record.ExceptionCode == EXCEPTION_STACK_OVERFLOW;
    describeCodePlace(reinterpret_cast<uintptr_t>(record.ExceptionAddress), &crash.place);
    if (!crash.stackOverflow && !inPlugin(crash.place)) findPluginFrame(exception->ContextRecord, &crash);
    crash.state.store(state);
}

// A stack overflow leaves the handler only the room the guarantee keeps:
// the address is noted as it is, and the module named by ostrel-host from
// where the plug-in was loaded. The process ends here.
void noteStackOverflow(const EXCEPTION_RECORD &record) {
    CrashRecord &crash = runStatus->crash;
    if (claimCrashRecord(crash, CrashKind::Exception, record.ExceptionCode, threadCallSlotIndex())) {
        crash.stackOverflow = 1;
        crash.place.address = reinterpret_cast<uintptr_t>(record.ExceptionAddress);
        crash.place.module[0] = '\0';
        crash.state.store(2);
    }
    TerminateProcess(GetCurrentProcess(), record.ExceptionCode);
}

// First, before any handler of the plug-in's: noted as pending (3), since
// the plug-in may handle it.
LONG WINAPI onException(EXCEPTION_POINTERS *exception) {
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    if (code == EXCEPTION_STACK_OVERFLOW) noteStackOverflow(*exception->ExceptionRecord);
    if (!isFatal(code)) return EXCEPTION_CONTINUE_SEARCH;
    noteException(exception, 3);
    return EXCEPTION_CONTINUE_SEARCH;
}

// Nothing handled it: it is a crash. Ended with the code, as Windows would
// end it, without its report or a debugger.
LONG WINAPI onUnhandled(EXCEPTION_POINTERS *exception) {
    noteException(exception, 2);
    uint32_t pending = 3;
    runStatus->crash.state.compare_exchange_strong(pending, 2);
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Where this thread is (an abort or an exit: no fault gives the place),
// and the plug-in's frame nearest to it.
void recordThisPlace(CrashRecord *crash) {
    CONTEXT context = {};
    RtlCaptureContext(&context);
#if defined(_WIN64)
    describeCodePlace(static_cast<uintptr_t>(context.Rip), &crash->place);
#else
    describeCodePlace(static_cast<uintptr_t>(context.Eip), &crash->place);
#endif
    findPluginFrame(&context, crash);
}

void onAbort(int) {
    // The runtime puts back the default before it calls a handler: another
    // thread that aborts now is handled too.
    std::signal(SIGABRT, onAbort);
    CrashRecord &crash = runStatus->crash;
    if (claimCrashRecord(crash, CrashKind::Abort, SIGABRT, threadCallSlotIndex())) {
        recordThisPlace(&crash);
        crash.state.store(2);
    } else {
        waitForTheRecord(crash);
    }
    TerminateProcess(GetCurrentProcess(), AbortStatus);
}

}  // namespace

void noteExit() {
    CrashRecord &crash = runStatus->crash;
    if (!claimCrashRecord(crash, CrashKind::Exit, 0, threadCallSlotIndex())) return;
    recordThisPlace(&crash);
    crash.state.store(2);
}

void describeCodePlace(uintptr_t address, CodePlace *place) {
    place->address = address;
    place->offset = 0;
    place->module[0] = '\0';
    HMODULE module = nullptr;
    if (address == 0 || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                            reinterpret_cast<LPCWSTR>(address), &module)) {
        return;
    }
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0) return;
    place->offset = address - reinterpret_cast<uintptr_t>(module);
    copyName(place->module, finalName(utf8Of(path, length)));
}

void captureCrashes(RunStatus *status, const std::string &pluginName) {
    runStatus = status;
    copyName(pluginFileName, pluginName);
    prepareThreadForCrashes();
    AddVectoredExceptionHandler(1, onException);
    SetUnhandledExceptionFilter(onUnhandled);
    std::signal(SIGABRT, onAbort);
}

void prepareThreadForCrashes() {
    ULONG size = StackGuarantee;
    SetThreadStackGuarantee(&size);
}

void releaseThreadForCrashes() {}

}  // namespace testhost
