/*
 * Lays out one block of memory as a status, a request with a small header, and data, each part
 * starting on a multiple of 64 bytes. One process calls create and setRequest; another calls open
 * with the handle and size as text, then reads the request. Both compute the offsets from the
 * request's room, which create writes into the header and open reads back. inPageParts stands
 * apart: it splits work on a large block among threads.
 */
#include "testhost/runner/run_area.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "testhost/runner/system_process.h"

namespace testhost {
namespace {

constexpr size_t Alignment = 64;

// Rounds up to the next multiple of 64: 0 stays 0, 1 gives 64, 65 gives 128.
size_t aligned(size_t size) { return (size + Alignment - 1) / Alignment * Alignment; }

// The request's room is kept in the area itself, after the status, so that
// the plug-in's process learns the layout from the memory alone.
struct RequestHeader {
    uint64_t room;
    uint64_t length;
};

}  // namespace

RunArea::~RunArea() { release(); }

// Leaves the area without memory, so a second call does nothing, and create and open can start
// with it. `shared_` must still describe the old memory here, as it decides how that is given
// back.
void RunArea::release() {
    if (memory_ == nullptr) return;
    if (shared_) {
        unmapSharedMemory(memory_, size_, handle_);
    } else {
        std::free(memory_);
    }
    memory_ = nullptr;
    handle_ = -1;
}

size_t RunArea::requestOffset() const { return aligned(sizeof(RunStatus)); }

// With room for 100 bytes, the 16 of the header make 116, rounded to 128, so the data starts 128
// bytes after the request's header.
size_t RunArea::dataOffset() const {
    return requestOffset() + aligned(sizeof(RequestHeader) + requestRoom_);
}

bool RunArea::create(size_t requestBytes, size_t dataBytes, bool shared, std::string *error) {
    release();
    // Must be set before dataOffset is called, which counts it in.
    requestRoom_ = requestBytes;
    size_ = dataOffset() + aligned(dataBytes);
    shared_ = shared;
    if (shared) {
        void *memory = nullptr;
        if (!makeSharedMemory(size_, &memory, &handle_, error)) return false;
        memory_ = static_cast<unsigned char *>(memory);
    } else {
        memory_ = static_cast<unsigned char *>(std::calloc(1, size_));
        if (memory_ == nullptr) {
            *error = "not enough memory for " + std::to_string(size_) + " bytes";
            return false;
        }
    }
    // The status is constructed in place in the block and goes with it; no destructor is run for
    // it. The layout number is what open compares with its own.
    RunStatus &run = *new (memory_) RunStatus();
    run.layout = RunStatusLayout;
    RequestHeader header = {requestRoom_, 0};
    std::memcpy(memory_ + requestOffset(), &header, sizeof header);
    return true;
}

bool RunArea::open(const std::string &handle, const std::string &size, std::string *error) {
    release();
    const intptr_t handleValue = handleOfText(handle);
    char *end = nullptr;
    const unsigned long long sizeValue = std::strtoull(size.c_str(), &end, 10);
    // The least size takes in the request's header, so that reading it below stays inside the
    // mapping.
    if (handleValue < 0 || size.empty() || *end != '\0' ||
        sizeValue < aligned(sizeof(RunStatus)) + sizeof(RequestHeader)) {
        *error = "no shared memory of that handle and size: " + handle + ", " + size;
        return false;
    }
    void *memory = nullptr;
    if (!mapSharedMemory(handleValue, static_cast<size_t>(sizeValue), &memory, error)) return false;
    memory_ = static_cast<unsigned char *>(memory);
    size_ = static_cast<size_t>(sizeValue);
    handle_ = handleValue;
    shared_ = true;
    RequestHeader header;
    std::memcpy(&header, memory_ + requestOffset(), sizeof header);
    // The room comes from the memory, not from the caller; dataOffset in the check below depends
    // on it.
    requestRoom_ = static_cast<size_t>(header.room);
    if (status().layout != RunStatusLayout || dataOffset() > size_ || header.length > header.room) {
        *error = "the shared memory is not laid out as this program lays it out";
        // Unmaps again, so that a refused area is left empty rather than half open.
        release();
        return false;
    }
    return true;
}

bool RunArea::setRequest(const std::string &text) {
    if (memory_ == nullptr || text.size() > requestRoom_) return false;
    // The room is written again unchanged, because the header is copied as a whole. A later
    // request simply replaces the one before.
    RequestHeader header = {requestRoom_, text.size()};
    std::memcpy(memory_ + requestOffset(), &header, sizeof header);
    std::memcpy(memory_ + requestOffset() + sizeof header, text.data(), text.size());
    return true;
}

// Needs an area that create or open has set up. The length comes from the header, so the text may
// hold zero bytes, as CBOR does.
std::string RunArea::request() const {
    RequestHeader header;
    std::memcpy(&header, memory_ + requestOffset(), sizeof header);
    const auto *text = reinterpret_cast<const char *>(memory_ + requestOffset() + sizeof header);
    return std::string(text, static_cast<size_t>(header.length));
}

std::string RunArea::handleText() const { return std::to_string(static_cast<long long>(handle_)); }

void inPageParts(size_t bytes, const std::function<void(size_t at, size_t size)> &part) {
    // hardware_concurrency may answer 0 when it cannot tell; the clamp makes that one thread and
    // keeps the division below valid.
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
    // Whole pages each, one at least.
    const size_t length = std::max<size_t>((bytes / threads + 4095) / 4096 * 4096, 4096);
    std::vector<std::thread> parts;
    // For 100000 bytes and 8 threads the length is 16384: six full parts and a last one of 1696
    // bytes. With no bytes no thread is started.
    for (size_t at = 0; at < bytes; at += length)
        parts.emplace_back(part, at, std::min(length, bytes - at));
    // All parts are finished on return, so `part` may refer to the caller's locals.
    for (std::thread &thread : parts) thread.join();
}

}  // namespace testhost
