#include "testhost/files/output_file.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace testhost {
namespace {

bool fail(std::string *error, std::string message) {
    *error = std::move(message);
    return false;
}

// --- Injected faults -------------------------------------------------------------

struct InjectedFault {
    OutputStep step = OutputStep::Write;
    int nth = 0;  // 0: none
    int seen = 0;
};
InjectedFault injected;

const char *const StepNames[] = {"write", "flush", "close", "rename"};

// Whether this step is the one to fail, with the reason it fails for.
bool faultAt(OutputStep step, std::string *reason) {
    if (injected.nth == 0 || step != injected.step || ++injected.seen != injected.nth) return false;
    *reason = std::string("an injected fault (") + StepNames[static_cast<int>(step)] + " " +
              std::to_string(injected.nth) + ")";
    return true;
}

// --- Names -------------------------------------------------------------------------

unsigned long currentProcess() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

std::atomic<unsigned> nameCount{0};

// A short name of this run's own beside `target`: it fits wherever the
// target's name fits, and no device of Windows has it.
std::string temporaryName(const std::string &target, const char *suffix) {
    char name[48];
    std::snprintf(name, sizeof name, ".ostrel-%lx-%u%s", currentProcess(), nameCount.fetch_add(1),
                  suffix);
    return besidePath(target, name);
}

constexpr int NameAttempts = 16;

}  // namespace

void injectOutputFault(OutputStep step, int nth) { injected = InjectedFault{step, nth, 0}; }

bool parseOutputFault(const std::string &text, OutputStep *step, int *nth) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string name = text.substr(0, colon);
    for (int i = 0; i < 4; ++i) {
        if (name != StepNames[i]) continue;
        const char *begin = text.data() + colon + 1;
        const char *end = text.data() + text.size();
        const std::from_chars_result result = std::from_chars(begin, end, *nth);
        *step = static_cast<OutputStep>(i);
        return begin != end && result.ptr == end && result.ec == std::errc() && *nth > 0;
    }
    return false;
}

// --- OutputFile ----------------------------------------------------------------------

OutputFile::~OutputFile() {
    std::string error;
    if (!discard(&error)) std::fprintf(stderr, "ostrel-host: %s\n", error.c_str());
}

bool OutputFile::discard(std::string *error) {
    std::string ignored;
    file_.close(&ignored);
    if (temporary_.empty()) return true;
    std::string reason;
    const bool removed = removeFile(temporary_, &reason);
    listed_.forget();
    const std::string temporary = std::exchange(temporary_, std::string());
    return removed || fail(error, "cannot remove the temporary file " + temporary + ": " + reason);
}

bool OutputFile::open(const std::string &path, std::string *error) {
    std::string ignored;
    discard(&ignored);
    path_ = path;
    writeFailure_.clear();
    finished_ = false;
#if defined(_WIN32)
    if (isWindowsDeviceName(path)) return fail(error, path + " is a Windows device name, not a file");
#endif
    FileStatus status;
    bool missing = false;
    std::string reason;
    if (statusOf(path, &status, &missing, &reason) && status.kind != FileKind::Regular) {
        return fail(error, path + " is " + kindWords(status.kind) + ", not a file");
    }
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        const std::string name = temporaryName(path, ".tmp");
        bool taken = false;
        InterruptsHeld held;
        if (file_.createNew(name, &reason, &taken)) {
            temporary_ = name;
            listed_.list(name);
            return true;
        }
        if (!taken) break;
    }
    return fail(error, "cannot write " + path + ": " + reason);
}

void OutputFile::write(const void *data, size_t size) {
    if (!file_.isOpen() || !writeFailure_.empty() || size == 0) return;
    std::string reason;
    if (faultAt(OutputStep::Write, &reason) || !file_.writeAll(data, size, &reason))
        writeFailure_ = reason;
}

bool OutputFile::finish(std::string *error) {
    if (finished_) return true;
    if (!file_.isOpen()) return fail(error, "cannot write " + path_ + ": not open");
    std::string reason = writeFailure_;
    bool complete = reason.empty() && !faultAt(OutputStep::Flush, &reason) && file_.flushToDisk(&reason);
    std::string closeReason;
    const bool closed = !faultAt(OutputStep::Close, &closeReason) && file_.close(&closeReason);
    if (complete && !closed) {
        complete = false;
        reason = closeReason;
    }
    if (!complete) {
        std::string message = "cannot write " + path_ + ": " + reason;
        std::string removal;
        if (!discard(&removal)) message += "; " + removal;
        return fail(error, message);
    }
    finished_ = true;
    return true;
}

