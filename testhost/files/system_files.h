// The operating system's files as the test host uses them, and the one place
// where Linux and Windows differ. Paths are UTF-8 text throughout the test
// host. On Windows every call converts its path to the wide-character API's
// form, made absolute and given the \\?\ prefix, so that names outside the
// code page and paths longer than 260 characters work and no name is looked
// up anywhere but where it says. Failures come back as the system's reason in
// words ("No such file or directory"), the same words on both systems for the
// common ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testhost {

// What identifies a file, whatever name reaches it: the device and inode, or
// on Windows the volume serial number and file index. Symbolic and hard
// links, "./" and "..", symlinked folders and, on Windows, letter case all
// lead to the same identity.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileIdentity &) const = default;
};

enum class FileKind { Regular, Directory, Device, Pipe, Other };

// How messages name a kind that is not a regular file: "a directory",
// "a device", "a pipe", "not a regular file".
const char *kindWords(FileKind kind);

struct FileStatus {
    FileKind kind = FileKind::Other;
    FileIdentity identity;
    uint64_t size = 0;      // as the system states it
    int64_t modified = 0;   // the system's own clock; only compared
    bool readOnly = false;  // Windows: a file it will not let be replaced
};

// One open file: a descriptor, or a Windows handle. Closed when destroyed.
class SystemFile {
  public:
    SystemFile() = default;
    ~SystemFile();
    SystemFile(const SystemFile &) = delete;
    SystemFile &operator=(const SystemFile &) = delete;

    // Opens an existing file to read it, links followed. It never waits: a
    // pipe without a writer or a device opens at once, so that its kind can
    // be told and refused before anything is read. On Windows no other
    // program may write, rename or remove the file while it is open.
    bool openToRead(const std::string &path, std::string *reason);
    // Creates `path` to write it; fails if anything of that name exists
    // (`taken`).
    bool createNew(const std::string &path, std::string *reason, bool *taken = nullptr);
    bool isOpen() const;

    bool status(FileStatus *status, std::string *reason) const;
    // Up to `size` bytes: the count read, 0 at the end, -1 on an error.
    long long read(void *data, size_t size, std::string *reason);
    bool writeAll(const void *data, size_t size, std::string *reason);
    // Everything written is on the disk, not only in the system's cache.
    bool flushToDisk(std::string *reason);
    // Closes the file; false with the reason when the close itself fails
    // (a network file system reports a failed write only here).
    bool close(std::string *reason);
    // The descriptor or the Windows handle; -1 when closed.
    intptr_t handle() const { return handle_; }

  private:
    intptr_t handle_ = -1;
};

// The file `path` leads to, links followed. False with the system's reason
// when there is none; `missing` then says whether nothing has that name.
bool statusOf(const std::string &path, FileStatus *status, bool *missing, std::string *reason);

// Renames `from` to `to`, replacing a file of that name at once. Windows
// refuses while another program holds `to` open; that is retried briefly.
bool renameFile(const std::string &from, const std::string &to, std::string *reason);
bool removeFile(const std::string &path, std::string *reason);
// Renames only where nothing has the name `to` yet (`taken` otherwise).
bool renameToNew(const std::string &from, const std::string &to, std::string *reason, bool *taken);
// Linux: the files of the two names swap places at once, so that neither
// name is ever missing (renameat2's RENAME_EXCHANGE). Windows has no such
// call: Unsupported.
enum class SwapResult { Swapped, SecondMissing, Unsupported, Failed };
SwapResult swapFiles(const std::string &first, const std::string &second, std::string *reason);

// `path` made absolute against the current folder as it is now, so that it
// names the same place whatever the current folder becomes (a plug-in may
// change it).
std::string absolutePath(const std::string &path);

// The final name of a path.
std::string finalName(const std::string &path);
// A path of the name `name` in the folder of `path`.
std::string besidePath(const std::string &path, const std::string &name);

// Whether the final name is one that Windows keeps for a device in every
// folder: "nul", "CON", "com1.txt", "aux.tar.gz", "lpt2 ".
bool isWindowsDeviceName(const std::string &path);

// Where a path leads: for an existing file, its identity; for a name not
// taken yet, its folder's identity and the name in it (case-folded on
// Windows, whose volumes do not tell letter case apart). Two paths that lead
// to the same place name one file. False when neither the file nor its
// folder can be found.
struct FilePlace {
    FileIdentity identity;
    std::string newName;  // empty: an existing file
    bool operator==(const FilePlace &) const = default;
};
bool placeOf(const std::string &path, FilePlace *place, std::string *reason);

#if defined(_WIN32)
// The wide-character form of `path` for the Windows API: absolute, with the
// \\?\ prefix (\\?\UNC\ for a share).
std::wstring systemPath(const std::string &path);
std::string utf8Of(const wchar_t *text, size_t length);
std::wstring wideOf(const std::string &text);
#endif

}  // namespace testhost
