// Files that ostrel-host writes. Each is written to a temporary file in its
// target's folder, under a short name of its own (never the target's name
// with a suffix, which would not fit beside a long name), and renamed into
// place only once every byte is written, flushed to the disk and the file
// closed without error. On any failure the temporary file is removed and the
// target keeps its old contents: a target holds either them or the whole new
// file, never a part of it (a full disk, a quota, a file over the size limit,
// a cut-off write). Several outputs of one command go into place together or
// not at all (commitOutputs).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "testhost/files/interrupts.h"
#include "testhost/files/system_files.h"

namespace testhost {

class OutputFile {
  public:
    OutputFile() = default;
    // Removes the temporary file unless it was put in place; a removal that
    // fails is reported on standard error.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Checks the target, then creates the temporary file. The target may be
    // missing or a regular file; a folder, a device, a pipe and, on Windows,
    // a device name such as "nul" are refused by name. False with a message
    // that names the target.
    bool open(const std::string &path, std::string *error);
    // Appends bytes; the first failure is kept and reported by finish().
    void write(const void *data, size_t size);
    // Flushes the temporary file to the disk and closes it: complete, but not
    // yet in place. On failure it is removed.
    bool finish(std::string *error);
    // finish(), then renames the temporary file over the target.
    bool commit(std::string *error);
    const std::string &path() const { return path_; }

  private:
    friend struct OutputPlacement;

    // Removes the temporary file, if there is one; false with a message
    // when the removal fails.
    bool discard(std::string *error);

    // Closes the temporary file, known closed to the interrupt handler first.
    bool closeFile(std::string *reason);

    std::string path_;    // as the user named it, for messages
    std::string target_;  // the same, absolute
    std::string temporary_;
    SystemFile file_;
    ListedTemporary listed_;
    std::string writeFailure_;  // the reason of the first failed write
    bool finished_ = false;
};

// Puts every file in place or none: all are finished first, then each new
// file takes its target's place, the old file keeping a name of this run's
// until the whole set is in (on Linux the two swap names at once; on Windows
// the old one is renamed aside first); if one fails, the targets done so far
// get their old files back. Interrupts wait until the set is in place or put
// back. False with a message naming the file that failed.
bool commitOutputs(const std::vector<OutputFile *> &files, std::string *error);

// The whole of `size` bytes as the file at `path`, through an OutputFile.
bool writeOutputFile(const std::string &path, const void *data, size_t size, std::string *error);

// A hook for tests of the failure paths: the `nth` write, flush, close or
// rename of the output code from now on fails as a full disk would, or an
// interrupt comes just before the `nth` rename. Set from ostrel-host's
// environment: OSTREL_HOST_FAULT=rename:2.
enum class OutputStep { Write, Flush, Close, Rename, Interrupt };
void injectOutputFault(OutputStep step, int nth);
// Reads "write:3", "flush:1", "close:2", "rename:1" or "interrupt:2".
bool parseOutputFault(const std::string &text, OutputStep *step, int *nth);

}  // namespace testhost
