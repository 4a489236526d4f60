#include "testhost/files/input_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace testhost {
namespace {

bool fail(std::string *error, std::string message) {
    *error = std::move(message);
    return false;
}

std::string reason() { return std::strerror(errno); }

#if defined(_WIN32)
using FileStatus = struct _stat64;
// The C runtime's stat fails for a folder named with a trailing separator
// (`C:\Temp\`); without it, the folder is found and refused as one.
int statusOf(const char *path, FileStatus *status) {
    std::string name = path;
    while (name.size() > 3 && (name.back() == '\\' || name.back() == '/')) name.pop_back();
    return _stat64(name.c_str(), status);
}
#else
using FileStatus = struct stat;
int statusOf(const char *path, FileStatus *status) { return stat(path, status); }
#endif

const char *kindOf(const FileStatus &status) {
    if (S_ISDIR(status.st_mode)) return "a directory";
    if (S_ISCHR(status.st_mode)) return "a device";
#if defined(S_ISFIFO)
    if (S_ISFIFO(status.st_mode)) return "a pipe";
#endif
    return "not a regular file";
}

}  // namespace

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

bool readInputFile(const std::string &path, size_t maxBytes, FileBytes *bytes, std::string *error) {
    bytes->clear();
    FileStatus status;
    if (statusOf(path.c_str(), &status) != 0) return fail(error, "cannot read " + path + ": " + reason());
    if (!S_ISREG(status.st_mode)) return fail(error, path + " is " + kindOf(status) + ", not a file");
    if (status.st_size < 0 || static_cast<unsigned long long>(status.st_size) > maxBytes) {
        return fail(error, path + " is " + describeSize(static_cast<size_t>(status.st_size)) +
                               ", more than the " + describeSize(maxBytes) + " this reads");
    }
    const size_t size = static_cast<size_t>(status.st_size);

    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return fail(error, "cannot read " + path + ": " + reason());
    bytes->resize(size);
    const size_t read = size == 0 ? 0 : std::fread(bytes->data(), 1, size, file);
    // One more byte than its size means the file grew while it was read.
    const bool grew = read == size && std::fgetc(file) != EOF;
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || read != size || grew) {
        bytes->clear();
        return fail(
            error, "cannot read " + path + (failed ? ": " + reason() : ": it changed while it was read"));
    }
    return true;
}

}  // namespace testhost
