// Linux: the signal handlers of every signal a process may handle, the
// current folder, the umask, and the threads as /proc lists them.
#include <dirent.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testhost/runner/process_state.h"

namespace testhost {
namespace {

std::string handlerWords(const struct sigaction &action) {
    const bool information = (action.sa_flags & SA_SIGINFO) != 0;
    const auto address = information ? reinterpret_cast<uintptr_t>(action.sa_sigaction)
                                     : reinterpret_cast<uintptr_t>(action.sa_handler);
    if (!information && action.sa_handler == SIG_DFL) return "default";
    if (!information && action.sa_handler == SIG_IGN) return "ignored";
    return handlerAtWords(address);
}

// Whether the thread has let go of the process's memory: it is ending.
// Linux wakes a thread's joiner before it drops the thread from
// /proc/self/task, so a render thread just joined may still be listed, but
// with no memory map (statm all zeros); a thread that runs on has one.
bool threadIsEnding(const char *thread) {
    const std::string path = std::string("/proc/self/task/") + thread + "/statm";
    FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return true;  // gone already
    unsigned long long pages = 0;
    const bool read = std::fscanf(file, "%llu", &pages) == 1;
    std::fclose(file);
    return read && pages == 0;
}

}  // namespace

void captureSystemState(ProcessState *state) {
    for (int signal = 1; signal < 32; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        struct sigaction action = {};
        if (sigaction(signal, nullptr, &action) != 0) continue;
        const char *abbreviation = sigabbrev_np(signal);
        state->signalHandlers.emplace_back(
            abbreviation != nullptr ? "SIG" + std::string(abbreviation) : std::to_string(signal),
            handlerWords(action));
    }
    char folder[4096];
    state->folder = getcwd(folder, sizeof folder) != nullptr ? folder : "(unknown)";
    const mode_t mask = umask(0);
    umask(mask);
    state->fileMask = static_cast<unsigned>(mask);
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(tasks)) {
            if (entry->d_name[0] != '.' && !threadIsEnding(entry->d_name))
                state->threads.push_back(std::strtoull(entry->d_name, nullptr, 10));
        }
        closedir(tasks);
    }
}

void watchPluginHandlers(const PluginLibrary &) {}

}  // namespace testhost
