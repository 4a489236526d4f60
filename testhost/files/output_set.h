// The files a command writes, as one set that owns every rule of writing a
// user's files. A command declares which files it writes and which it reads
// (the plug-in among them), opens the set, fills each output and commits
// them; nothing else of a command touches a file it writes.
//
//   declared   each output by its name and role ("--output", "the sheet",
//              "FILE"), each file read by its name and role;
//   open()     refuses names that are one file (links, "..", letter case on
//              Windows seen through, by identity), an output that is a file
//              read or the plug-in, names the system keeps for devices,
//              targets that are not regular files; opens each output's
//              folder (and works by it from then on, wherever it goes);
//              takes the lock of each output's name; creates each output's
//              temporary file beside it;
//   written    through file(i), then finish(i): flushed to the disk, given
//              the replaced file's mode, closed;
//   commit()   puts every output in place or none: each new file trades
//              names with the old one, which stays under a name of this run's
//              until the whole set is in and each changed folder is flushed
//              to the disk; a failure at any step puts back every old file;
//              an interrupt waits for the set to be in or back.
//
// A set that is not committed, or whose commit fails, leaves every older file
// of its names as it was and removes every temporary file and lock it made,
// also when the run is interrupted (interrupts.h).
//
// Temporary files have short names of their own (.ostrel-PID-N.tmp), never
// the target's name with a suffix, which would not fit beside a long name.
// A lock is a file of its own beside its output (.ostrel-HASH.lock, HASH of
// the output's name as the system compares names), made exclusively and held
// locked while the run lives, as git's index.lock: a second run onto any of
// the names is refused, and a lock whose run is gone (no process holds it
// locked) is taken over.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "testhost/files/system_files.h"

namespace testhost {

class OutputFile;

class OutputSet {
  public:
    // The set's own record of one output.
    struct Output;

    OutputSet();
    // Anything not committed: every temporary file removed, every lock
    // released, a failure to do so reported on standard error.
    ~OutputSet();
    OutputSet(const OutputSet &) = delete;
    OutputSet &operator=(const OutputSet &) = delete;

    // Declares an output, before open(): its index.
    size_t write(const std::string &path, const std::string &role);
    // Declares a file the command reads or loads, which no output may be.
    void read(const std::string &path, const std::string &role);

    // 0 once every output has its temporary file; else the exit status with
    // a message that names the file: 2 where two names are one file (a usage
    // error), 1 for anything else (a device name, a folder, a missing or
    // read-only folder, a lock another run holds).
    int open(std::string *error);

    size_t size() const { return outputs_.size(); }
    OutputFile &file(size_t index);
    // The output complete, but not yet in place. On failure its temporary
    // file is removed.
    bool finish(size_t index, std::string *error);
    // Finishes what is not finished, then puts every output in place or
    // none. False with a message naming the file that failed.
    bool commit(std::string *error);

  private:
    struct Named {
        std::string path;
        std::string role;
    };

    int openSteps(std::string *error);
    bool checkNames(std::string *error) const;
    int openFolders(std::string *error);
    bool putInPlace(Output &output, std::string *reason);
    void putBack(Output &output, std::string *message);
    void discardAll(std::string *message);
    void releaseLocks(std::string *message);

    // Declared before the outputs, so destroyed after them: a listed file
    // is removed by its folder's handle.
    std::vector<std::unique_ptr<Folder>> folders_;
    std::vector<std::unique_ptr<Output>> outputs_;
    std::vector<Named> reads_;
    bool opened_ = false;
    bool committed_ = false;
};

// One output of a set, to write its bytes into.
class OutputFile {
  public:
    // Appends bytes; the first failure is kept and reported by finishing.
    void write(const void *data, size_t size);
    // As the command was given it, for messages.
    const std::string &path() const { return path_; }

  private:
    friend class OutputSet;
    friend struct OutputSet::Output;
    std::string path_;
    std::string role_;
    SystemFile file_;
    std::string writeFailure_;
};

// The whole of `size` bytes as the file at `path`, through a set of one.
bool writeOutputFile(const std::string &path, const void *data, size_t size, std::string *error);

}  // namespace testhost
