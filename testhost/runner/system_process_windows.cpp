// Windows: shared memory from a paging-file mapping, the plug-in's process
// from CreateProcessW with inherited handles, in a job that ends it with
// ostrel-host.
#include <windows.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "testhost/files/system_files.h"
#include "testhost/files/windows_paths.h"
#include "testhost/runner/run_area.h"
#include "testhost/runner/system_process.h"

namespace testhost {
namespace {

std::string windowsReason(DWORD code) { return "Windows error " + std::to_string(code); }

// Handles made with these attributes pass to a child that CreateProcessW starts with handle
// inheritance on; the null security descriptor leaves the default access.
SECURITY_ATTRIBUTES inheritable() {
    SECURITY_ATTRIBUTES attributes = {};
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = TRUE;
    return attributes;
}

// Null and INVALID_HANDLE_VALUE both count as nothing to close, since CreateFileW fails with the
// second and the other calls with null. The reset to null makes a second call harmless and marks a
// stream as ended for read().
void closeHandle(HANDLE *handle) {
    if (*handle != nullptr && *handle != INVALID_HANDLE_VALUE) CloseHandle(*handle);
    *handle = nullptr;
}

// One argument as CommandLineToArgvW and the C runtime read it back.
std::wstring quoted(const std::wstring &argument) {
    // Backslashes alone need no quoting, as they are literal unless a quote follows. An empty
    // argument does need it: without its two quotes it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // What a run of backslashes means depends on the character after it, so the run is written
        // only here. Before a quote, n become 2n + 1: one backslash and a quote go out as three
        // backslashes and the quote. Before anything else they stay n.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

// Signed decimal, the form handleOfText reads back in the runner. An inherited handle has the same
// value in the child, so the number is all it needs.
std::wstring handleNumber(HANDLE handle) {
    return std::to_wstring(static_cast<long long>(reinterpret_cast<intptr_t>(handle)));
}

// Under Wine, a file in /dev/shm, for the memory's pages: Wine backs memory
// of the paging file by a file in its server's folder under /tmp, often on a
// disk, where each page first written costs tens of microseconds (a render
// of the largest image writes a hundred thousand). The file goes when the
// last handle of the mapping does, however the processes end. Elsewhere, or
// where there is no /dev/shm, INVALID_HANDLE_VALUE: the paging file.
HANDLE memoryFile(size_t size) {
    using DosName = wchar_t *(CDECL *)(const char *);
    // Only Wine's kernel32 exports this function; on Windows itself the lookup gives null and the
    // paging file is used.
    const auto dosName = reinterpret_cast<DosName>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (dosName == nullptr) return INVALID_HANDLE_VALUE;
    wchar_t *folder = dosName("/dev/shm");
    if (folder == nullptr) return INVALID_HANDLE_VALUE;
    // The process id keeps hosts running side by side apart, the counter the areas of one host.
    // Should the name exist all the same, CREATE_NEW fails and the paging file serves.
    static LONG files = 0;
    const std::wstring path = std::wstring(folder) + L"\\ostrel-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(InterlockedIncrement(&files)) + L".map";
    // The function allocates its result on the process heap and leaves it to the caller to free;
    // `path` holds a copy by now.
    HeapFree(GetProcessHeap(), 0, folder);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    // The file gets its full length before it is mapped. Where that fails, closing the handle also
    // deletes the file.
    if (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

}  // namespace

// On success the caller owns both the view and the mapping handle, and gives them back through
// unmapSharedMemory. On failure neither output is set and nothing stays open.
bool makeSharedMemory(size_t size, void **memory, intptr_t *handle, std::string *error) {
    SECURITY_ATTRIBUTES attributes = inheritable();
    const auto wide = static_cast<unsigned long long>(size);
    HANDLE file = memoryFile(size);
    // The size goes in as two 32-bit halves: 5 GiB, 0x140000000, is 1 and 0x40000000.
    HANDLE mapping = CreateFileMappingW(file, &attributes, PAGE_READWRITE, static_cast<DWORD>(wide >> 32),
                                        static_cast<DWORD>(wide), nullptr);
    // The mapping keeps the file open by itself, so this handle is not needed any more, whether or
    // not the mapping was made.
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (mapping == nullptr) {
        *error = "cannot make shared memory of " + std::to_string(size) +
                 " bytes: " + windowsReason(GetLastError());
        return false;
    }
    void *view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
    if (view == nullptr) {
        *error = "cannot map shared memory of " + std::to_string(size) +
                 " bytes: " + windowsReason(GetLastError());
        CloseHandle(mapping);
        return false;
    }
    *memory = view;
    *handle = reinterpret_cast<intptr_t>(mapping);
    return true;
}

bool mapSharedMemory(intptr_t handle, size_t size, void **memory, std::string *error) {
    void *view = MapViewOfFile(reinterpret_cast<HANDLE>(handle), FILE_MAP_ALL_ACCESS, 0, 0, size);
    if (view == nullptr) {
        *error = "cannot map the shared memory: " + windowsReason(GetLastError());
        return false;
    }
    *memory = view;
    return true;
}

// A handle of -1 means there is none to close, only the view to unmap.
void unmapSharedMemory(void *memory, size_t, intptr_t handle) {
    UnmapViewOfFile(memory);
    if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

struct ChildProcess::Handles {
    HANDLE process = nullptr;
    // Null where the process could not be put in a job. The handle is not inheritable, so
    // ostrel-host's end closes it, and that ends the process.
    HANDLE job = nullptr;
    HANDLE records = nullptr;  // the read ends, null once ended
    HANDLE output = nullptr;
    // Set once by ended(), together with `end`, and never taken back.
    bool ended = false;
    ChildEnd end;
};

ChildProcess::ChildProcess() : handles_(new Handles) {}

ChildProcess::~ChildProcess() {
    if (handles_->process != nullptr && !handles_->ended) {
        // Termination is only requested by kill(), so the wait below makes sure the process is
        // gone before its handles are closed.
        kill();
        WaitForSingleObject(handles_->process, INFINITE);
    }
    for (HANDLE *handle : {&handles_->process, &handles_->job, &handles_->records, &handles_->output})
        closeHandle(handle);
    delete handles_;
}

// Makes the pipes and the inheritable handles, starts the process suspended, puts it in its job
// and only then lets it run. After the caller's arguments come four of its own: the records pipe,
// the shared memory, its size and a handle to ostrel-host. The members of handles_ are set only
// once the process exists.
bool ChildProcess::start(const std::vector<std::string> &arguments, const RunArea &area,
                         std::string *error) {
    SECURITY_ATTRIBUTES attributes = inheritable();
    HANDLE records[2] = {nullptr, nullptr};
    HANDLE output[2] = {nullptr, nullptr};
    if (!CreatePipe(&records[0], &records[1], &attributes, 1 << 16) ||
        !CreatePipe(&output[0], &output[1], &attributes, 1 << 16)) {
        *error = "cannot make a pipe: " + windowsReason(GetLastError());
        // The first pipe may exist when the second fails; ends never made are null and skipped.
        for (HANDLE *end : {&records[0], &records[1], &output[0], &output[1]}) closeHandle(end);
        return false;
    }
    // ostrel-host's own ends stay its own.
    SetHandleInformation(records[0], HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output[0], HANDLE_FLAG_INHERIT, 0);
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                 OPEN_EXISTING, 0, nullptr);
    // The runner finds its parent by its id, and waits on it through a
    // handle of its own.
    HANDLE self = nullptr;
    // GetCurrentProcess gives a pseudo handle that would mean the runner itself once used there,
    // so a real, inheritable one is made, with no right but to wait on it.
    DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, SYNCHRONIZE,
                    TRUE, 0);

    wchar_t program[32768] = {};
    GetModuleFileNameW(nullptr, program, 32767);
    std::wstring commandLine = quoted(program);
    for (const std::string &argument : arguments) commandLine += L" " + quoted(wideOf(argument));
    commandLine += L" " + handleNumber(records[1]) + L" " +
                   handleNumber(reinterpret_cast<HANDLE>(area.handle())) + L" " +
                   wideOf(area.sizeText()) + L" " + handleNumber(self);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = output[1];
    startup.hStdError = output[1];
    PROCESS_INFORMATION information = {};
    // No console of its own nor ours: no Ctrl-C or Ctrl-Break reaches it,
    // they are ostrel-host's to handle. Suspended until it is in the job.
    const BOOL started = CreateProcessW(program, commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                                        nullptr, nullptr, &startup, &information);
    // Kept before the handles are closed, as those calls may change the last error.
    const DWORD startError = GetLastError();
    // The write ends must go here: while ostrel-host held a copy, the pipes would never break and
    // read() would never report the end of a stream.
    for (HANDLE *handle : {&records[1], &output[1], &nothing, &self}) closeHandle(handle);
    if (!started) {
        *error = "cannot start the plug-in's process: " + windowsReason(startError);
        closeHandle(&records[0]);
        closeHandle(&output[0]);
        return false;
    }
    handles_->job = CreateJobObjectW(nullptr, nullptr);
    if (handles_->job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                                  JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
        // A run without a job still goes on; kill() then reaches the process alone, not what it
        // started.
        if (!SetInformationJobObject(handles_->job, JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits) ||
            !AssignProcessToJobObject(handles_->job, information.hProcess)) {
            closeHandle(&handles_->job);
        }
    }
    // Resumed only now, so that whatever the plug-in starts is born into the job as well.
    ResumeThread(information.hThread);
    CloseHandle(information.hThread);
    handles_->process = information.hProcess;
    handles_->records = records[0];
    handles_->output = output[0];
    return true;
}

long ChildProcess::read(ChildStream stream, void *buffer, size_t size) {
    HANDLE &pipe = stream == ChildStream::Records ? handles_->records : handles_->output;
    if (pipe == nullptr) return -1;
    DWORD available = 0;
    // Peeking does not block, and it still succeeds while bytes are left from a writer that has
    // gone, so the last output is read before the stream ends.
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
        closeHandle(&pipe);
        return -1;
    }
    if (available == 0) return 0;
    DWORD count = 0;
    // Never more than is there, so ReadFile returns at once: with 100 bytes waiting and room for
    // 64, 64 come now and 36 with the next call.
    const DWORD wanted = available < size ? available : static_cast<DWORD>(size);
    if (!ReadFile(pipe, buffer, wanted, &count, nullptr) || count == 0) {
        closeHandle(&pipe);
        return -1;
    }
    return static_cast<long>(count);
}

void ChildProcess::waitForActivity(int milliseconds) {
    // Anonymous pipes cannot be waited on: they are looked at often.
    const int step = milliseconds < 2 ? milliseconds : 2;
    // Each round looks at both pipes, then waits up to `step` on the process. For 10 ms that is
    // six rounds of 2 ms, so the wait can run slightly over; for 0 it is a single look.
    for (int waited = 0; waited <= milliseconds; waited += step > 0 ? step : 1) {
        for (HANDLE pipe : {handles_->records, handles_->output}) {
            DWORD available = 0;
            // A broken pipe counts as activity too: the caller's next read() closes it, and from
            // then on it is passed over here.
            if (pipe != nullptr &&
                (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available > 0))
                return;
        }
        if (handles_->ended ||
            WaitForSingleObject(handles_->process, static_cast<DWORD>(step)) == WAIT_OBJECT_0)
            return;
        if (step == 0) return;
    }
}

bool ChildProcess::ended(ChildEnd *end) {
    if (!handles_->ended && handles_->process != nullptr &&
        WaitForSingleObject(handles_->process, 0) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(handles_->process, &code);
        handles_->ended = true;
        // An exception code turns negative as an int: 0xC0000005 becomes -1073741819.
        // isExceptionStatus casts it back before testing it.
        handles_->end.code = static_cast<int>(code);
    }
    if (handles_->ended) *end = handles_->end;
    return handles_->ended;
}

void ChildProcess::kill() {
    if (handles_->process == nullptr || handles_->ended) return;
    // Ends every process in the job; the call after it covers a run that has none. Both leave exit
    // code 1, which reads as neither a crash nor an abort.
    if (handles_->job != nullptr) TerminateJobObject(handles_->job, 1);
    TerminateProcess(handles_->process, 1);
}

// Wine copies another process's memory through its server, slower than the
// shared memory: the pixels go through that.
bool ChildProcess::reachesMemory() { return false; }
bool ChildProcess::writeMemory(uint64_t, const void *, size_t) { return false; }
bool ChildProcess::readMemory(uint64_t, void *, size_t) { return false; }

bool prepareRunnerProcess(const std::string &parent) {
    if (!parentRuns(parent)) return false;
    // No message box for a crash: the runner reports it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    return true;
}

bool parentRuns(const std::string &parent) {
    HANDLE process = reinterpret_cast<HANDLE>(handleOfText(parent));
    // A process handle is signalled once its process ends, so a timeout after no wait at all means
    // it still runs. Unlike an id, the handle cannot come to mean another process.
    return process != nullptr && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

uint64_t currentThreadId() { return GetCurrentThreadId(); }

bool threadRuns(uint64_t thread) {
    HANDLE handle = OpenThread(SYNCHRONIZE, FALSE, static_cast<DWORD>(thread));
    if (handle == nullptr) return false;
    // An ended thread can still be opened while someone holds a handle to it, so opening it proves
    // nothing without this look.
    const bool runs = WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;
    CloseHandle(handle);
    return runs;
}

const char *threadEndWords() {
    return "the plug-in ended the thread, or its stack overflowed where Wine leaves no room for a "
           "handler";
}

bool writeToPipe(intptr_t handle, const void *bytes, size_t size) {
    const auto *at = static_cast<const char *>(bytes);
    while (size > 0) {
        DWORD count = 0;
        // WriteFile counts in 32 bits, so larger sizes go in parts of at most 1 GiB; a plain cast
        // would turn 4 GiB into 0.
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        if (!WriteFile(reinterpret_cast<HANDLE>(handle), at, chunk, &count, nullptr) || count == 0)
            return false;
        at += count;
        size -= count;
    }
    return true;
}

}  // namespace testhost

namespace testhost {

std::string signalWords(int signal) {
    switch (signal) {
        case SIGABRT: return "SIGABRT (aborted)";
        case SIGSEGV: return "SIGSEGV (segmentation fault)";
        case SIGFPE: return "SIGFPE (floating-point exception)";
        case SIGILL: return "SIGILL (illegal instruction)";
        default: return "signal " + std::to_string(signal);
    }
}

// The two top bits set mark an error status: 0xC0000005 passes, while the 3 of abort() and the 1
// of kill() do not.
bool isExceptionStatus(int code) { return (static_cast<uint32_t>(code) & 0xC0000000u) == 0xC0000000u; }

// The C runtime's abort() exits 3, with or without its handler.
bool isAbortStatus(int code) { return code == 3; }

}  // namespace testhost
