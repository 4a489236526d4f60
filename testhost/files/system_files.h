// The operating system's files as the test host uses them. Paths are UTF-8
// text throughout the test host. What Linux and Windows do differently is in
// one file each (system_files_linux.cpp, system_files_windows.cpp, chosen by
// CMake); this header and system_files.cpp are the same on both. On Windows
// every call converts its path to the wide-character API's form, made
// absolute and given the \\?\ prefix, so that names outside the code page and
// paths longer than 260 characters work and no name is looked up anywhere but
// where it says. Failures come back as the system's reason in words ("No such
// file or directory"), the same words on both systems for the common ones.
//
// The calls that change a user's folder (create, write, fsync, close, chmod,
// rename, swap, unlink, folder flush) each pass a counter of their kind
// first, in the shared code (faults.h), so that a test can make the Nth of
// them fail, counted the same way on both systems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// What a file that replaces another takes over from it: on Linux the
// permission bits, the owner and the group; on Windows the attributes
// (hidden and system are the ones taken over).
struct FileMode {
    uint32_t bits = 0;
    uint32_t owner = 0;
    uint32_t group = 0;
};

struct FileStatus {
    FileKind kind = FileKind::Other;
    FileIdentity identity;
    uint64_t size = 0;      // as the system states it
    int64_t modified = 0;   // the system's own clock; only compared
    bool readOnly = false;  // Windows: a file it will not let be replaced
    FileMode mode;
    // Set by statusIn only: the name is a symbolic link (the rest is of the
    // file it leads to), and one that leads nowhere (the rest is unset).
    bool link = false;
    bool leadsNowhere = false;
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
    bool isOpen() const;

    bool status(FileStatus *status, std::string *reason) const;
    // Up to `size` bytes: the count read, 0 at the end, -1 on an error.
    long long read(void *data, size_t size, std::string *reason);
    // The calls below count (faults.h) on an output made by createIn.
    bool writeAll(const void *data, size_t size, std::string *reason);
    // Everything written is on the disk, not only in the system's cache.
    bool flushToDisk(std::string *reason);
    // Takes over `mode` of the file it is to replace. Linux: the owner and
    // group where this process may give them (as root, or a group it is in),
    // then the permission bits, less setuid and setgid where the owner or
    // group could not be given. Windows: the hidden and system attributes.
    bool takeMode(const FileMode &mode, std::string *reason);
    // Locks the file for this process alone, without waiting: false with
    // `held` set when another process holds it. A lock ends with the
    // process, however it ends.
    bool lock(bool *held, std::string *reason);
    // Closes the file; false with the reason when the close itself fails
    // (a network file system reports a failed write only here).
    bool close(std::string *reason);
    // The descriptor or the Windows handle; -1 when closed.
    intptr_t handle() const { return handle_; }

  private:
    friend struct SystemFileAccess;
    intptr_t handle_ = -1;
    bool made_ = false;  // an output made by createIn: its writes, flushes and close count
};

// A folder held open: a descriptor, or a Windows handle. What is made,
// renamed and removed in it goes by it rather than by its path: on Linux
// wherever the folder has gone meanwhile; on Windows no other program may
// rename or remove it while it is held.
class Folder {
  public:
    Folder() = default;
    ~Folder();
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    // `path`: the folder's absolute path.
    bool open(const std::string &path, std::string *reason);
    const std::string &path() const { return path_; }
    const FileIdentity &identity() const { return identity_; }
    intptr_t handle() const { return handle_; }
    // Whether its path still leads to it: false once it was moved, removed
    // or replaced by another folder of the same name.
    bool stillAtItsPath() const;

  private:
    intptr_t handle_ = -1;
    std::string path_;
    FileIdentity identity_;
};

// The path of `name` in `folder`, for messages and for what names it.
std::string pathIn(const Folder &folder, const std::string &name);

// What the name `name` in `folder` is: links followed, with `link` and
// `leadsNowhere` saying whether the name itself is a link. False with the
// reason when that cannot be told; `missing` then says whether nothing at
// all has the name.
bool statusIn(const Folder &folder, const std::string &name, FileStatus *status, bool *missing,
              std::string *reason);
// Creates `name` in `folder`, to write it; fails if anything of that name
// exists (`taken`). `shared`: other processes may open it too (a lock file,
// which another run opens to see whether it is held). Counts as a create.
bool createIn(const Folder &folder, const std::string &name, bool shared, SystemFile *file,
              std::string *reason, bool *taken);
