// What Linux and Windows share of the system's files: names and paths, and
// the counting of every call that changes a user's folder before the
// platform's own file makes it.
#include <atomic>
#include <cstdio>

#include "testhost/files/faults.h"
#include "testhost/files/system_calls.h"
#include "testhost/files/system_files.h"

namespace testhost {
namespace {

// `at` stays one past the character looked at, so the unsigned index can count down to 0 without
// wrapping, and an empty path gives npos.
size_t lastSeparator(const std::string &path) {
    for (size_t at = path.size(); at > 0; --at) {
        if (isPathSeparator(path[at - 1])) return at - 1;
    }
    return std::string::npos;
}

// Changes A to Z alone, whatever the locale, so the bytes of a UTF-8 name beyond ASCII stay as
// they are.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Atomic, so that two threads asking for a name at once get different numbers.
std::atomic<unsigned> nameCount{0};

}  // namespace

const char *kindWords(FileKind kind) {
    switch (kind) {
        case FileKind::Directory: return "a directory";
        case FileKind::Device: return "a device";
        case FileKind::Pipe: return "a pipe";
        case FileKind::Regular:
        case FileKind::Other: break;
    }
    return "not a regular file";
}

// A path that ends in a separator gives an empty name.
std::string finalName(const std::string &path) {
    const size_t slash = lastSeparator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The separator is kept as the path has it: "out/a.wav" with "b.tmp" gives "out/b.tmp", and a bare
// "a.wav" gives "b.tmp".
std::string besidePath(const std::string &path, const std::string &name) {
    const size_t slash = lastSeparator(path);
    return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

std::string folderOf(const std::string &path) {
    const size_t slash = lastSeparator(path);
    if (slash == std::string::npos) return ".";
    // A separator at the very start is the root itself and must stay: "/a" gives "/", where
    // cutting before it would leave an empty path.
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

// Only the final name counts, without letter case, and only up to its first dot: "out/Nul .txt" is
// cut to "Nul ", loses its space and matches "nul".
bool isWindowsDeviceName(const std::string &path) {
    std::string base = finalName(path);
    base = base.substr(0, base.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char &c : base) c = asciiLower(c);
    static const char *const devices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char *device : devices) {
        if (base == device) return true;
    }
    // A name shorter than three characters fails both comparisons, so the substr(3) below never
    // starts past the end.
    if (base.compare(0, 3, "com") != 0 && base.compare(0, 3, "lpt") != 0) return false;
    // COM0 to COM9 and LPT0 to LPT9, and COM and LPT with the superscript
    // digits ¹, ² and ³ (U+00B9, U+00B2, U+00B3), which Windows counts as 1 to 3.
    const std::string digit = base.substr(3);
    // Exactly one digit may follow: "com1" is a device, "com" and "com10" are not. A superscript
    // digit is two bytes in UTF-8, hence the comparisons of whole strings.
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

std::string runOwnName(const char *suffix) {
    char name[48];
    // Process 0x1a2b asking first with "tmp" gets ".ostrel-1a2b-0.tmp". The suffix must stay
    // short: snprintf cuts what does not fit the buffer, and a cut name could lose its ending.
    std::snprintf(name, sizeof name, ".ostrel-%lx-%u.%s", processId(), nameCount.fetch_add(1), suffix);
    return name;
}

// Goes to the platform's calls directly, past the fault counting, so a swap counts once in swapIn
// however it is carried out. No rename here may replace a file, so a name that someone else takes
// in between makes the step fail and nothing is overwritten.
bool swapByRenames(const Folder &folder, const std::string &first, const std::string &second,
                   std::string *reason) {
    const std::string aside = runOwnName("old");
    bool taken = false;
    // The undoing renames report here, so `reason` keeps the failure that stopped the swap.
    std::string undone;
    if (!systemCalls.rename(folder, second, aside, false, reason, &taken)) return false;
    if (!systemCalls.rename(folder, first, second, false, reason, &taken)) {
        // Only `second` has moved so far, so one rename restores both names. If that fails too,
        // the message must say where the old file now is.
        if (!systemCalls.rename(folder, aside, second, false, &undone, &taken)) {
            *reason += "; the file that was " + second + " is kept as " + aside;
        }
        return false;
    }
    if (systemCalls.rename(folder, aside, first, false, reason, &taken)) return true;
    // Undone in reverse order: `second` has to be free again before the file set aside can return
    // to it. If the first rename fails, the other is not tried and the old file stays aside.
    if (!systemCalls.rename(folder, second, first, false, &undone, &taken) ||
        !systemCalls.rename(folder, aside, second, false, &undone, &taken)) {
        *reason += "; the file that was " + second + " is kept as " + aside;
    }
    return false;
}

// An existing file is placed by its identity with an empty name, a missing one by its folder's
// identity and its folded name. That lets two spellings of a file not yet created be compared,
// such as "a.wav" and "./a.wav".
bool placeOf(const std::string &path, FilePlace *place, std::string *reason) {
    FileStatus status;
    bool missing = false;
    if (statusOf(path, &status, &missing, reason)) {
        *place = FilePlace{status.identity, ""};
        return true;
    }
    // A failure other than a missing file is an error: the path may well exist, and its folder and
    // name would not tell which file it is.
    if (!missing) return false;
    // The folder has to exist, for without its identity there is no place to give.
    if (!statusOf(folderOf(path), &status, &missing, reason)) return false;
    *place = FilePlace{status.identity, foldedName(finalName(path))};
    return true;
}

// --- The counted calls -------------------------------------------------------------

SystemFile::~SystemFile() {
    // Nobody is left to hear of a failure here, so a caller that needs the result of the close
    // calls close itself first.
    std::string ignored;
    close(&ignored);
}

bool SystemFile::isOpen() const { return handle_ != -1; }

bool SystemFile::writeAll(const void *data, size_t size, std::string *reason) {
    // Files not made by createIn, and locks, are left out of the count. An injected fault returns
    // before the system is asked, so nothing is written.
    if (made_ && faultAt(SystemCall::Write, reason)) return false;
    return systemCalls.write(handle_, data, size, reason);
}

bool SystemFile::flushToDisk(std::string *reason) {
    if (made_ && faultAt(SystemCall::Fsync, reason)) return false;
    return systemCalls.fsync(handle_, reason);
}

bool SystemFile::takeMode(const FileMode &mode, std::string *reason) {
    // Counted whatever the file, unlike writes, flushes and closes, which look at `made_`.
    if (faultAt(SystemCall::Chmod, reason)) return false;
    return systemCalls.chmod(handle_, mode, reason);
}

bool SystemFile::close(std::string *reason) {
    if (handle_ == -1) return true;
    // The members are cleared before the system is called, so that a second close, or the
    // destructor after a failed one, finds nothing open and cannot close a handle number since
    // given to another file.
    const intptr_t handle = handle_;
    const bool made = made_;
    handle_ = -1;
    made_ = false;
    // An injected failure closes the file all the same, as Linux frees a
    // descriptor whose close failed.
    std::string ignored;
    if (made && faultAt(SystemCall::Close, reason)) {
        systemCalls.close(handle, &ignored);
        return false;
    }
    return systemCalls.close(handle, reason);
}

bool createIn(const Folder &folder, const std::string &name, bool shared, SystemFile *file,
              std::string *reason, bool *taken) {
    *taken = false;
    std::string ignored;
    // Whatever `file` held is closed first, even if the creation then fails; otherwise adopting
    // the new handle would lose the old one.
    file->close(&ignored);
    // `taken` is still false here, so an injected failure is not mistaken for a name already in
    // use.
    if (faultAt(SystemCall::Create, reason)) return false;
    intptr_t handle = -1;
    if (!systemCalls.create(folder, name, shared, &handle, reason, taken)) return false;
    // A lock is only ever closed, which ends it whatever the close says.
    SystemFileAccess::adopt(file, handle, !shared);
    return true;
}

bool renameIn(const Folder &folder, const std::string &from, const std::string &to, bool replace,
              std::string *reason, bool *taken) {
    *taken = false;
    if (faultAt(SystemCall::Rename, reason)) return false;
    return systemCalls.rename(folder, from, to, replace, reason, taken);
}

bool swapIn(const Folder &folder, const std::string &first, const std::string &second,
            std::string *reason) {
    // One count for the whole swap, also where the platform makes it out of several renames.
    if (faultAt(SystemCall::Swap, reason)) return false;
    return systemCalls.swap(folder, first, second, reason);
}

bool removeIn(const Folder &folder, const std::string &name, std::string *reason) {
    // On an injected failure the file stays in the folder, as after a real one.
    if (faultAt(SystemCall::Unlink, reason)) return false;
    return systemCalls.unlink(folder, name, reason);
}

bool flushFolder(const Folder &folder, std::string *reason) {
    if (faultAt(SystemCall::FolderFlush, reason)) return false;
    return systemCalls.flushFolder(folder, reason);
}

}  // namespace testhost
