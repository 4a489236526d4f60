// Files that a user hands to ostrel-host. Any of them may be a directory, a
// device, a pipe, huge, truncated or hostile, so each is checked before it is
// read: it must be a regular file no larger than what the reader of its kind
// can use, and it is read whole, in one allocation of that size, or not at all.
// What decoding a file allocates besides is bounded by an AllocationBudget.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testhost {

using FileBytes = std::vector<unsigned char>;

// Reads the file at `path`, which must be a regular file of at most `maxBytes`
// bytes. False, with a message that names the path, on anything else.
bool readInputFile(const std::string &path, size_t maxBytes, FileBytes *bytes, std::string *error);

// What one input may make the tool allocate in total while it is decoded: a
// reader asks before each allocation whose size the file decides.
class AllocationBudget {
  public:
    explicit AllocationBudget(size_t bytes) : left_(bytes) {}
    // Takes `count` items of `itemSize` bytes from the budget; false, with a
    // message about `what`, when they do not fit in what is left.
    bool take(size_t count, size_t itemSize, const char *what, std::string *error);
    size_t left() const { return left_; }

  private:
    size_t left_;
};

// Sizes for messages: "512 bytes", "3.5 MiB (3670016 bytes)".
std::string describeSize(size_t bytes);

}  // namespace testhost
