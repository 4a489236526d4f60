// The system's files on Windows: handles and the wide-character API. A
// folder is held open while outputs are made in it, without sharing its
// removal, so that no other program can rename or remove it meanwhile, and
// every path made in it stays where it was.
//
// Wine keeps a symbolic link as the Linux link it is, and a rename or a
// removal of a link's name there moves or removes the file it leads to. So
// a link is told apart here from the path the opened file really has, and
// the one call that is made to a link's name is a rename over it (which
// replaces the link itself on Windows and under Wine alike).
#include <windows.h>
// After windows.h, which it needs.
#include <io.h>

#include <cstdio>

#include "testhost/files/system_calls.h"
#include "testhost/files/system_files.h"
#include "testhost/files/windows_paths.h"

namespace testhost {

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
        case ERROR_PATH_NOT_FOUND: return "No such file or directory";
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME: return "not a name Windows allows";
        case ERROR_DIRECTORY: return "Not a directory";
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
intptr_t fromHandle(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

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
    status->mode.bits = information.dwFileAttributes;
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

// The path the system gives an open file or folder: where it really is,
// every link on the way resolved.
std::wstring finalPathOf(HANDLE handle) {
    const DWORD needed = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
    if (needed == 0) return std::wstring();
    std::wstring path(needed, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), needed, FILE_NAME_NORMALIZED);
    path.resize(length < needed ? length : 0);
    return path;
}

bool sameFoldedText(const std::wstring &a, const std::wstring &b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring systemPathIn(const Folder &folder, const std::string &name) {
    return systemPath(pathIn(folder, name));
}

// --- The calls that change a folder ----------------------------------------------

bool createFile(const Folder &folder, const std::string &name, bool shared, intptr_t *handle,
                std::string *reason, bool *taken) {
    // Shared for removal: an interrupt handler on another thread removes the
    // file while it is still open here. A lock is shared for reading and
    // writing too, so that another run can open it to see whether it is held.
    const DWORD access = shared ? GENERIC_READ | GENERIC_WRITE | DELETE : GENERIC_WRITE | DELETE;
    const DWORD sharing = shared ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                                 : FILE_SHARE_DELETE;
    HANDLE created = CreateFileW(systemPathIn(folder, name).c_str(), access, sharing, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        *taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        return failWith(code, reason);
    }
    *handle = fromHandle(created);
    return true;
}

bool writeFile(intptr_t handle, const void *data, size_t size, std::string *reason) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(asHandle(handle), bytes, chunk, &written, nullptr))
            return failWith(GetLastError(), reason);
        if (written == 0) return failWith(ERROR_DISK_FULL, reason);
        bytes += written;
        size -= written;
    }
    return true;
}

bool fsyncFile(intptr_t handle, std::string *reason) {
    return FlushFileBuffers(asHandle(handle)) != 0 || failWith(GetLastError(), reason);
}

bool closeFile(intptr_t handle, std::string *reason) {
    return CloseHandle(asHandle(handle)) != 0 || failWith(GetLastError(), reason);
}

// The attributes that make a file what it was to a user: hidden and system.
// (Read-only is refused before anything is written, and archive is a new
// file's own.)
bool chmodFile(intptr_t handle, const FileMode &mode, std::string *reason) {
    const DWORD kept = mode.bits & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    if (kept == 0) return true;
    FILE_BASIC_INFO information = {};  // times of 0: unchanged
    information.FileAttributes = kept | FILE_ATTRIBUTE_ARCHIVE;
    return SetFileInformationByHandle(asHandle(handle), FileBasicInfo, &information,
                                      sizeof information) != 0 ||
           failWith(GetLastError(), reason);
}

bool renameFile(const Folder &folder, const std::string &from, const std::string &to, bool replace,
                std::string *reason, bool *taken) {
    const std::wstring source = systemPathIn(folder, from);
    const std::wstring target = systemPathIn(folder, to);
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    DWORD code = 0;
    if (retryingBriefly([&] { return MoveFileExW(source.c_str(), target.c_str(), flags) != 0; }, &code)) {
        return true;
    }
    *taken = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
    return failWith(code, reason);
}

bool unlinkFile(const Folder &folder, const std::string &name, std::string *reason) {
    const std::wstring target = systemPathIn(folder, name);
    DWORD code = 0;
    if (retryingBriefly([&] { return DeleteFileW(target.c_str()) != 0; }, &code)) return true;
    return failWith(code, reason);
}

bool flushFolderNames(const Folder &, std::string *) { return true; }

}  // namespace

const SystemCalls systemCalls = {
    .create = createFile,
    .write = writeFile,
    .fsync = fsyncFile,
    .close = closeFile,
    .chmod = chmodFile,
    .rename = renameFile,
    .swap = swapByRenames,
    .unlink = unlinkFile,
    .flushFolder = flushFolderNames,
};

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

std::string pathIn(const Folder &folder, const std::string &name) {
    const std::string &path = folder.path();
    return !path.empty() && isPathSeparator(path.back()) ? path + name : path + "\\" + name;
}

// --- Files -------------------------------------------------------------------------

