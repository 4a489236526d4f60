// Linux: shared memory of System V's, the plug-in's process from
// posix_spawn, its end watched through a pidfd.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "testhost/runner/run_area.h"
#include "testhost/runner/system_process.h"

extern char **environ;

namespace testhost {
namespace {

// The plug-in's process finds its end of the records pipe here, after
// standard input, output and error.
constexpr int ChildRecords = 3;
constexpr int FirstUnused = 4;
// Where the parent keeps the child's ends while it starts the child, above
// every number the child's are moved to.
constexpr int SpareDescriptors = 100;

std::string systemReason() { return std::strerror(errno); }

void closeDescriptor(int *descriptor) {
    if (*descriptor >= 0) ::close(*descriptor);
    *descriptor = -1;
}

}  // namespace

// System V's segments are memory, not files: unlike a memfd or a file in
// /dev/shm they are not bound by the file size limit (`ulimit -f`), under
// which a render must still fail only where it writes its outputs. The
// segment is marked for removal at once: Linux still lets the plug-in's
// process attach it, and it goes when the last process detaches, however
// they end.
bool makeSharedMemory(size_t size, void **memory, intptr_t *handle, std::string *error) {
    const int segment = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (segment < 0) {
        *error = "cannot make shared memory of " + std::to_string(size) + " bytes: " + systemReason();
        return false;
    }
    void *mapped = shmat(segment, nullptr, 0);
    const std::string reason = systemReason();
    shmctl(segment, IPC_RMID, nullptr);
    if (mapped == reinterpret_cast<void *>(-1)) {
        *error = "cannot map shared memory of " + std::to_string(size) + " bytes: " + reason;
        return false;
    }
    *memory = mapped;
    *handle = segment;
    return true;
}

bool mapSharedMemory(intptr_t handle, size_t, void **memory, std::string *error) {
    void *mapped = shmat(static_cast<int>(handle), nullptr, 0);
    if (mapped == reinterpret_cast<void *>(-1)) {
        *error = "cannot map the shared memory: " + systemReason();
        return false;
    }
    *memory = mapped;
    return true;
}

void unmapSharedMemory(void *memory, size_t, intptr_t) { shmdt(memory); }

struct ChildProcess::Handles {
    pid_t pid = -1;
    int processDescriptor = -1;  // the pidfd, or -1 where the system has none
    int records = -1;            // the read ends, -1 once ended
    int output = -1;
    bool ended = false;
    ChildEnd end;
};

ChildProcess::ChildProcess() : handles_(new Handles) {}

ChildProcess::~ChildProcess() {
    if (handles_->pid > 0 && !handles_->ended) {
        kill();
        int status = 0;
        while (waitpid(handles_->pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    closeDescriptor(&handles_->processDescriptor);
    closeDescriptor(&handles_->records);
    closeDescriptor(&handles_->output);
    delete handles_;
}

bool ChildProcess::start(const std::vector<std::string> &arguments, const RunArea &area,
                         std::string *error) {
    int records[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (pipe2(records, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
        *error = "cannot make a pipe: " + systemReason();
        for (int *end : {&records[0], &records[1], &output[0], &output[1]}) closeDescriptor(end);
        return false;
    }
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Moved above every number they go to, so that no move overwrites another's source.
    int sources[3] = {nothing, output[1], records[1]};
    int spares[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i)
        spares[i] = sources[i] < 0 ? -1 : fcntl(sources[i], F_DUPFD_CLOEXEC, SpareDescriptors);

    const std::vector<std::string> ends = {std::to_string(ChildRecords), area.handleText(),
                                           area.sizeText(), std::to_string(getpid())};
    std::vector<char *> argv;
    static char programName[] = "ostrel-host";
    argv.push_back(programName);
    for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    for (const std::string &argument : ends) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int targets[3] = {STDIN_FILENO, STDOUT_FILENO, ChildRecords};
    bool ready = true;
    for (int i = 0; i < 3; ++i) {
        if (spares[i] < 0)
            ready = false;
        else
            posix_spawn_file_actions_adddup2(&actions, spares[i], targets[i]);
    }
    posix_spawn_file_actions_adddup2(&actions, spares[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Every signal as a new program has it: ostrel-host ignores some
    // (SIGPIPE, SIGXFSZ), which the plug-in's process must not inherit.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int status = ready ? posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv.data(), environ)
                       : errno;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (int &spare : spares) closeDescriptor(&spare);
    int nothingDescriptor = nothing;
    closeDescriptor(&nothingDescriptor);
    closeDescriptor(&records[1]);
    closeDescriptor(&output[1]);
    if (status != 0) {
        *error = std::string("cannot start the plug-in's process: ") + std::strerror(status);
        closeDescriptor(&records[0]);
        closeDescriptor(&output[0]);
        return false;
    }
    fcntl(records[0], F_SETFL, O_NONBLOCK);
    fcntl(output[0], F_SETFL, O_NONBLOCK);
    handles_->pid = pid;
    handles_->records = records[0];
    handles_->output = output[0];
    handles_->processDescriptor = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return true;
}

long ChildProcess::read(ChildStream stream, void *buffer, size_t size) {
    int &descriptor = stream == ChildStream::Records ? handles_->records : handles_->output;
    if (descriptor < 0) return -1;
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, size);
        if (count > 0) return static_cast<long>(count);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        closeDescriptor(&descriptor);
        return -1;
    }
}

void ChildProcess::waitForActivity(int milliseconds) {
    pollfd watched[3];
    nfds_t count = 0;
    for (const int descriptor : {handles_->records, handles_->output, handles_->processDescriptor}) {
        if (descriptor >= 0) watched[count++] = {descriptor, POLLIN, 0};
    }
    // Without a pidfd the end is only seen by asking: often, then.
    if (handles_->processDescriptor < 0 && milliseconds > 5) milliseconds = 5;
    if (handles_->ended) milliseconds = 0;
    poll(watched, count, milliseconds);
}

bool ChildProcess::ended(ChildEnd *end) {
    if (!handles_->ended && handles_->pid > 0) {
        int status = 0;
        pid_t reaped;
        do {
            reaped = waitpid(handles_->pid, &status, WNOHANG);
        } while (reaped < 0 && errno == EINTR);
        if (reaped == handles_->pid) {
            handles_->ended = true;
            handles_->end.signalled = WIFSIGNALED(status);
            handles_->end.code = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
            closeDescriptor(&handles_->processDescriptor);
        }
    }
    if (handles_->ended) *end = handles_->end;
    return handles_->ended;
}

void ChildProcess::kill() {
    if (handles_->pid <= 0 || handles_->ended) return;
    // Its group: what the plug-in started goes too.
    ::kill(-handles_->pid, SIGKILL);
    ::kill(handles_->pid, SIGKILL);
}

namespace {

// The transfer of one part of a copy, in one call (the kernel copies as
// much as it can: the rest comes in the next).
bool transferPart(pid_t pid, bool into, uint64_t address, char *bytes, size_t size) {
    while (size > 0) {
        iovec local = {bytes, size};
        iovec remote = {reinterpret_cast<void *>(address), size};
        const ssize_t count = into ? process_vm_writev(pid, &local, 1, &remote, 1, 0)
                                   : process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (count <= 0) return false;
        address += static_cast<uint64_t>(count);
        bytes += count;
        size -= static_cast<size_t>(count);
    }
    return true;
}

bool transfer(pid_t pid, bool into, uint64_t address, char *bytes, size_t size) {
    if (pid <= 0) return false;
    std::atomic<bool> whole{true};
    inPageParts(size, [&](size_t at, size_t length) {
        if (!transferPart(pid, into, address + at, bytes + at, length)) whole.store(false);
    });
    return whole.load();
}

}  // namespace

bool ChildProcess::reachesMemory() { return true; }

bool ChildProcess::writeMemory(uint64_t address, const void *bytes, size_t size) {
    return !handles_->ended && transfer(handles_->pid, true, address,
                                        const_cast<char *>(static_cast<const char *>(bytes)), size);
}

bool ChildProcess::readMemory(uint64_t address, void *bytes, size_t size) {
    return !handles_->ended && transfer(handles_->pid, false, address, static_cast<char *>(bytes), size);
}

bool prepareRunnerProcess(const std::string &parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::to_string(getppid()) != parent) return false;
    // Nothing of ostrel-host's beyond the process's own ends.
    if (syscall(SYS_close_range, FirstUnused, ~0U, 0) != 0) {
        for (int descriptor = FirstUnused; descriptor < 1024; ++descriptor) ::close(descriptor);
    }
    return true;
}

bool parentRuns(const std::string &parent) { return std::to_string(getppid()) == parent; }

uint64_t currentThreadId() { return static_cast<uint64_t>(gettid()); }

bool threadRuns(uint64_t thread) {
    return syscall(SYS_tgkill, getpid(), static_cast<pid_t>(thread), 0) == 0 || errno != ESRCH;
}

const char *threadEndWords() { return "the plug-in ended the thread (pthread_exit)"; }

bool writeToPipe(intptr_t handle, const void *bytes, size_t size) {
    const auto *at = static_cast<const char *>(bytes);
    while (size > 0) {
        const ssize_t count = ::write(static_cast<int>(handle), at, size);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        at += count;
        size -= static_cast<size_t>(count);
    }
    return true;
}

}  // namespace testhost

namespace testhost {

std::string signalWords(int signal) {
    const char *name = sigabbrev_np(signal);
    const char *meaning = sigdescr_np(signal);
    std::string words = name != nullptr ? "SIG" + std::string(name) : "signal " + std::to_string(signal);
    if (meaning != nullptr) {
        std::string lower = meaning;
        if (!lower.empty())
            lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
        words += " (" + lower + ")";
    }
    return words;
}

bool isExceptionStatus(int) { return false; }

// An abort ends the process by SIGABRT.
bool isAbortStatus(int) { return false; }

}  // namespace testhost
