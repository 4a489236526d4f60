// Faults injected at the system calls, for the tests of every failure path.
//
// Every call of the kinds below that the test host makes on a user's files
// goes through one counter of its kind, in the code that both platforms
// share, so that "the third rename" means the same call on Linux and on
// Windows. A test names the Nth call of a kind, or several, and exactly
// those calls fail as the system would have failed them (a full disk, a
// refused rename), including the calls on the paths that clean up after an
// earlier failure: a test then runs the same operation at each N until it
// succeeds, and sees every failure path keep the user's files.
//
// ostrel-host reads them from its environment:
// OSTREL_HOST_FAULT=rename:2 or OSTREL_HOST_FAULT=swap:1,unlink:2.
#pragma once

#include <string>

namespace testhost {

enum class SystemCall {
    Create,       // a file made in a folder: a temporary, a lock
    Write,        // bytes into an output
    Fsync,        // an output's bytes to the disk
    Close,        // an output closed
    Chmod,        // a new file given the replaced one's mode (or attributes)
    Rename,       // a name given to a file
    Swap,         // two files trading names
    Unlink,       // a name removed
    FolderFlush,  // a folder's names to the disk
    Memory,       // a large allocation of a command's step
    Thread,       // a thread started
    Interrupt,    // not a failure: an interrupt comes before the Nth rename or swap
};

// "create", "write", ..., as the environment names them.
const char *systemCallName(SystemCall call);

// Reads "STEP:N", or several separated by commas, and injects them,
// replacing any injected before; N counts from 1, from now on. False, with
// nothing injected, when the text is anything else.
bool injectFaults(const std::string &text);
void clearFaults();

// Called before each call of the kind: true when this one is to fail, with
// the reason it fails for ("an injected fault (rename 2)"). An injected
// interrupt comes here too (before a rename or a swap, which then goes on).
bool faultAt(SystemCall call, std::string *reason);

// Whether every fault injected has come: a test that finds one that never
// came has run the operation through to its end.
bool injectedFaultsCame();

}  // namespace testhost
