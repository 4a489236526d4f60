#include "testhost/files/output_set.h"

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <utility>

#include "testhost/files/interrupts.h"
#include "testhost/files/system_calls.h"
#include "testhost/files/visible_text.h"

namespace testhost {
namespace {

bool fail(std::string *error, std::string message) {
    *error = std::move(message);
    return false;
}

// For open(): a refusal other than a usage error.
int refuse(std::string *error, std::string message) {
    *error = std::move(message);
    return 1;
}

constexpr int NameAttempts = 16;

// The lock of an output's name: a short name of its own that every run
// derives alike from the name as the system compares names (FNV-1a of it),
// its ASCII letters then made small on both systems, so that a Linux run and
// a Windows run under Wine onto one name take one lock. (On Linux two names
// that differ only in the case of a letter then share a lock: a second run
// onto one of them is refused while the first runs, which is harmless.)
std::string lockNameOf(const std::string &name) {
    uint64_t hash = 14695981039346656037ull;
    for (char c : foldedName(name)) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char text[40];
    std::snprintf(text, sizeof text, ".ostrel-%016" PRIx64 ".lock", hash);
    return text;
}

}  // namespace

struct OutputSet::Output {
    OutputFile file;
    Folder *folder = nullptr;
    std::string name;       // the final name, in `folder`
    std::string temporary;  // in `folder`, while there is one
    ListedTemporary listed;
    std::string lockName;
    SystemFile lock;
    ListedTemporary lockListed;
    bool finished = false;
    enum How {
        Pending,   // not in place
        Swapped,   // the new file and the old one traded names: the old one is the temporary now
        New,       // in place, and there was no old file
        OverLink,  // renamed over a link (Windows), which cannot be put back
    } how = Pending;

    // How messages name a file of this run's beside the output.
    std::string beside(const std::string &other) const { return besidePath(file.path_, other); }

    void placed();
    bool closeTemporary(std::string *reason);
    bool removeTemporary(std::string *gone, std::string *reason);
    void discardTemporary(std::string *message);
    bool createTemporary(std::string *reason);
    bool takeLock(bool *held, std::string *reason);
    void releaseLock(std::string *message);
};

void OutputFile::write(const void *data, size_t size) {
    if (!file_.isOpen() || !writeFailure_.empty() || size == 0) return;
    std::string reason;
    if (!file_.writeAll(data, size, &reason)) writeFailure_ = reason;
}

// The temporary file is the target now, or holds the old file for good:
// nothing of it to remove.
void OutputSet::Output::placed() {
    InterruptsHeld held;
    listed.forget();
    temporary.clear();
}

bool OutputSet::Output::closeTemporary(std::string *reason) {
    InterruptsHeld held;
    listed.closed();
    return file.file_.close(reason);
}

// Removes the temporary file, if there is one, and forgets it either way;
// `gone` gets its name.
bool OutputSet::Output::removeTemporary(std::string *gone, std::string *reason) {
    closeTemporary(reason);
    if (temporary.empty()) return true;
    bool removed;
    {
        // Removed and forgotten as one, so that no interrupt comes between.
        InterruptsHeld held;
        removed = removeIn(*folder, temporary, reason);
        listed.forget();
    }
    *gone = std::exchange(temporary, std::string());
    return removed;
}

// The same, a failure added to `message`.
void OutputSet::Output::discardTemporary(std::string *message) {
    std::string gone;
    std::string reason;
    if (!removeTemporary(&gone, &reason))
        *message += "; cannot remove the temporary file " + beside(gone) + ": " + reason;
}

bool OutputSet::Output::createTemporary(std::string *reason) {
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        const std::string made = runOwnName("tmp");
        bool taken = false;
        // Created and listed as one, so that no interrupt finds it unlisted.
        InterruptsHeld held;
        if (createIn(*folder, made, false, &file.file_, reason, &taken)) {
            temporary = made;
            listed.list(*folder, made, file.file_.handle());
            return true;
        }
        if (!taken) return false;
    }
    return false;
}