// Opens the existing file `name` in `folder` to lock it (lock files only).
bool openToLockIn(const Folder &folder, const std::string &name, SystemFile *file, bool *missing,
                  std::string *reason);
// Renames `from` to `to` in `folder`. `replace`: a file of the name `to`, or
// a link of that name (never the file it leads to), is replaced at once;
// else the rename fails with `taken` where the name is taken. Windows
// refuses while another program holds `to` open; that is retried briefly.
// Counts as a rename.
bool renameIn(const Folder &folder, const std::string &from, const std::string &to, bool replace,
              std::string *reason, bool *taken);
// The files of the two names trade names: Linux does it at once
// (renameat2's RENAME_EXCHANGE), so that neither name is ever missing;
// Windows, and a Linux file system without that, in three renames, the
// second's file first renamed aside. Both names must exist. On a failure
// each name holds what it held before, or the reason says where the file
// that was `second` is kept. Counts as one swap.
bool swapIn(const Folder &folder, const std::string &first, const std::string &second,
            std::string *reason);
// Removes the name (a link itself, never the file it leads to). Counts as an unlink.
bool removeIn(const Folder &folder, const std::string &name, std::string *reason);
// The folder's names on the disk: Linux flushes the directory; on Windows
// every rename was made with write-through, which returns only once the
// rename is on the disk, and this adds nothing. Counts as a folder flush.
bool flushFolder(const Folder &folder, std::string *reason);

// The file `path` leads to, links followed. False with the system's reason
// when there is none; `missing` then says whether nothing has that name.
bool statusOf(const std::string &path, FileStatus *status, bool *missing, std::string *reason);

// `path` made absolute against the current folder as it is now, so that it
// names the same place whatever the current folder becomes (a plug-in may
// change it).
std::string absolutePath(const std::string &path);

// The final name of a path.
std::string finalName(const std::string &path);
// A path of the name `name` in the folder of `path`.
std::string besidePath(const std::string &path, const std::string &name);
// The folder part of a path ("." when it has none).
std::string folderOf(const std::string &path);

// Whether the final name is one that Windows keeps for a device in every
// folder: "nul", "CON", "com1.txt", "aux.tar.gz", "lpt2 ", "COM¹".
bool isWindowsDeviceName(const std::string &path);

// Whether this system keeps the final name of `path` for a device (Windows:
// isWindowsDeviceName; with the \\?\ prefix every path gets, "nul" would be
// a plain name, which other programs could not open). Never on Linux.
bool isDeviceName(const std::string &path);
// Why this system cannot have a file of the final name of `path`, or an
// empty text: on Windows a name of more than 255 characters, or one with a
// character Windows does not allow in a name or at its end; nothing on
// Linux, which says itself what it refuses.
std::string nameRefusal(const std::string &path);

// Whether a link can be renamed aside and back as a file can: on Linux; not
// on Windows, where Wine renames the file a Linux link leads to instead. On
// Windows a link is only ever replaced, by a rename over it.
bool linksCanBeMovedAside();

// The name as the system compares names: case-folded on Windows, whose
// volumes do not tell letter case apart; as it is on Linux.
std::string foldedName(const std::string &name);

// Where a path leads: for an existing file, its identity; for a name not
// taken yet, its folder's identity and the name in it (case-folded on
// Windows). Two paths that lead to the same place name one file. False when
// neither the file nor its folder can be found.
struct FilePlace {
    FileIdentity identity;
    std::string newName;  // empty: an existing file
    bool operator==(const FilePlace &) const = default;
};
bool placeOf(const std::string &path, FilePlace *place, std::string *reason);

// --- The process ---------------------------------------------------------------

unsigned long processId();

// Whether standard error is a terminal (a console on Windows).
bool standardErrorIsTerminal();

// False when standard output is closed: the first file opened would get its
// descriptor and the report with it. (Windows hands a closed standard output
// a handle of its own; the first write finds out.)
bool standardOutputIsOpen();

// UTF-8 on the Windows console while one lives, as every text the program
// prints is; the code page before is put back. Nothing elsewhere.
class Utf8Console {
  public:
    Utf8Console();
    ~Utf8Console();
    Utf8Console(const Utf8Console &) = delete;
    Utf8Console &operator=(const Utf8Console &) = delete;

  private:
    unsigned int before_ = 0;
};

}  // namespace testhost
