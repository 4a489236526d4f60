// The memory ostrel-host shares with the plug-in's process for one run: the
// RunStatus first (what the plug-in's process leaves to read however it
// ends), then the request (the job and its arguments, a record of records.h), then the
// data the request lays out: the pixels a render reads and the ones it
// writes. ostrel-host makes it, and owns it: the plug-in's process maps it
// and never outlives it. For a run in ostrel-host's own process
// (--in-process) it is ordinary memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "testhost/runner/run_status.h"

namespace testhost {

class RunArea {
  public:
    RunArea() = default;
    ~RunArea();
    RunArea(const RunArea &) = delete;
    RunArea &operator=(const RunArea &) = delete;

    // ostrel-host: an area with room for a request of `requestBytes` and
    // `dataBytes` of data, all zero; one another process can map when
    // `shared`. False with the system's reason when there is no such memory.
    bool create(size_t requestBytes, size_t dataBytes, bool shared, std::string *error);
    // The plug-in's process: the area named by `handle` (what handleText
    // gave ostrel-host), of `size` bytes in all.
    bool open(const std::string &handle, const std::string &size, std::string *error);

    RunStatus &status() const { return *reinterpret_cast<RunStatus *>(memory_); }
    // The request: written by ostrel-host before the run.
    bool setRequest(const std::string &text);
    std::string request() const;
    unsigned char *data() const { return memory_ + dataOffset(); }
    size_t dataSize() const { return size_ - dataOffset(); }

    // What the plug-in's process is handed to open the same memory: the
    // descriptor or handle, as a decimal number, and the size in all.
    std::string handleText() const;
    std::string sizeText() const { return std::to_string(size_); }
    // The descriptor or handle, for the plug-in's process to inherit; -1
    // for an area that is not shared.
    intptr_t handle() const { return handle_; }

  private:
    size_t requestOffset() const;
    size_t dataOffset() const;
    void release();

    unsigned char *memory_ = nullptr;
    size_t size_ = 0;
    size_t requestRoom_ = 0;
    intptr_t handle_ = -1;
    bool shared_ = false;
};

// Runs `part` on whole pages of `bytes` (from `at`, `size` bytes), each part
// on a thread of its own, as many as there are cores (16 at most): copying a
// render's pixels into memory first touches its pages, and each page's first
// touch costs more than its copy, so they are touched in parallel.
void inPageParts(size_t bytes, const std::function<void(size_t at, size_t size)> &part);

}  // namespace testhost
