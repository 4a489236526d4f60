#include "testhost/files/system_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace testhost {
namespace {

bool isSeparator(char c) {
#if defined(_WIN32)
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

size_t lastSeparator(const std::string &path) {
    for (size_t at = path.size(); at > 0; --at) {
        if (isSeparator(path[at - 1])) return at - 1;
    }
    return std::string::npos;
}

// The folder part of a path ("." when it has none).
std::string folderOf(const std::string &path) {
    const size_t slash = lastSeparator(path);
    if (slash == std::string::npos) return ".";
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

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

std::string finalName(const std::string &path) {
    const size_t slash = lastSeparator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string besidePath(const std::string &path, const std::string &name) {
    const size_t slash = lastSeparator(path);
    return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

bool isWindowsDeviceName(const std::string &path) {
    std::string base = finalName(path);
    base = base.substr(0, base.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char &c : base) c = asciiLower(c);
    static const char *const devices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char *device : devices) {
        if (base == device) return true;
    }
    // COM0 to COM9 and LPT0 to LPT9.
    return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
           base[3] >= '0' && base[3] <= '9';
}

#if defined(_WIN32)

// --- Windows -------------------------------------------------------------------

std::string utf8Of(const wchar_t *text, size_t length) {
    if (length == 0) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr,
                                         nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
                            nullptr);
    }
    return out;
}

std::wstring wideOf(const std::string &text) {
    if (text.empty()) return std::wstring();
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                         0);
    std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    }
    return out;
}

std::wstring systemPath(const std::string &path) {
    const std::wstring given = wideOf(path);
    const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return given;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
    full.resize(length < needed ? length : 0);
    if (full.empty()) return given;
    // Already in a form the system takes as it stands: \\?\ or a device \\.\.
    if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0) return full;
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

namespace {

// Words for a Windows error code: the common ones as Linux words them.
std::string windowsReason(unsigned long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: return "No such file or directory";
        case ERROR_ACCESS_DENIED: return "Permission denied";
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return "File exists";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return "No space left on device";
        case ERROR_FILENAME_EXCED_RANGE: return "File name too long";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return "another program is using the file";
        case ERROR_NOT_SAME_DEVICE: return "Invalid cross-device link";
        default: break;
    }
    wchar_t text[256] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(code), 0, text, 256, nullptr);
    std::string words = utf8Of(text, length);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.')) {
        words.pop_back();
    }
    if (words.empty()) words = "the system refused";
    return words + " (Windows error " + std::to_string(code) + ")";
}

HANDLE asHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool failWith(DWORD code, std::string *reason, bool *missing = nullptr) {
    *reason = windowsReason(code);
    if (missing != nullptr) *missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return false;
}

