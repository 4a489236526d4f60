// The system's part of the runner, one file for each system
// (system_process_linux.cpp, system_process_windows.cpp): memory two
// processes share, the plug-in's process started with its ends of two pipes
// and the shared memory, watched, and stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace testhost {

class RunArea;

// Memory of `size` bytes, zeroed, that a process started by this one can map
// by `handle` (a descriptor or handle it inherits).
bool makeSharedMemory(size_t size, void **memory, intptr_t *handle, std::string *error);
bool mapSharedMemory(intptr_t handle, size_t size, void **memory, std::string *error);
void unmapSharedMemory(void *memory, size_t size, intptr_t handle);

// How the plug-in's process ended.
struct ChildEnd {
    bool signalled = false;  // killed by a signal (Linux): `code` is the signal
    int code = 0;            // otherwise the exit status (Windows: the exception code of a crash)
};

enum class ChildStream { Records, Output };

// The plug-in's process: this program again, started with the arguments
// given and, after them, the numbers of its ends: the records pipe it writes,
// the shared memory and its size. Its standard output and error are one pipe
// that ostrel-host reads; its standard input is empty. It inherits nothing
// else of ostrel-host (no open output, no lock), is in a process group of its
// own (an interrupt at the terminal reaches ostrel-host alone, which then
// ends it), and it ends when ostrel-host does.
class ChildProcess {
  public:
    ChildProcess();
    ~ChildProcess();  // a process still running is killed
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool start(const std::vector<std::string> &arguments, const RunArea &area, std::string *error);
    // What the stream holds now, without waiting: the count of bytes read, 0
    // when none is there yet, -1 once the stream has ended.
    long read(ChildStream stream, void *buffer, size_t size);
    // Waits until a stream has bytes or has ended, the process has ended, or
    // `milliseconds` have passed.
    void waitForActivity(int milliseconds);
    // Whether the process has ended, and then how.
    bool ended(ChildEnd *end);
    // Ends the process, and any it started in its group, at once.
    void kill();
    // Copies bytes into or out of the process's own memory, on every core,
    // where the system lets this process reach its child's (Linux:
    // process_vm_writev, process_vm_readv); false where it does not.
    bool writeMemory(uint64_t address, const void *bytes, size_t size);
    bool readMemory(uint64_t address, void *bytes, size_t size);
    static bool reachesMemory();

  private:
    struct Handles;
    Handles *handles_;
};

// The plug-in's process, at its start: ends when ostrel-host (`parent`) does,
// closes whatever it inherited beyond its own ends, and makes ready what its
// crash handlers need. False when ostrel-host is gone already.
bool prepareRunnerProcess(const std::string &parent);
// Whether ostrel-host (`parent`, as prepareRunnerProcess had it) still runs.
bool parentRuns(const std::string &parent);
// The calling thread's id, as the system knows it, and whether the thread of
// that id still runs.
uint64_t currentThreadId();
bool threadRuns(uint64_t thread);
// What ends a thread in the middle of a call, on this system, in words.
const char *threadEndWords();

// Writes all of `size` bytes to an inherited pipe; false once the reader is gone.
bool writeToPipe(intptr_t handle, const void *bytes, size_t size);
// An inherited handle or descriptor as the runner's arguments carry it, in
// decimal; -1 for anything else.
inline intptr_t handleOfText(const std::string &text) {
    char *end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    return text.empty() || *end != '\0' ? -1 : static_cast<intptr_t>(value);
}

// "SIGSEGV (segmentation fault)": the signal's name and what it means.
std::string signalWords(int signal);
// Whether an exit status is a Windows exception code (a crash), not a status
// a program chose; and whether it is what abort() leaves (Windows: 3).
bool isExceptionStatus(int code);
bool isAbortStatus(int code);

}  // namespace testhost
