#include "testhost/files/input_file.h"

#include <cstdio>
#include <utility>

namespace testhost {
namespace {

bool fail(std::string *error, std::string message) {
    *error = std::move(message);
    return false;
}

// Sizes for messages: "512 bytes", "3.5 MiB (3670016 bytes)".
std::string describeSize(size_t bytes) {
    char text[64];
    if (bytes < 1024 * 1024) {
        std::snprintf(text, sizeof text, "%zu bytes", bytes);
    } else {
        // With the bytes: a file just over a limit would read as the limit itself.
        std::snprintf(text, sizeof text, "%.1f MiB (%zu bytes)",
                      static_cast<double>(bytes) / (1024.0 * 1024.0), bytes);
    }
    return text;
}

}  // namespace

bool InputFile::read(const std::string &path, size_t maxBytes, std::string *error) {
    path_ = path;
    bytes_.clear();
    std::string reason;
    if (isDeviceName(path)) return fail(error, path + " is a Windows device name, not a file");
    if (!file_.openToRead(path, &reason)) return fail(error, "cannot read " + path + ": " + reason);
    FileStatus status;
    if (!file_.status(&status, &reason)) return fail(error, "cannot read " + path + ": " + reason);
    if (status.kind != FileKind::Regular)
        return fail(error, path + " is " + kindWords(status.kind) + ", not a file");
    if (status.size > maxBytes) {
        return fail(error, path + " is " + describeSize(static_cast<size_t>(status.size)) +
                               ", more than the " + describeSize(maxBytes) + " this reads");
    }
    identity_ = status.identity;

    const size_t size = static_cast<size_t>(status.size);
    bytes_.resize(size);
    size_t got = 0;
    long long count = 1;
    while (got < size && (count = file_.read(bytes_.data() + got, size - got, &reason)) > 0) {
        got += static_cast<size_t>(count);
    }
    // One byte more than the stated size, or fewer, means the file is not
    // what its status said: it changed while it was read, or it is a special
    // file (/proc, /sys) whose stated size is not its length.
    unsigned char extra;
    if (count > 0) count = file_.read(&extra, 1, &reason);
    if (count < 0) {
        bytes_.clear();
        return fail(error, "cannot read " + path + ": " + reason);
    }
    if (got != size || count != 0) {
        bytes_.clear();
        FileStatus after;
        const bool changed = !file_.status(&after, &reason) || after.size != status.size ||
                             after.modified != status.modified;
        if (changed) return fail(error, "cannot read " + path + ": it changed while it was read");
        return fail(error, path + " is a special file: its stated size of " + describeSize(size) +
                               " is not its length");
    }
    return true;
}

bool refuseFile(std::string *error, const std::string &path, const std::string &reason) {
    if (error) *error = path + ": " + reason;
    return false;
}

bool readInputFile(const std::string &path, size_t maxBytes, FileBytes *bytes, std::string *error) {
    bytes->clear();
    InputFile file;
    if (!file.read(path, maxBytes, error)) return false;
    *bytes = file.takeBytes();
    return true;
}

}  // namespace testhost