bool statusOfHandle(HANDLE handle, FileStatus *status, std::string *reason) {
    *status = FileStatus{};
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_CHAR) {
        status->kind = FileKind::Device;
        return true;
    }
    if (type == FILE_TYPE_PIPE) {
        status->kind = FileKind::Pipe;
        return true;
    }
    if (type != FILE_TYPE_DISK) return true;  // Other
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)) return failWith(GetLastError(), reason);
    status->kind = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory
                                                                                  : FileKind::Regular;
    status->readOnly = (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    status->identity.volume = information.dwVolumeSerialNumber;
    status->identity.index = (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    status->size = (uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
    status->modified = static_cast<int64_t>((uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32) |
                                            information.ftLastWriteTime.dwLowDateTime);
    return true;
}

// Another program (a virus scanner, an indexer, a viewer of the old file)
// may hold a file for a moment; Windows then refuses a rename or removal.
bool isMomentaryRefusal(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

template <typename Attempt>
bool retryingBriefly(Attempt attempt, DWORD *code) {
    constexpr int Attempts = 20;
    constexpr DWORD PauseMs = 50;
    for (int i = 0;; ++i) {
        if (attempt()) return true;
        *code = GetLastError();
        if (!isMomentaryRefusal(*code) || i + 1 == Attempts) return false;
        Sleep(PauseMs);
    }
}

}  // namespace

bool SystemFile::openToRead(const std::string &path, std::string *reason) {
    close(reason);
    // Backup semantics open a folder too, so that it is refused as one.
    HANDLE handle = CreateFileW(systemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failWith(GetLastError(), reason);
    handle_ = reinterpret_cast<intptr_t>(handle);
    return true;
}

bool SystemFile::createNew(const std::string &path, std::string *reason, bool *taken) {
    close(reason);
    // Shared for removal: an interrupt handler on another thread removes the
    // file while it is still open here.
    HANDLE handle = CreateFileW(systemPath(path).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (taken != nullptr) *taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        return failWith(code, reason);
    }
    handle_ = reinterpret_cast<intptr_t>(handle);
    return true;
}

bool SystemFile::status(FileStatus *status, std::string *reason) const {
    return statusOfHandle(asHandle(handle_), status, reason);
}

long long SystemFile::read(void *data, size_t size, std::string *reason) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(asHandle(handle_), data, chunk, &got, nullptr)) {
        const DWORD code = GetLastError();
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
        failWith(code, reason);
        return -1;
    }
    return got;
}

bool SystemFile::writeAll(const void *data, size_t size, std::string *reason) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(asHandle(handle_), bytes, chunk, &written, nullptr))
            return failWith(GetLastError(), reason);
        if (written == 0) return failWith(ERROR_DISK_FULL, reason);
        bytes += written;
        size -= written;
    }
    return true;
}

bool SystemFile::flushToDisk(std::string *reason) {
    return FlushFileBuffers(asHandle(handle_)) != 0 || failWith(GetLastError(), reason);
}

bool SystemFile::close(std::string *reason) {
    if (handle_ == -1) return true;
    const bool closed = CloseHandle(asHandle(handle_)) != 0;
    const DWORD code = GetLastError();
    handle_ = -1;
    return closed || failWith(code, reason);
}

bool statusOf(const std::string &path, FileStatus *status, bool *missing, std::string *reason) {
    *missing = false;
    HANDLE handle = CreateFileW(systemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failWith(GetLastError(), reason, missing);
    const bool known = statusOfHandle(handle, status, reason);
    CloseHandle(handle);
    return known;
}

bool renameFile(const std::string &from, const std::string &to, std::string *reason) {
    const std::wstring source = systemPath(from);
    const std::wstring target = systemPath(to);
    DWORD code = 0;
    if (retryingBriefly(
            [&] {
                return MoveFileExW(source.c_str(), target.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
            },
            &code)) {
        return true;
    }
    return failWith(code, reason);
}

bool removeFile(const std::string &path, std::string *reason) {
    const std::wstring target = systemPath(path);
    DWORD code = 0;
    if (retryingBriefly([&] { return DeleteFileW(target.c_str()) != 0; }, &code)) return true;
    return failWith(code, reason);
}

bool renameToNew(const std::string &from, const std::string &to, std::string *reason, bool *taken) {
    const std::wstring source = systemPath(from);
    const std::wstring target = systemPath(to);
    DWORD code = 0;
    if (retryingBriefly(
            [&] { return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0; },
            &code)) {
        return true;
    }
    *taken = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
    return failWith(code, reason);
}

SwapResult swapFiles(const std::string &, const std::string &, std::string *) {
    return SwapResult::Unsupported;
}

std::string absolutePath(const std::string &path) {
    const std::wstring full = systemPath(path);
    return utf8Of(full.data(), full.size());
}

namespace {
std::string foldedName(const std::string &name) {
    std::wstring wide = wideOf(name);
    if (!wide.empty()) CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return utf8Of(wide.data(), wide.size());
}
}  // namespace

#else

// --- Linux -----------------------------------------------------------------------

namespace {

bool failWith(int code, std::string *reason, bool *missing = nullptr) {
    *reason = std::strerror(code);
    if (missing != nullptr) *missing = code == ENOENT;
    return false;
}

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
    return status;
}

std::string foldedName(const std::string &name) { return name; }

}  // namespace

bool SystemFile::openToRead(const std::string &path, std::string *reason) {
    close(reason);
    // Without O_NONBLOCK, opening a pipe would wait for a writer.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return failWith(errno, reason);
    handle_ = descriptor;
    struct stat information;
    if (fstat(descriptor, &information) == 0 && S_ISREG(information.st_mode)) {
        fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    }
    return true;
}

bool SystemFile::createNew(const std::string &path, std::string *reason, bool *taken) {
    close(reason);
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        if (taken != nullptr) *taken = errno == EEXIST;
        return failWith(errno, reason);
    }
    handle_ = descriptor;
    return true;
}

