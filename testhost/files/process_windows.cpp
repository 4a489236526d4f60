#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>

#include <atomic>

#include "testhost/files/process.h"
#include "testhost/files/windows_paths.h"

namespace testhost {

std::vector<std::string> programArguments(int, char **) {
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; wide != nullptr && i < count; ++i)
        arguments.push_back(utf8Of(wide[i], wcslen(wide[i])));
    LocalFree(wide);
    return arguments;
}

bool environmentValue(const char *name, std::string *value) {
    const std::wstring wideName = wideOf(name);
    // The size asked for includes the terminating null; the size copied does not.
    std::wstring text(64, L'\0');
    for (;;) {
        SetLastError(0);
        const DWORD size = GetEnvironmentVariableW(wideName.c_str(), text.data(),
                                                   static_cast<DWORD>(text.size()));
        if (size == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
        if (size < text.size()) {
            *value = utf8Of(text.data(), size);
            return true;
        }
        text.assign(size, L'\0');
    }
}

namespace {

CrashNote crashNote = nullptr;
// The thread that reports the crash, 0 until one crashes.
std::atomic<DWORD> reportingThread{0};

// The report is put together here rather than on the crashed thread's
// stack, which a stack overflow has all but used up; only the reporting
// thread writes it.
constexpr size_t LineCapacity = 2048;
char line[LineCapacity];
size_t lineLength = 0;
wchar_t moduleName[MAX_PATH];
char moduleNameUtf8[3 * MAX_PATH];

void append(const char *text) {
    while (*text != '\0' && lineLength < LineCapacity - 1) line[lineLength++] = *text++;
}

// A status in capitals, as Windows writes them (0xC0000005); an offset in
// small letters, as Windows' event log and debuggers write it (0x13d0).
void appendHex(uint64_t value, int minimumDigits, bool capitals) {
    char digits[17];
    int count = 0;
    do {
        digits[count++] = (capitals ? "0123456789ABCDEF" : "0123456789abcdef")[value & 0xF];
        value >>= 4;
    } while (value != 0 || count < minimumDigits);
    append("0x");
    char text[2] = {0, 0};
    while (count > 0) {
        text[0] = digits[--count];
        append(text);
    }
}

// The final name of the module's file, without ".exe" for a program, as
// UTF-8: "ostrel-host", "mirp5_ostrel_64.p". Empty when it cannot be told.
const char *moduleFileName(HMODULE module) {
    const DWORD length = GetModuleFileNameW(module, moduleName, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return "";
    DWORD start = length;
    while (start > 0 && moduleName[start - 1] != L'\\' && moduleName[start - 1] != L'/') --start;
    DWORD end = length;
    if (end - start > 4 && CompareStringOrdinal(moduleName + end - 4, 4, L".exe", 4, TRUE) == CSTR_EQUAL)
        end -= 4;
    const int size = WideCharToMultiByte(CP_UTF8, 0, moduleName + start, static_cast<int>(end - start),
                                         moduleNameUtf8, sizeof moduleNameUtf8 - 1, nullptr, nullptr);
    moduleNameUtf8[size > 0 ? size : 0] = '\0';
    return moduleNameUtf8;
}

// "PROGRAM: crashed in NOTE: WORDS (0xC0000005) at MODULE+0xOFFSET", the
// place as a crash report gives it, which tools/crash-address.sh reads.
void reportCrash(const EXCEPTION_RECORD *record, const char *note) {
    lineLength = 0;
    append(moduleFileName(nullptr));
    append(": crashed");
    if (note != nullptr && *note != '\0') {
        append(" in ");
        append(note);
    }
    append(": ");
    const WindowsStatus *known = findWindowsStatus(record->ExceptionCode);
    append(known != nullptr ? known->words : "exception");
    append(" (");
    appendHex(record->ExceptionCode, 8, true);
    append(") at ");
    const auto address = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
    HMODULE module = nullptr;
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(record->ExceptionAddress), &module)) {
        append(moduleFileName(module));
        append("+");
        appendHex(address - reinterpret_cast<uintptr_t>(module), 1, false);
    } else {
        appendHex(address, 1, false);
        append(", in no module");
    }
    append("\n");
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(lineLength), &written, nullptr);
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS *pointers) {
    const DWORD code = pointers->ExceptionRecord->ExceptionCode;
    const DWORD thread = GetCurrentThreadId();
    DWORD none = 0;
    if (!reportingThread.compare_exchange_strong(none, thread)) {
        // A crash while the report is made ends the process at once; a
        // crash of another thread meanwhile waits for the end, so that no
        // two end the process (the loader's own clean-up then fails).
        if (none == thread) TerminateProcess(GetCurrentProcess(), code);
        Sleep(INFINITE);
    }
    const char *note = crashNote != nullptr ? crashNote() : nullptr;
    reportCrash(pointers->ExceptionRecord, note);
    // Not ExitProcess: the threads it kills may hold the runtime's locks
    // that its own clean-up would wait for.
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void endCrashesWithTheirStatus(CrashNote note) {
    crashNote = note;
    SetUnhandledExceptionFilter(onUnhandledException);
}

}  // namespace testhost