// Takes the lock of the output's name: a new lock file, or one whose run is
// gone. False with `held` set when another run holds it.
bool OutputSet::Output::takeLock(bool *held, std::string *reason) {
    *held = false;
    std::string ignored;
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        FileStatus status;
        bool missing = false;
        if (statusIn(*folder, lockName, &status, &missing, reason)) {
            if (status.link || status.kind != FileKind::Regular) {
                *reason = "it is in the way (" + lockName + " beside it is not a lock)";
                return false;
            }
            if (!openToLockIn(*folder, lockName, &lock, &missing, reason)) {
                if (missing) continue;  // its run ended meanwhile
                return false;
            }
            if (!lock.lock(held, reason)) {
                lock.close(&ignored);
                return false;
            }
            // Taken over from a run that is gone, unless that run removed it
            // and another made a new one meanwhile.
            FileStatus mine;
            FileStatus now;
            if (!lock.status(&mine, reason) || !statusIn(*folder, lockName, &now, &missing, reason) ||
                !(now.identity == mine.identity)) {
                lock.close(&ignored);
                continue;
            }
            InterruptsHeld change;
            lockListed.list(*folder, lockName, lock.handle());
            return true;
        }
        if (!missing) return false;
        bool taken = false;
        {
            InterruptsHeld change;
            if (createIn(*folder, lockName, true, &lock, reason, &taken)) {
                lockListed.list(*folder, lockName, lock.handle());
            }
        }
        if (taken) continue;  // another run made it meanwhile
        if (!lock.isOpen()) return false;
        if (lock.lock(held, reason)) return true;
        // Another run took the new file over before it was locked: it is
        // that run's lock now, and stays.
        lockListed.forget();
        lock.close(&ignored);
        return false;
    }
    *reason = "its lock " + lockName + " keeps changing";
    return false;
}

void OutputSet::Output::releaseLock(std::string *message) {
    if (!lock.isOpen()) return;
    std::string reason;
    bool removed;
    {
        InterruptsHeld held;
        removed = removeIn(*folder, lockName, &reason);
        lockListed.forget();
    }
    // Unlocked by the close: a run that comes next takes over a lock left.
    lock.close(&reason);
    if (!removed) *message += "; the lock " + beside(lockName) + " is left: " + reason;
}

OutputSet::OutputSet() = default;

OutputSet::~OutputSet() {
    std::string message;
    if (!committed_) discardAll(&message);
    releaseLocks(&message);
    // Each failure begins with "; ".
    if (!message.empty())
        std::fprintf(stderr, "ostrel-host: %s\n", visibleText(message.substr(2)).c_str());
}

size_t OutputSet::write(const std::string &path, const std::string &role) {
    auto output = std::make_unique<Output>();
    output->file.path_ = path;
    output->file.role_ = role;
    outputs_.push_back(std::move(output));
    return outputs_.size() - 1;
}

void OutputSet::read(const std::string &path, const std::string &role) { reads_.push_back({path, role}); }

OutputFile &OutputSet::file(size_t index) { return outputs_[index]->file; }

// No two outputs may be one file, and no output may be a file the command
// reads: one would silently replace the other. Files are told apart by where
// their names lead, so links, "..", and letter case on Windows do not hide
// that two names are one. A name that leads nowhere (its folder is missing)
// is refused when its folder is opened, in the words of that refusal.
bool OutputSet::checkNames(std::string *error) const {
    std::vector<std::optional<FilePlace>> places(outputs_.size());
    std::string reason;
    for (size_t i = 0; i < outputs_.size(); ++i) {
        const OutputFile &output = outputs_[i]->file;
        FilePlace place;
        if (!placeOf(output.path_, &place, &reason)) continue;
        places[i] = place;
        for (size_t j = 0; j < i; ++j) {
            const OutputFile &other = outputs_[j]->file;
            if (places[j] == place) {
                return fail(error, other.role_ + " " + other.path_ + " and " + output.role_ + " " +
                                       output.path_ + " are one file; give the outputs other names");
            }
        }
    }
    for (const Named &read : reads_) {
        FilePlace place;
        // A file that is not there is no output's; reading it fails later.
        if (!placeOf(read.path, &place, &reason) || !place.newName.empty()) continue;
        for (size_t i = 0; i < outputs_.size(); ++i) {
            const OutputFile &output = outputs_[i]->file;
            if (places[i] == place) {
                return fail(error,
                            output.role_ + " " + output.path_ + " and " + read.role + " " + read.path +
                                " are one file; an output never replaces a file the command reads");
            }
        }
    }
    return true;
}