bool SystemFile::status(FileStatus *status, std::string *reason) const {
    struct stat information;
    if (fstat(static_cast<int>(handle_), &information) != 0) return failWith(errno, reason);
    *status = statusFrom(information);
    return true;
}

long long SystemFile::read(void *data, size_t size, std::string *reason) {
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), data, size);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        failWith(errno, reason);
        return -1;
    }
}

bool SystemFile::writeAll(const void *data, size_t size, std::string *reason) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    while (size > 0) {
        const ssize_t written = ::write(static_cast<int>(handle_), bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return failWith(errno, reason);
        if (written == 0) return failWith(ENOSPC, reason);
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool SystemFile::flushToDisk(std::string *reason) {
    return fsync(static_cast<int>(handle_)) == 0 || failWith(errno, reason);
}

bool SystemFile::close(std::string *reason) {
    if (handle_ == -1) return true;
    // Linux frees the descriptor even when close fails: never retried.
    const int result = ::close(static_cast<int>(handle_));
    const int code = errno;
    handle_ = -1;
    return result == 0 || code == EINTR || failWith(code, reason);
}

bool statusOf(const std::string &path, FileStatus *status, bool *missing, std::string *reason) {
    *missing = false;
    struct stat information;
    if (stat(path.c_str(), &information) != 0) return failWith(errno, reason, missing);
    *status = statusFrom(information);
    return true;
}

bool renameFile(const std::string &from, const std::string &to, std::string *reason) {
    return std::rename(from.c_str(), to.c_str()) == 0 || failWith(errno, reason);
}

bool removeFile(const std::string &path, std::string *reason) {
    return ::unlink(path.c_str()) == 0 || failWith(errno, reason);
}

bool renameToNew(const std::string &from, const std::string &to, std::string *reason, bool *taken) {
    *taken = false;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) *taken = true;
    // A file system without the flag: a plain rename, which a file made
    // under the name meanwhile does not stop.
    if (errno == EINVAL || errno == ENOSYS) return renameFile(from, to, reason);
    return failWith(errno, reason);
}

SwapResult swapFiles(const std::string &first, const std::string &second, std::string *reason) {
    if (renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) {
        return SwapResult::Swapped;
    }
    const int code = errno;
    failWith(code, reason);
    if (code == ENOENT && ::access(first.c_str(), F_OK) == 0) return SwapResult::SecondMissing;
    if (code == EINVAL || code == ENOSYS || code == EOPNOTSUPP) return SwapResult::Unsupported;
    return SwapResult::Failed;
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

#endif

SystemFile::~SystemFile() {
    std::string ignored;
    close(&ignored);
}

bool SystemFile::isOpen() const { return handle_ != -1; }

bool placeOf(const std::string &path, FilePlace *place, std::string *reason) {
    FileStatus status;
    bool missing = false;
    if (statusOf(path, &status, &missing, reason)) {
        *place = FilePlace{status.identity, ""};
        return true;
    }
    if (!missing) return false;
    if (!statusOf(folderOf(path), &status, &missing, reason)) return false;
    *place = FilePlace{status.identity, foldedName(finalName(path))};
    return true;
}

}  // namespace testhost
