// Windows: the C runtime's signal handlers, the console handlers the
// plug-in adds (seen through its import of SetConsoleCtrlHandler: Windows
// lists them nowhere), the current folder, the umask, and the threads that
// the plug-in may have started (the loader's own worker threads, which begin
// in ntdll.dll, are not).
#include <windows.h>
// After windows.h, which they need.
#include <tlhelp32.h>

#include <io.h>
#include <atomic>
#include <csignal>

#include "testhost/files/system_files.h"
#include "testhost/files/windows_paths.h"
#include "testhost/plugin/import_hook.h"
#include "testhost/runner/process_state.h"

namespace testhost {
namespace {

using HandlerSetter = BOOL(WINAPI *)(PHANDLER_ROUTINE, BOOL);
HandlerSetter setHandlerBefore = nullptr;
std::atomic<int> handlersAdded{0};

BOOL WINAPI watchedSetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    const BOOL done = setHandlerBefore != nullptr ? setHandlerBefore(handler, add) : FALSE;
    if (done) handlersAdded += add ? 1 : -1;
    return done;
}

struct WatchedSignal {
    int number;
    const char *name;
};
constexpr WatchedSignal WatchedSignals[] = {
    {SIGINT, "SIGINT"},   {SIGILL, "SIGILL"},     {SIGFPE, "SIGFPE"},  {SIGSEGV, "SIGSEGV"},
    {SIGTERM, "SIGTERM"}, {SIGBREAK, "SIGBREAK"}, {SIGABRT, "SIGABRT"}};

std::string handlerWords(void (*handler)(int)) {
    if (handler == SIG_DFL) return "default";
    if (handler == SIG_IGN) return "ignored";
    return handlerAtWords(reinterpret_cast<uintptr_t>(handler));
}

using QueryThread = LONG(WINAPI *)(HANDLE, int, void *, ULONG, ULONG *);

// Where the thread began, as Windows keeps it for a debugger.
uintptr_t threadStart(DWORD id) {
    static const auto query = reinterpret_cast<QueryThread>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, id);
    uintptr_t start = 0;
    if (thread != nullptr && query != nullptr) {
        constexpr int ThreadQuerySetWin32StartAddress = 9;
        query(thread, ThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr);
    }
    if (thread != nullptr) CloseHandle(thread);
    return start;
}

}  // namespace

void captureSystemState(ProcessState *state) {
    for (const WatchedSignal &watched : WatchedSignals) {
        // Read by setting and setting back: the runtime has no other way.
        void (*handler)(int) = std::signal(watched.number, SIG_DFL);
        if (handler == SIG_ERR) continue;
        std::signal(watched.number, handler);
        state->signalHandlers.emplace_back(watched.name, handlerWords(handler));
    }
    state->consoleHandlers = handlersAdded.load();
    wchar_t folder[32768];
    const DWORD length = GetCurrentDirectoryW(32768, folder);
    state->folder = length > 0 && length < 32768 ? utf8Of(folder, length) : "(unknown)";
    const int mask = _umask(0);
    _umask(mask);
    state->fileMask = static_cast<unsigned>(mask);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        HMODULE owner = nullptr;
        const uintptr_t start = threadStart(entry.th32ThreadID);
        if (start != 0 &&
            GetModuleHandleExW(
                GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                reinterpret_cast<LPCWSTR>(start), &owner) &&
            owner == ntdll) {
            continue;
        }
        state->threads.push_back(entry.th32ThreadID);
    }
    CloseHandle(snapshot);
}

void watchPluginHandlers(const PluginLibrary &plugin) {
    void *before = nullptr;
    std::string ignored;
    if (replaceImport(plugin, "SetConsoleCtrlHandler",
                      reinterpret_cast<void *>(watchedSetConsoleCtrlHandler), &before, &ignored)) {
        setHandlerBefore = reinterpret_cast<HandlerSetter>(before);
    }
}

}  // namespace testhost
