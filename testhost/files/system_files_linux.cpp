// The system's files on Linux: descriptors, and every change to a folder
// made relative to the folder's own descriptor (openat, renameat2, unlinkat),
// so that it lands in that folder wherever it has gone meanwhile.
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "testhost/files/system_calls.h"
#include "testhost/files/system_files.h"

namespace testhost {
namespace {

bool failWith(int code, std::string *reason, bool *missing = nullptr) {
    *reason = std::strerror(code);
    if (missing != nullptr) *missing = code == ENOENT;
    return false;
}

int descriptorOf(intptr_t handle) { return static_cast<int>(handle); }

FileStatus statusFrom(const struct stat &information) {
    FileStatus status;
    if (S_ISREG(information.st_mode)) {
        status.kind = FileKind::Regular;
    } else if (S_ISDIR(information.st_mode)) {
        status.kind = FileKind::Directory;
    } else if (S_ISCHR(information.st_mode) || S_ISBLK(information.st_mode)) {
        status.kind = FileKind::Device;
    } else if (S_ISFIFO(information.st_mode)) {
        status.kind = FileKind::Pipe;
    }
    status.identity.volume = static_cast<uint64_t>(information.st_dev);
    status.identity.index = static_cast<uint64_t>(information.st_ino);
    status.size = information.st_size > 0 ? static_cast<uint64_t>(information.st_size) : 0;
    status.modified = static_cast<int64_t>(information.st_mtim.tv_sec) * 1000000000 +
                      information.st_mtim.tv_nsec;
    status.mode.bits = static_cast<uint32_t>(information.st_mode & 07777);
    status.mode.owner = static_cast<uint32_t>(information.st_uid);
    status.mode.group = static_cast<uint32_t>(information.st_gid);
    return status;
}

// --- The calls that change a folder ----------------------------------------------

bool createFile(const Folder &folder, const std::string &name, bool shared, intptr_t *handle,
                std::string *reason, bool *taken) {
    // 0666: the umask decides, as for any new file. A lock is opened to be
    // read and written by the run that checks whether it is held.
    const int access = shared ? O_RDWR : O_WRONLY;
    const int descriptor = openat(descriptorOf(folder.handle()), name.c_str(),
                                  access | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        *taken = errno == EEXIST;
        return failWith(errno, reason);
    }
    *handle = descriptor;
    return true;
}

bool writeFile(intptr_t handle, const void *data, size_t size, std::string *reason) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptorOf(handle), bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return failWith(errno, reason);
        if (written == 0) return failWith(ENOSPC, reason);
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool fsyncFile(intptr_t handle, std::string *reason) {
    return fsync(descriptorOf(handle)) == 0 || failWith(errno, reason);
}

bool closeFile(intptr_t handle, std::string *reason) {
    // Linux frees the descriptor even when close fails: never retried.
    const int result = ::close(descriptorOf(handle));
    const int code = errno;
    return result == 0 || code == EINTR || failWith(code, reason);
}

// The owner and the group first (a change of owner clears setuid and
// setgid), then the bits. Only root may give a file another owner, and a
// user only a group of their own: where that is refused the file stays the
// user's own, and keeps no setuid or setgid bit the old file had for
// another owner or group.
bool chmodFile(intptr_t handle, const FileMode &mode, std::string *reason) {
    const int descriptor = descriptorOf(handle);
    struct stat own;
    if (fstat(descriptor, &own) != 0) return failWith(errno, reason);
    const auto owner = static_cast<uid_t>(mode.owner);
    const auto group = static_cast<gid_t>(mode.group);
    bool ownerKept = own.st_uid == owner;
    bool groupKept = own.st_gid == group;
    if (!ownerKept || !groupKept) {
        if (fchown(descriptor, owner, group) == 0) {
            ownerKept = groupKept = true;
        } else if (errno != EPERM) {
            return failWith(errno, reason);
        } else if (!groupKept && fchown(descriptor, static_cast<uid_t>(-1), group) == 0) {
            groupKept = true;
        }
    }
    mode_t bits = static_cast<mode_t>(mode.bits & 07777);
    if (!ownerKept) bits &= static_cast<mode_t>(~S_ISUID);
    if (!groupKept) bits &= static_cast<mode_t>(~S_ISGID);
    return fchmod(descriptor, bits) == 0 || failWith(errno, reason);
}

bool renameFile(const Folder &folder, const std::string &from, const std::string &to, bool replace,
                std::string *reason, bool *taken) {
    const int descriptor = descriptorOf(folder.handle());
    const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
    if (renameat2(descriptor, from.c_str(), descriptor, to.c_str(), flags) == 0) return true;
    if (errno == EEXIST) *taken = true;
    // A file system without the flag: a plain rename, which a file made
    // under the name meanwhile does not stop.
    if (!replace && (errno == EINVAL || errno == ENOSYS)) {
        return renameat(descriptor, from.c_str(), descriptor, to.c_str()) == 0 || failWith(errno, reason);
    }
    return failWith(errno, reason);
}

bool swapFiles(const Folder &folder, const std::string &first, const std::string &second,
               std::string *reason) {
    const int descriptor = descriptorOf(folder.handle());
    if (renameat2(descriptor, first.c_str(), descriptor, second.c_str(), RENAME_EXCHANGE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        return swapByRenames(folder, first, second, reason);
    }
    return failWith(errno, reason);
}

bool unlinkFile(const Folder &folder, const std::string &name, std::string *reason) {
    return unlinkat(descriptorOf(folder.handle()), name.c_str(), 0) == 0 || failWith(errno, reason);
}

bool flushFolderNames(const Folder &folder, std::string *reason) {
    return fsync(descriptorOf(folder.handle())) == 0 || failWith(errno, reason);
}

}  // namespace

const SystemCalls systemCalls = {
    .create = createFile,
    .write = writeFile,
    .fsync = fsyncFile,
    .close = closeFile,
    .chmod = chmodFile,
    .rename = renameFile,
    .swap = swapFiles,
    .unlink = unlinkFile,
    .flushFolder = flushFolderNames,
};

bool isPathSeparator(char c) { return c == '/'; }

std::string pathIn(const Folder &folder, const std::string &name) {
    const std::string &path = folder.path();
    return !path.empty() && path.back() == '/' ? path + name : path + "/" + name;
}

// --- Files -------------------------------------------------------------------------

bool SystemFile::openToRead(const std::string &path, std::string *reason) {
    close(reason);
    // Without O_NONBLOCK, opening a pipe would wait for a writer.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return failWith(errno, reason);
    SystemFileAccess::adopt(this, descriptor, false);
    struct stat information;
    if (fstat(descriptor, &information) == 0 && S_ISREG(information.st_mode)) {
        fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    }
    return true;
}

bool SystemFile::status(FileStatus *status, std::string *reason) const {
    struct stat information;
    if (fstat(descriptorOf(handle_), &information) != 0) return failWith(errno, reason);
    *status = statusFrom(information);
    return true;
}

long long SystemFile::read(void *data, size_t size, std::string *reason) {
    for (;;) {
        const ssize_t got = ::read(descriptorOf(handle_), data, size);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        failWith(errno, reason);
        return -1;
    }
}

// An open file description's lock (not a process's): it ends when this
// descriptor is closed or the process ends, and it conflicts with the
// record locks Wine takes for a Windows program's LockFileEx.
bool SystemFile::lock(bool *held, std::string *reason) {
    *held = false;
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(LockedByte);
    range.l_len = 1;
    if (fcntl(descriptorOf(handle_), F_OFD_SETLK, &range) == 0) return true;
    *held = errno == EAGAIN || errno == EACCES;
    return failWith(errno, reason);
}

// --- Folders -----------------------------------------------------------------------

Folder::~Folder() {
    if (handle_ != -1) ::close(descriptorOf(handle_));
}

bool Folder::open(const std::string &path, std::string *reason) {
    if (handle_ != -1) ::close(descriptorOf(handle_));
    handle_ = -1;
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return failWith(errno, reason);
    struct stat information;
    if (fstat(descriptor, &information) != 0) {
        failWith(errno, reason);
        ::close(descriptor);
        return false;
    }
    handle_ = descriptor;
    path_ = path;
    identity_ = statusFrom(information).identity;
    return true;
}

bool Folder::stillAtItsPath() const {
    struct stat information;
    return stat(path_.c_str(), &information) == 0 && statusFrom(information).identity == identity_;
}

bool statusIn(const Folder &folder, const std::string &name, FileStatus *status, bool *missing,
              std::string *reason) {
    *missing = false;
    const int descriptor = descriptorOf(folder.handle());
    struct stat entry;
    if (fstatat(descriptor, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return failWith(errno, reason, missing);
    if (!S_ISLNK(entry.st_mode)) {
        *status = statusFrom(entry);
        return true;
    }
    struct stat target;
    if (fstatat(descriptor, name.c_str(), &target, 0) == 0) {
        *status = statusFrom(target);
    } else if (errno == ENOENT || errno == ELOOP) {
        *status = FileStatus{};
        status->leadsNowhere = true;
    } else {
        return failWith(errno, reason);
    }
    status->link = true;
    return true;
}

bool openToLockIn(const Folder &folder, const std::string &name, SystemFile *file, bool *missing,
                  std::string *reason) {
    *missing = false;
    std::string ignored;
    file->close(&ignored);
    // Never a link: a lock is a file of its own name.
    const int descriptor = openat(descriptorOf(folder.handle()), name.c_str(),
                                  O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return failWith(errno, reason, missing);
    SystemFileAccess::adopt(file, descriptor, false);
    return true;
}

bool statusOf(const std::string &path, FileStatus *status, bool *missing, std::string *reason) {
    *missing = false;
    struct stat information;
    if (stat(path.c_str(), &information) != 0) return failWith(errno, reason, missing);
    *status = statusFrom(information);
    return true;
}

std::string absolutePath(const std::string &path) {
    if (!path.empty() && path[0] == '/') return path;
    // The system takes no longer path. Where the current folder is that
    // deep, or unknown, the path stays relative, but with a folder in it, so
    // that the library path is never searched for it.
    constexpr size_t LongestPath = 4095;
    const std::string relative = path.find('/') == std::string::npos ? "./" + path : path;
    char *folder = getcwd(nullptr, 0);
    if (folder == nullptr) return relative;
    std::string absolute = std::string(folder) + "/" + path;
    std::free(folder);
    return absolute.size() <= LongestPath ? absolute : relative;
}

bool isDeviceName(const std::string &) { return false; }

std::string nameRefusal(const std::string &) { return std::string(); }

bool linksCanBeMovedAside() { return true; }

std::string foldedName(const std::string &name) { return name; }

// --- The process -----------------------------------------------------------------

unsigned long processId() { return static_cast<unsigned long>(getpid()); }

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

bool standardOutputIsOpen() { return fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF; }

// A Linux terminal takes the text as it is.
Utf8Console::Utf8Console() = default;
Utf8Console::~Utf8Console() { static_cast<void>(before_); }

}  // namespace testhost