// Each output's folder, held open from now on: one Folder for each folder,
// whatever names reach it. Returns 0 or 1.
int OutputSet::openFolders(std::string *error) {
    for (const std::unique_ptr<Output> &output : outputs_) {
        // From now on the same place, whatever the current folder becomes.
        const std::string target = absolutePath(output->file.path_);
        output->name = finalName(target);
        output->lockName = lockNameOf(output->name);
        auto folder = std::make_unique<Folder>();
        std::string reason;
        if (!folder->open(folderOf(target), &reason))
            return refuse(error, "cannot write " + output->file.path_ + ": " + reason);
        for (const std::unique_ptr<Folder> &known : folders_) {
            if (known->identity() == folder->identity()) output->folder = known.get();
        }
        if (output->folder == nullptr) {
            folders_.push_back(std::move(folder));
            output->folder = folders_.back().get();
        }
    }
    return 0;
}

int OutputSet::openSteps(std::string *error) {
    for (const std::unique_ptr<Output> &output : outputs_) {
        const std::string &path = output->file.path_;
        if (isDeviceName(path)) return refuse(error, path + " is a Windows device name, not a file");
        const std::string refusal = nameRefusal(path);
        if (!refusal.empty()) return refuse(error, "cannot write " + path + ": " + refusal);
    }
    if (!checkNames(error)) return 2;
    if (const int status = openFolders(error)) return status;
    for (const std::unique_ptr<Output> &output : outputs_) {
        const std::string &path = output->file.path_;
        FileStatus status;
        bool missing = false;
        std::string reason;
        if (statusIn(*output->folder, output->name, &status, &missing, &reason)) {
            if (!status.leadsNowhere && status.kind != FileKind::Regular)
                return refuse(error, path + " is " + kindWords(status.kind) + ", not a file");
            // Windows would refuse to replace it only once everything is written.
            if (status.readOnly) return refuse(error, path + " is read-only");
        } else if (!missing) {
            // A name too long, a folder that is a file: found now, not after the work.
            return refuse(error, "cannot write " + path + ": " + reason);
        }
    }
    for (const std::unique_ptr<Output> &output : outputs_) {
        bool held = false;
        std::string reason;
        if (output->takeLock(&held, &reason)) continue;
        const std::string &path = output->file.path_;
        if (held) {
            return refuse(
                error, path + " is being written by another run of ostrel-host, which holds its lock " +
                           output->beside(output->lockName) + "; try again once it has ended");
        }
        return refuse(error, "cannot write " + path + ": cannot take its lock " +
                                 output->beside(output->lockName) + ": " + reason);
    }
    for (const std::unique_ptr<Output> &output : outputs_) {
        std::string reason;
        if (!output->createTemporary(&reason))
            return refuse(error, "cannot write " + output->file.path_ + ": " + reason);
    }
    opened_ = true;
    return 0;
}

int OutputSet::open(std::string *error) {
    const int status = openSteps(error);
    if (status == 0) return 0;
    // Nothing of a set that does not open is left, and what cannot be
    // removed is said with the refusal.
    std::string message;
    discardAll(&message);
    releaseLocks(&message);
    *error += message;
    return status;
}

