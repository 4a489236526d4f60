// Within testhost/files only: the list of this run's temporary files, which
// interrupts.cpp keeps for both systems and each system's interrupt handler
// (interrupts_linux.cpp, interrupts_windows.cpp) walks to remove them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "testhost/files/system_files.h"

namespace testhost {

// Where a listed file is, in the form the system's handler removes it by:
// Linux, the folder's descriptor and the name in it; Windows, the whole
// wide-character path. Each system's file defines it.
struct ListedPlace;
ListedPlace *newListedPlace();
void setListedPlace(ListedPlace *place, const Folder &folder, const std::string &name);
// Removes the file, from a signal handler or a console handler: system calls
// only. `closing`: on Windows, close its handle first where it is open.
void removeListedPlace(const ListedPlace &place, std::atomic<intptr_t> *handle, bool closing);

// An entry of the list. A handler reads `place` while `live` is set; it is
// never freed or moved, and it is only written while interrupts are held, so
// a handler never reads it half written.
struct ListedEntry {
    std::atomic<bool> claimed{false};
    std::atomic<bool> live{false};
    std::atomic<bool> holdsOld{false};  // the user's old file is under this name for now
    std::atomic<intptr_t> handle{-1};   // the file's, while it is open
    ListedEntry *next = nullptr;
    ListedPlace *place = nullptr;
};

// Removes every listed file but one that holds a user's old file: atomic
// loads and the system's removal only, as a signal handler may. An old file
// under such a name (a crash in the middle of putting outputs in place) is
// left where it is rather than lost. True when there was any.
bool removeListed(bool closing);

}  // namespace testhost
