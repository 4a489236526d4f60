// The list of this run's temporary files, the same on both systems; each
// system's handlers (interrupts_linux.cpp, interrupts_windows.cpp) walk it.
#include "testhost/files/interrupts.h"

#include "testhost/files/listed_files.h"

namespace testhost {
namespace {

std::atomic<ListedEntry *> firstEntry{nullptr};

ListedEntry *claimEntry() {
    for (ListedEntry *entry = firstEntry.load(); entry != nullptr; entry = entry->next) {
        bool expected = false;
        if (entry->claimed.compare_exchange_strong(expected, true)) return entry;
    }
    auto *entry = new ListedEntry;  // kept for the life of the process, for reuse
    entry->place = newListedPlace();
    entry->claimed.store(true);
    entry->next = firstEntry.load();
    while (!firstEntry.compare_exchange_weak(entry->next, entry)) {
    }
    return entry;
}

// Every change of the list is made with interrupts held.
using ListChange = InterruptsHeld;

}  // namespace

bool removeListed(bool closing) {
    bool any = false;
    for (ListedEntry *entry = firstEntry.load(); entry != nullptr; entry = entry->next) {
        if (!entry->live.load() || entry->holdsOld.load()) continue;
        any = true;
        removeListedPlace(*entry->place, &entry->handle, closing);
    }
    return any;
}

void ListedTemporary::list(const Folder &folder, const std::string &name, intptr_t handle) {
    forget();
    ListChange change;
    ListedEntry *entry = claimEntry();
    entry->handle.store(handle);
    entry->holdsOld.store(false);
    setListedPlace(entry->place, folder, name);
    entry->live.store(true);
    entry_ = entry;
}

void ListedTemporary::closed() {
    if (entry_ != nullptr) entry_->handle.store(-1);
}

void ListedTemporary::holdsOldFile(bool holds) {
    if (entry_ != nullptr) entry_->holdsOld.store(holds);
}

void ListedTemporary::forget() {
    if (entry_ == nullptr) return;
    ListChange change;
    entry_->handle.store(-1);
    entry_->live.store(false);
    entry_->holdsOld.store(false);
    entry_->claimed.store(false);
    entry_ = nullptr;
}

}  // namespace testhost