bool OutputSet::finish(size_t index, std::string *error) {
    Output &output = *outputs_[index];
    const std::string &path = output.file.path_;
    if (output.finished) return true;
    if (!output.file.file_.isOpen()) return fail(error, "cannot write " + path + ": not open");
    std::string reason = output.file.writeFailure_;
    bool complete = reason.empty();
    if (complete) {
        // The mode of the file it replaces, as that file is now; a new file
        // keeps what the umask gave it.
        FileStatus old;
        bool missing = false;
        if (statusIn(*output.folder, output.name, &old, &missing, &reason)) {
            if (!old.leadsNowhere && old.kind == FileKind::Regular)
                complete = output.file.file_.takeMode(old.mode, &reason);
        } else {
            complete = missing;
        }
    }
    complete = complete && output.file.file_.flushToDisk(&reason);
    std::string closeReason;
    const bool closed = output.closeTemporary(&closeReason);
    if (complete && !closed) {
        complete = false;
        reason = closeReason;
    }
    if (!complete) {
        std::string message = "cannot write " + path + ": " + reason;
        output.discardTemporary(&message);
        return fail(error, message);
    }
    output.finished = true;
    return true;
}

// Puts one new file in place: traded with the old one where there is one
// (neither name is ever missing on Linux, and the old file can be put back),
// renamed in where there is none, renamed over a link on Windows.
bool OutputSet::putInPlace(Output &output, std::string *reason) {
    Folder &folder = *output.folder;
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        FileStatus old;
        bool missing = false;
        if (!statusIn(folder, output.name, &old, &missing, reason) && !missing) return false;
        bool taken = false;
        if (missing) {
            if (renameIn(folder, output.temporary, output.name, false, reason, &taken)) {
                output.how = Output::New;
                output.placed();
                return true;
            }
            if (taken) continue;  // a file of that name was made meanwhile: trade with it
            return false;
        }
        if (!old.leadsNowhere && old.kind != FileKind::Regular) {
            *reason = std::string("it has become ") + kindWords(old.kind);
            return false;
        }
        if (old.link && !linksCanBeMovedAside()) {
            if (!renameIn(folder, output.temporary, output.name, true, reason, &taken)) return false;
            output.how = Output::OverLink;
            output.placed();
            return true;
        }
        if (!swapIn(folder, output.temporary, output.name, reason)) return false;
        output.how = Output::Swapped;
        output.listed.holdsOldFile(true);
        // The temporary's name holds the old file now, which must be a file
        // still: a folder made under the name meanwhile is traded back.
        FileStatus now;
        if (!statusIn(folder, output.temporary, &now, &missing, reason) || now.leadsNowhere ||
            now.kind == FileKind::Regular) {
            return true;
        }
        std::string ignored;
        if (swapIn(folder, output.temporary, output.name, &ignored)) {
            output.listed.holdsOldFile(false);
            output.how = Output::Pending;
        }
        *reason = std::string("it has become ") + kindWords(now.kind);
        return false;
    }
    *reason = "its name keeps being taken";
    return false;
}

// Undoes one output's step: the old file back in place, or the new file
// removed where there was none. A failure is added to `message`.
void OutputSet::putBack(Output &output, std::string *message) {
    const std::string &path = output.file.path_;
    std::string reason;
    switch (output.how) {
        case Output::Pending: return;
        case Output::Swapped:
            // Traded back, the new file is the temporary again and goes with it.
            if (swapIn(*output.folder, output.temporary, output.name, &reason)) {
                output.listed.holdsOldFile(false);
                output.how = Output::Pending;
            } else {
                *message += "; could not put back the old " + path + ", kept as " +
                            output.beside(output.temporary) + ": " + reason;
                output.placed();  // the temporary holds the old file: it stays
            }
            return;
        case Output::New:
            if (!removeIn(*output.folder, output.name, &reason))
                *message += "; cannot remove the new " + path + ": " + reason;
            output.how = Output::Pending;
            return;
        case Output::OverLink:
            *message += "; the link " + path + " was replaced and cannot be put back";
            return;
    }
}