bool OutputFile::commit(std::string *error) { return commitOutputs({this}, error); }

// --- Committing a set ----------------------------------------------------------------

namespace {

// One target while the set goes into place: where its old file is kept.
struct Replacement {
    OutputFile *file;
    std::string kept;        // the old file's second name; empty: there was none
    bool movedAway = false;  // kept by a rename, not a link: the target is gone meanwhile
    bool renamedIn = false;  // the new file is in place
};

// Keeps the target's old file, if it has one, under a second name: a hard
// link, so that the target never goes missing, or where the file system has
// none, a rename.
bool keepOldFile(Replacement *step, std::string *reason) {
    const std::string &target = step->file->path();
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        const std::string kept = temporaryName(target, ".old");
        bool missing = false;
        if (linkFile(target, kept, reason, &missing)) {
            step->kept = kept;
            return true;
        }
        if (missing) return true;  // no old file to keep
        FileStatus status;
        bool keptMissing = false;
        std::string ignored;
        if (statusOf(kept, &status, &keptMissing, &ignored)) continue;  // the name is taken
        if (renameFile(target, kept, reason, &missing)) {
            step->kept = kept;
            step->movedAway = true;
            return true;
        }
        return missing;
    }
    return false;
}

// Undoes one target: its old file back in place, or the new file removed
// when there was none. A failure is added to `message`.
void putBack(Replacement &step, std::string *message) {
    std::string reason;
    const std::string &target = step.file->path();
    if (!step.kept.empty() && (step.renamedIn || step.movedAway)) {
        if (!renameFile(step.kept, target, &reason)) {
            *message += "; could not put back the old " + target + ", kept as " + step.kept + ": " +
                        reason;
        }
    } else if (!step.kept.empty()) {
        if (!removeFile(step.kept, &reason)) *message += "; cannot remove " + step.kept + ": " + reason;
    } else if (step.renamedIn && !removeFile(target, &reason)) {
        *message += "; cannot remove the new " + target + ": " + reason;
    }
}

void discardAll(const std::vector<OutputFile *> &files, std::string *message) {
    for (OutputFile *file : files) {
        std::string removal;
        if (!file->discard(&removal)) *message += "; " + removal;
    }
}

}  // namespace

bool commitOutputs(const std::vector<OutputFile *> &files, std::string *error) {
    InterruptsHeld held;
    for (OutputFile *file : files) {
        if (!file->finish(error)) {
            discardAll(files, error);
            return false;
        }
    }
    std::vector<Replacement> steps;
    for (OutputFile *file : files) steps.push_back(Replacement{file, "", false, false});
    for (size_t i = 0; i < steps.size(); ++i) {
        Replacement &step = steps[i];
        OutputFile &file = *step.file;
        std::string reason;
        const bool placed = keepOldFile(&step, &reason) && !faultAt(OutputStep::Rename, &reason) &&
                            renameFile(file.temporary_, file.path(), &reason);
        if (placed) {
            step.renamedIn = true;
            file.temporary_.clear();
            file.listed_.forget();
            continue;
        }
        std::string message = "cannot write " + file.path() + ": " + reason;
        if (i > 0) message += "; the outputs written before it are back as they were";
        for (size_t j = i + 1; j-- > 0;) putBack(steps[j], &message);
        discardAll(files, &message);
        return fail(error, message);
    }
    std::string message;
    for (const Replacement &step : steps) {
        std::string reason;
        if (!step.kept.empty() && !removeFile(step.kept, &reason)) {
            message += (message.empty() ? "" : "; ") + ("cannot remove " + step.kept + ": " + reason);
        }
    }
    return message.empty() || fail(error, message);
}

bool writeOutputFile(const std::string &path, const void *data, size_t size, std::string *error) {
    OutputFile file;
    if (!file.open(path, error)) return false;
    file.write(data, size);
    return file.commit(error);
}

}  // namespace testhost
