// Files that a user hands to ostrel-host. Any of them may be a directory, a
// device, a pipe, huge, truncated or hostile, so each is checked before it is
// read: it must be a regular file no larger than what the reader of its kind
// can use, and it is read whole, in one allocation of that size, or not at all.
// What decoding it allocates besides is bounded by each reader's own checks of
// the sizes the file states (an image's header, a PE file's names, a scene's
// counts) before it allocates for them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testhost {

using FileBytes = std::vector<unsigned char>;

// Reads the file at `path`, which must be a regular file of at most `maxBytes`
// bytes. False, with a message that names the path, on anything else.
bool readInputFile(const std::string &path, size_t maxBytes, FileBytes *bytes, std::string *error);

// Sizes for messages: "512 bytes", "3.5 MiB (3670016 bytes)".
std::string describeSize(size_t bytes);

}  // namespace testhost
