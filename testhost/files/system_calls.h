// Within testhost/files only: what each platform's file (system_files_linux.cpp,
// system_files_windows.cpp) gives the code both share. The calls that change
// a user's folder are one record, so that the shared code counts each of them
// (faults.h) before it makes the call, the same way on both systems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "testhost/files/system_files.h"

namespace testhost {

struct SystemCalls {
    bool (*create)(const Folder &folder, const std::string &name, bool shared, intptr_t *handle,
                   std::string *reason, bool *taken);
    bool (*write)(intptr_t handle, const void *data, size_t size, std::string *reason);
    bool (*fsync)(intptr_t handle, std::string *reason);
    bool (*close)(intptr_t handle, std::string *reason);
    bool (*chmod)(intptr_t handle, const FileMode &mode, std::string *reason);
    bool (*rename)(const Folder &folder, const std::string &from, const std::string &to, bool replace,
                   std::string *reason, bool *taken);
    bool (*swap)(const Folder &folder, const std::string &first, const std::string &second,
                 std::string *reason);
    bool (*unlink)(const Folder &folder, const std::string &name, std::string *reason);
    bool (*flushFolder)(const Folder &folder, std::string *reason);
};
// The platform's own, uncounted.
extern const SystemCalls systemCalls;

// Whether `c` separates the parts of a path ('/'; on Windows '\\' too).
bool isPathSeparator(char c);

// Gives `file` an open handle; `made`: an output created by createIn, so
// that its writes, flushes and close count.
struct SystemFileAccess {
    static void adopt(SystemFile *file, intptr_t handle, bool made) {
        file->handle_ = handle;
        file->made_ = made;
    }
};

// Where a lock file is locked: a byte far past its end, so that on Windows,
// whose locks keep others from reading the bytes they cover, nothing is kept
// from anyone; and the same byte on both systems, so that a Windows run under
// Wine and a Linux run see each other's locks.
constexpr uint64_t LockedByte = uint64_t{1} << 30;

// The swap of two names in three renames, for a system that cannot swap them
// at once: `second` aside to a name of this run's, `first` to `second`, the
// one aside to `first`; each undone on a failure. Uncounted.
bool swapByRenames(const Folder &folder, const std::string &first, const std::string &second,
                   std::string *reason);

// A name of this run's own in a folder, for a file it keeps aside for a
// moment (".ostrel-PID-N.SUFFIX"): short, so that it fits wherever the
// target's name fits, and no device of Windows has it.
std::string runOwnName(const char *suffix);

}  // namespace testhost
