#include "testhost/files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace testhost {
namespace {

bool fail(std::string *error, std::string message) {
    *error = std::move(message);
    return false;
}

// A new, exclusive file: never one that another process or an earlier run
// left behind under the same name.
FILE *createExclusive(const std::string &path) {
#if defined(_WIN32)
    const int descriptor = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                                 _S_IREAD | _S_IWRITE);
    return descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
#else
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) return nullptr;
    FILE *file = fdopen(descriptor, "wb");
    if (file == nullptr) ::close(descriptor);
    return file;
#endif
}

bool flushToDisk(FILE *file) {
    if (std::fflush(file) != 0) return false;
#if defined(_WIN32)
    return _commit(_fileno(file)) == 0;
#else
    return fsync(fileno(file)) == 0;
#endif
}

// Replaces the target at once, also when it exists (rename() on Windows
// refuses to). False, with the system's reason, when it cannot.
bool replaceFile(const std::string &from, const std::string &to, std::string *reason) {
#if defined(_WIN32)
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
        return true;
    char text[256] = {};
    const DWORD code = GetLastError();
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                       sizeof text, nullptr) == 0) {
        std::snprintf(text, sizeof text, "Windows could not replace the file (Windows error %lu)",
                      static_cast<unsigned long>(code));
    }
    *reason = text;
    while (!reason->empty() &&
           (reason->back() == '\n' || reason->back() == '\r' || reason->back() == '.')) {
        reason->pop_back();
    }
    return false;
#else
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    *reason = std::strerror(errno);
    return false;
#endif
}

int currentProcess() {
#if defined(_WIN32)
    return static_cast<int>(GetCurrentProcessId());
#else
    return static_cast<int>(getpid());
#endif
}

std::atomic<unsigned> temporaryCount{0};

}  // namespace

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) std::remove(temporary_.c_str());
    temporary_.clear();
}

bool OutputFile::open(const std::string &path, std::string *error) {
    discard();
    path_ = path;
    failed_ = false;
    failure_ = 0;
    // Beside the target, so that the rename stays on one file system.
    for (int attempt = 0; attempt < 16 && file_ == nullptr; ++attempt) {
        temporary_ = path + ".partial-" + std::to_string(currentProcess()) + "-" +
                     std::to_string(temporaryCount.fetch_add(1));
        file_ = createExclusive(temporary_);
        if (file_ == nullptr && errno != EEXIST) break;
    }
    if (file_ == nullptr) {
        const std::string reason = std::strerror(errno);
        temporary_.clear();
        return fail(error, "cannot write " + path + ": " + reason);
    }
    return true;
}

void OutputFile::write(const void *data, size_t size) {
    if (file_ == nullptr || failed_ || size == 0) return;
    if (std::fwrite(data, 1, size, file_) != size) {
        failed_ = true;
        failure_ = errno;
    }
}

bool OutputFile::commit(std::string *error) {
    if (file_ == nullptr) return fail(error, "cannot write " + path_ + ": not open");
    std::string reason;
    bool written = !failed_ && flushToDisk(file_);
    if (!written) reason = std::strerror(failed_ ? failure_ : errno);
    if (std::fclose(file_) != 0 && written) {
        written = false;
        reason = std::strerror(errno);
    }
    file_ = nullptr;
    if (written) written = replaceFile(temporary_, path_, &reason);
    if (!written) {
        discard();
        return fail(error, "cannot write " + path_ + ": " + reason);
    }
    temporary_.clear();
    return true;
}

bool writeOutputFile(const std::string &path, const void *data, size_t size, std::string *error) {
    OutputFile file;
    if (!file.open(path, error)) return false;
    file.write(data, size);
    return file.commit(error);
}

}  // namespace testhost