void OutputSet::discardAll(std::string *message) {
    for (const std::unique_ptr<Output> &output : outputs_) output->discardTemporary(message);
}

void OutputSet::releaseLocks(std::string *message) {
    for (const std::unique_ptr<Output> &output : outputs_) output->releaseLock(message);
}

bool OutputSet::commit(std::string *error) {
    if (!opened_ || committed_) return fail(error, "the outputs are not open");
    InterruptsHeld held;
    // A set that does not go in is done with: nothing of it is left.
    const auto failed = [&](std::string message) {
        discardAll(&message);
        releaseLocks(&message);
        opened_ = false;
        return fail(error, message);
    };
    for (size_t i = 0; i < outputs_.size(); ++i) {
        if (!finish(i, error)) return failed(*error);
    }
    // Said once, for the first output in a folder that has gone: its
    // temporaries are removed wherever it went, by the folder's handle.
    for (const std::unique_ptr<Output> &output : outputs_) {
        if (output->folder->stillAtItsPath()) continue;
        const std::string &path = output->file.path_;
        return failed("cannot write " + path + ": its folder " + folderOf(path) +
                      " was moved or removed while ostrel-host ran; nothing was written");
    }
    // Links last: on Windows one cannot be put back once it is replaced.
    std::vector<Output *> order;
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::unique_ptr<Output> &output : outputs_) {
            FileStatus old;
            bool missing = false;
            std::string ignored;
            const bool overLink = !linksCanBeMovedAside() &&
                                  statusIn(*output->folder, output->name, &old, &missing, &ignored) &&
                                  old.link;
            if (overLink == (pass == 1)) order.push_back(output.get());
        }
    }
    const auto putAllBack = [&](std::string *message) {
        for (size_t j = order.size(); j-- > 0;) putBack(*order[j], message);
    };
    for (size_t i = 0; i < order.size(); ++i) {
        std::string reason;
        if (putInPlace(*order[i], &reason)) continue;
        std::string message = "cannot write " + order[i]->file.path_ + ": " + reason;
        if (i > 0) message += "; the outputs written before it are back as they were";
        putAllBack(&message);
        return failed(message);
    }
    // An interrupt that came meanwhile ends the run as the hold ends: a run
    // that ends as interrupted replaces nothing.
    if (interruptPending()) {
        std::string message = "interrupted; the outputs are back as they were";
        putAllBack(&message);
        return failed(message);
    }
    // The new names on the disk before the old files go: a power cut after
    // this finds the set in place.
    for (const std::unique_ptr<Folder> &folder : folders_) {
        std::string reason;
        if (flushFolder(*folder, &reason)) continue;
        std::string path;
        for (const std::unique_ptr<Output> &output : outputs_) {
            if (output->folder == folder.get() && path.empty()) path = output->file.path_;
        }
        std::string message = "cannot write " + path +
                              ": its folder cannot be flushed to the disk: " + reason +
                              "; the outputs are back as they were";
        putAllBack(&message);
        return failed(message);
    }
    // Every new file is in place: what is left of the old ones goes.
    committed_ = true;
    std::string message;
    for (const std::unique_ptr<Output> &output : outputs_) {
        if (output->how != Output::Swapped) continue;
        std::string gone;
        std::string reason;
        if (!output->removeTemporary(&gone, &reason))
            message += "; the old " + output->file.path_ + " is left as " + output->beside(gone) + ": " +
                       reason;
    }
    releaseLocks(&message);
    if (message.empty()) return true;
    return fail(error, "the outputs are in place, but" + message.substr(1));
}

bool writeOutputFile(const std::string &path, const void *data, size_t size, std::string *error) {
    OutputSet set;
    const size_t output = set.write(path, "the file");
    if (set.open(error) != 0) return false;
    set.file(output).write(data, size);
    return set.commit(error);
}

}  // namespace testhost