bool SystemFile::openToRead(const std::string &path, std::string *reason) {
    close(reason);
    // Backup semantics open a folder too, so that it is refused as one.
    HANDLE opened = CreateFileW(systemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN,
                                nullptr);
    if (opened == INVALID_HANDLE_VALUE) return failWith(GetLastError(), reason);
    SystemFileAccess::adopt(this, fromHandle(opened), false);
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

bool SystemFile::lock(bool *held, std::string *reason) {
    *held = false;
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(LockedByte & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(LockedByte >> 32);
    if (LockFileEx(asHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return true;
    const DWORD code = GetLastError();
    *held = code == ERROR_LOCK_VIOLATION || code == ERROR_SHARING_VIOLATION;
    return failWith(code, reason);
}

// --- Folders -----------------------------------------------------------------------

Folder::~Folder() {
    if (handle_ != -1) CloseHandle(asHandle(handle_));
}

bool Folder::open(const std::string &given, std::string *reason) {
    if (handle_ != -1) CloseHandle(asHandle(handle_));
    handle_ = -1;
    // A drive's root with its backslash: without, \\?\C: is the volume itself.
    const std::string path = !given.empty() && given.back() == ':' ? given + "\\" : given;
    // Not shared for removal: no other program renames or removes the
    // folder while it is held.
    HANDLE opened = CreateFileW(systemPath(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return failWith(GetLastError(), reason);
    FileStatus status;
    if (!statusOfHandle(opened, &status, reason) || status.kind != FileKind::Directory) {
        if (status.kind != FileKind::Directory) failWith(ERROR_DIRECTORY, reason);
        CloseHandle(opened);
        return false;
    }
    handle_ = fromHandle(opened);
    path_ = path;
    identity_ = status.identity;
    return true;
}

bool Folder::stillAtItsPath() const {
    FileStatus status;
    bool missing = false;
    std::string reason;
    return statusOf(path_, &status, &missing, &reason) && status.identity == identity_;
}

bool statusIn(const Folder &folder, const std::string &name, FileStatus *status, bool *missing,
              std::string *reason) {
    *missing = false;
    const std::wstring path = systemPathIn(folder, name);
    // The entry itself, not what a link leads to: its own name, and on
    // Windows its reparse point (Wine shows a Linux link as the file it
    // leads to).
    WIN32_FIND_DATAW entry;
    HANDLE found = FindFirstFileW(path.c_str(), &entry);
    if (found == INVALID_HANDLE_VALUE) return failWith(GetLastError(), reason, missing);
    FindClose(found);
    const bool reparsePoint = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    HANDLE opened = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return failWith(code, reason);
        *status = FileStatus{};
        status->link = true;
        status->leadsNowhere = true;
        return true;
    }
    const bool known = statusOfHandle(opened, status, reason);
    const std::wstring reached = finalPathOf(opened);
    CloseHandle(opened);
    if (!known) return false;
    // A name whose file is elsewhere than the folder's own path and the name
    // is a link.
    const std::wstring folderPath = finalPathOf(asHandle(folder.handle()));
    const std::wstring named = folderPath +
                               (folderPath.empty() || folderPath.back() == L'\\' ? L"" : L"\\") +
                               entry.cFileName;
    status->link = reparsePoint || reached.empty() || folderPath.empty() ||
                   !sameFoldedText(reached, named);
    return true;
}

bool openToLockIn(const Folder &folder, const std::string &name, SystemFile *file, bool *missing,
                  std::string *reason) {
    *missing = false;
    std::string ignored;
    file->close(&ignored);
    HANDLE opened = CreateFileW(systemPathIn(folder, name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return failWith(GetLastError(), reason, missing);
    SystemFileAccess::adopt(file, fromHandle(opened), false);
    return true;
}

bool statusOf(const std::string &path, FileStatus *status, bool *missing, std::string *reason) {
    *missing = false;
    HANDLE opened = CreateFileW(systemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return failWith(GetLastError(), reason, missing);
    const bool known = statusOfHandle(opened, status, reason);
    CloseHandle(opened);
    return known;
}

std::string absolutePath(const std::string &path) {
    const std::wstring full = systemPath(path);
    return utf8Of(full.data(), full.size());
}

bool isDeviceName(const std::string &path) { return isWindowsDeviceName(path); }

std::string nameRefusal(const std::string &path) {
    const std::string name = finalName(path);
    // Windows takes names of 255 characters at most (Linux 255 bytes, and says so itself).
    if (wideOf(name).size() > 255) return "File name too long";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || std::string("<>:\"|?*").find(c) != std::string::npos) {
            char shown[8];
            std::snprintf(shown, sizeof shown, byte < 0x20 ? "\\x%02X" : "%c", byte);
            return std::string("not a name Windows allows: it holds '") + shown + "'";
        }
    }
    // Windows drops a final space or dot from a name, except after \\?\,
    // where it makes a file that other programs cannot name.
    if (!name.empty() && (name.back() == ' ' || name.back() == '.'))
        return "not a name Windows allows: it ends in a space or a dot";
    return std::string();
}

bool linksCanBeMovedAside() { return false; }

std::string foldedName(const std::string &name) {
    std::wstring wide = wideOf(name);
    if (!wide.empty()) CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return utf8Of(wide.data(), wide.size());
}

// --- The process -----------------------------------------------------------------

unsigned long processId() { return GetCurrentProcessId(); }

bool standardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

bool standardOutputIsOpen() { return true; }

Utf8Console::Utf8Console() : before_(GetConsoleOutputCP()) { SetConsoleOutputCP(CP_UTF8); }

Utf8Console::~Utf8Console() {
    if (before_ != 0) SetConsoleOutputCP(before_);
}

}  // namespace testhost
