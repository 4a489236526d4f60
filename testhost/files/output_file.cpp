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

const char *const StepNames[] = {"write", "flush", "close", "rename", "interrupt"};
constexpr int StepCount = sizeof StepNames / sizeof StepNames[0];

// Whether this step is the one to fail, with the reason it fails for. An
// injected interrupt comes before a rename, and the rename goes on.
bool faultAt(OutputStep step, std::string *reason) {
    if (injected.nth != 0 && step == OutputStep::Rename && injected.step == OutputStep::Interrupt &&
        ++injected.seen == injected.nth) {
        interruptNow();
        return false;
    }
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

// Whether the system can swap two files' names at once (Linux can).
#if defined(_WIN32)
constexpr bool CanSwap = false;
#else
constexpr bool CanSwap = true;
#endif

}  // namespace

void injectOutputFault(OutputStep step, int nth) { injected = InjectedFault{step, nth, 0}; }

bool parseOutputFault(const std::string &text, OutputStep *step, int *nth) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string name = text.substr(0, colon);
    for (int i = 0; i < StepCount; ++i) {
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
    closeFile(&ignored);
    if (temporary_.empty()) return true;
    std::string reason;
    bool removed;
    {
        // Removed and forgotten as one, so that no interrupt comes between.
        InterruptsHeld held;
        removed = removeFile(temporary_, &reason);
        listed_.forget();
    }
    const std::string temporary = std::exchange(temporary_, std::string());
    return removed || fail(error, "cannot remove the temporary file " + temporary + ": " + reason);
}

bool OutputFile::closeFile(std::string *reason) {
    InterruptsHeld held;
    listed_.closed();
    return file_.close(reason);
}

