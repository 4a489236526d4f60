// Files that a user hands to ostrel-host. Any of them may be a directory, a
// device, a pipe, huge, truncated or hostile, so each is checked before it is
// read: it is opened once, and through that one handle it must be a regular
// file no larger than what the reader of its kind can use; then it is read
// whole, in one allocation of that size, or not at all. What decoding it
// allocates besides is bounded by each reader's own checks of the sizes the
// file states (an image's header, a PE file's names, a scene's counts) before
// it allocates for them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "testhost/files/system_files.h"

namespace testhost {

using FileBytes = std::vector<unsigned char>;

// A file read whole and still open: its bytes and its identity are those of
// the very file the handle holds, which a loader can then be handed.
class InputFile {
  public:
    // Reads the file at `path`, which must be a regular file of at most
    // `maxBytes` bytes. False, with a message that names the path, on
    // anything else; nothing is kept of a refused file.
    bool read(const std::string &path, size_t maxBytes, std::string *error);

    const std::string &path() const { return path_; }
    const FileBytes &bytes() const { return bytes_; }
    FileBytes takeBytes() { return std::move(bytes_); }
    const FileIdentity &identity() const { return identity_; }

  private:
    std::string path_;
    FileBytes bytes_;
    FileIdentity identity_;
    SystemFile file_;
};

// How every reader of a user's file refuses it for what the file holds:
// *error becomes "PATH: REASON", and the result is false.
bool refuseFile(std::string *error, const std::string &path, const std::string &reason);

// The bytes of the file at `path`, through an InputFile, closed again.
bool readInputFile(const std::string &path, size_t maxBytes, FileBytes *bytes, std::string *error);

}  // namespace testhost
