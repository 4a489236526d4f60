// Files that ostrel-host writes. Each goes to a temporary file beside its
// target and is renamed into place only once every byte is written, flushed
// to the disk and the file closed without error; on any failure the temporary
// file is removed, so a target holds either its old contents or the whole new
// file, never a part of it (a full disk, a quota, a cut-off write).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace testhost {

class OutputFile {
  public:
    OutputFile() = default;
    // Removes the temporary file unless commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Creates the temporary file beside `path`; false, with a message, when
    // it cannot be created.
    bool open(const std::string &path, std::string *error);
    // Appends bytes; a failure is kept and reported by commit().
    void write(const void *data, size_t size);
    // Flushes, closes and renames the temporary file to the target.
    bool commit(std::string *error);

  private:
    void discard();

    std::string path_;
    std::string temporary_;
    FILE *file_ = nullptr;
    bool failed_ = false;
    int failure_ = 0;  // errno of the first failed write
};

// The whole of `size` bytes as the file at `path`, through an OutputFile.
bool writeOutputFile(const std::string &path, const void *data, size_t size, std::string *error);

}  // namespace testhost