bool OutputFile::open(const std::string &path, std::string *error) {
    std::string ignored;
    discard(&ignored);
    path_ = path;
    // From now on the same place, whatever the current folder becomes.
    target_ = absolutePath(path);
    writeFailure_.clear();
    finished_ = false;
#if defined(_WIN32)
    if (isWindowsDeviceName(path)) return fail(error, path + " is a Windows device name, not a file");
    // Windows takes names of 255 characters at most (Linux 255 bytes, and says so itself).
    if (wideOf(finalName(path)).size() > 255)
        return fail(error, "cannot write " + path + ": File name too long");
#endif
    FileStatus status;
    bool missing = false;
    std::string reason;
    if (statusOf(target_, &status, &missing, &reason)) {
        if (status.kind != FileKind::Regular)
            return fail(error, path + " is " + kindWords(status.kind) + ", not a file");
        // Windows would refuse to replace it only once everything is written.
        if (status.readOnly) return fail(error, path + " is read-only");
    } else if (!missing) {
        // A name too long, a folder that is a file: found now, not after the render.
        return fail(error, "cannot write " + path + ": " + reason);
    }
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        const std::string name = temporaryName(target_, ".tmp");
        bool taken = false;
        InterruptsHeld held;
        if (file_.createNew(name, &reason, &taken)) {
            temporary_ = name;
            listed_.list(name, file_.handle());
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
    const bool closed = !faultAt(OutputStep::Close, &closeReason) && closeFile(&closeReason);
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

// --- Committing a set ----------------------------------------------------------------

// Puts a set of outputs in place, or none of them, with the files' own
// names at hand.
struct OutputPlacement {
    // One target while the set goes into place, and where its old file is
    // kept meanwhile, so that it can be put back.
    struct Step {
        OutputFile *file;
        enum How {
            Pending,    // not in place yet
            Swapped,    // the new file and the old one swapped names: the old one is the temporary now
            New,        // in place, and there was no old file
            MovedAway,  // the old file was renamed to `kept` first (Windows, or no swap on Linux)
        } how = Pending;
        std::string kept;
    };

    // The temporary file is the target now: nothing of it to remove.
    static void placed(OutputFile &file) {
        InterruptsHeld held;
        file.listed_.forget();
        file.temporary_.clear();
    }

    // Renames the old file, if there is one, out of the way to a name of
    // this run's, once it is found a regular file still.
    static bool moveOldAway(Step *step, std::string *reason) {
        const std::string &target = step->file->target_;
        for (int attempt = 0; attempt < NameAttempts; ++attempt) {
            FileStatus status;
            bool missing = false;
            if (!statusOf(target, &status, &missing, reason)) return missing;  // no old file
            if (status.kind != FileKind::Regular) {
                *reason = std::string("it has become ") + kindWords(status.kind);
                return false;
            }
            const std::string kept = temporaryName(target, ".old");
            bool taken = false;
            if (faultAt(OutputStep::Rename, reason)) return false;
            if (renameToNew(target, kept, reason, &taken)) {
                step->kept = kept;
                step->how = Step::MovedAway;
                return true;
            }
            if (!taken) return false;
        }
        return false;
    }

    // After a swap: the temporary's name holds the old file now, which must
    // be a file still; a folder made there meanwhile is swapped back.
    static bool swapped(Step *step, std::string *reason) {
        OutputFile &file = *step->file;
        step->how = Step::Swapped;
        file.listed_.holdsOldFile(true);
        FileStatus status;
        bool missing = false;
        // A link that leads nowhere was replaced, as a rename would have.
        if (!statusOf(file.temporary_, &status, &missing, reason) || status.kind == FileKind::Regular)
            return true;
        std::string ignored;
        if (swapFiles(file.temporary_, file.target_, &ignored) == SwapResult::Swapped) {
            file.listed_.holdsOldFile(false);
            step->how = Step::Pending;
        }
        *reason = std::string("it has become ") + kindWords(status.kind);
        return false;
    }

    // Renames the temporary to the target, where nothing has that name now.
    static bool renameIn(Step *step, std::string *reason, bool *taken) {
        OutputFile &file = *step->file;
        *taken = false;
        if (faultAt(OutputStep::Rename, reason) ||
            !renameToNew(file.temporary_, file.target_, reason, taken)) {
            return false;
        }
        if (step->how == Step::Pending) step->how = Step::New;
        placed(file);
        return true;
    }

    // Puts one new file in place: swapped with the old one where the system
    // can (neither name is ever missing, and nothing is left that cannot be
    // removed), else with the old one moved out of the way first.
    static bool putInPlace(Step *step, std::string *reason) {
        OutputFile &file = *step->file;
        for (int attempt = 0; attempt < NameAttempts; ++attempt) {
            bool taken = false;
            if (CanSwap && faultAt(OutputStep::Rename, reason)) return false;
            switch (swapFiles(file.temporary_, file.target_, reason)) {
                case SwapResult::Swapped: return swapped(step, reason);
                case SwapResult::Failed: return false;
                case SwapResult::SecondMissing:
                    if (renameIn(step, reason, &taken)) return true;
                    if (!taken) return false;
                    continue;  // a file of that name was made meanwhile: swap with it
                case SwapResult::Unsupported:
                    return moveOldAway(step, reason) && renameIn(step, reason, &taken);
            }
        }
        return false;
    }

    // Undoes one step: the old file back in place, or the new file removed
    // where there was none. A failure is added to `message`.
    static void putBack(Step &step, std::string *message) {
        OutputFile &file = *step.file;
        std::string reason;
        switch (step.how) {
            case Step::Pending: return;
            case Step::Swapped:
                // Swapped back, the new file is the temporary again and goes with it.
                if (swapFiles(file.temporary_, file.target_, &reason) == SwapResult::Swapped) {
                    file.listed_.holdsOldFile(false);
                } else {
                    *message += "; could not put back the old " + file.path_ + ", kept as " +
                                file.temporary_ + ": " + reason;
                    placed(file);  // the temporary holds the old file: it stays
                }
                return;
            case Step::New:
                if (!removeFile(file.target_, &reason)) {
                    *message += "; cannot remove the new " + file.path_ + ": " + reason;
                }
                return;
            case Step::MovedAway:
                if (!renameFile(step.kept, file.target_, &reason)) {
                    *message += "; could not put back the old " + file.path_ + ", kept as " + step.kept +
                                ": " + reason;
                }
                return;
        }
    }

    static void discardAll(const std::vector<OutputFile *> &files, std::string *message) {
        for (OutputFile *file : files) {
            std::string removal;
            if (!file->discard(&removal)) *message += "; " + removal;
        }
    }

    static bool commit(const std::vector<OutputFile *> &files, std::string *error) {
        InterruptsHeld held;
        for (OutputFile *file : files) {
            if (!file->finish(error)) {
                discardAll(files, error);
                return false;
            }
        }
        std::vector<Step> steps;
        for (OutputFile *file : files) steps.push_back(Step{file, Step::Pending, std::string()});
        for (size_t i = 0; i < steps.size(); ++i) {
            std::string reason;
            if (putInPlace(&steps[i], &reason)) continue;
            std::string message = "cannot write " + steps[i].file->path_ + ": " + reason;
            if (i > 0) message += "; the outputs written before it are back as they were";
            // The one that failed may have moved its old file away already.
            for (size_t j = i + 1; j-- > 0;) putBack(steps[j], &message);
            discardAll(files, &message);
            return fail(error, message);
        }
        // An interrupt that came meanwhile ends the run as the hold ends: a
        // run that ends as interrupted replaces nothing.
        if (interruptPending()) {
            std::string message = "interrupted; the outputs are back as they were";
            for (size_t j = steps.size(); j-- > 0;) putBack(steps[j], &message);
            discardAll(files, &message);
            return fail(error, message);
        }
        // Every new file is in place: what is left of the old ones goes.
        std::string message;
        for (const Step &step : steps) {
            std::string reason;
            if (step.how == Step::Swapped && !step.file->discard(&reason)) {
                message += (message.empty() ? "" : "; ") + reason;
            }
            if (step.how == Step::MovedAway && !removeFile(step.kept, &reason)) {
                message += (message.empty() ? "" : "; ") + ("cannot remove " + step.kept + ": " + reason);
            }
        }
        return message.empty() || fail(error, message);
    }
};

bool OutputFile::commit(std::string *error) { return OutputPlacement::commit({this}, error); }

bool commitOutputs(const std::vector<OutputFile *> &files, std::string *error) {
    return OutputPlacement::commit(files, error);
}

bool writeOutputFile(const std::string &path, const void *data, size_t size, std::string *error) {
    OutputFile file;
    if (!file.open(path, error)) return false;
    file.write(data, size);
    return file.commit(error);
}

}  // namespace testhost
