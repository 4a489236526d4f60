// The one way the test host builds a table it hands to the plug-in: the typed
// record of host/host_api.h, with every slot the host leaves undefined (the
// record's `unusedN` slots and the slots past its end) holding a trap. A fake
// fills the slots it defines by name, so the compiler checks each function
// against the slot it goes in, and a call through any other slot reaches a
// trap that tells which slot it was. A table the plug-in fills (the records of
// an activation) starts out all traps too: a slot still holding its own trap
// is one the plug-in left alone.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "host/host_api.h"

namespace testhost {

// How many pointer-sized slots every table has, the record's and the trap
// slots after it: more than the longest record the plug-in reads.
inline constexpr int HostTableSlots = 16;

// A service the node looks up but never calls: all of its slots are traps.
struct UncalledService {
    const void *unused0;
};

// What a trap does when it is called: learns the slot number.
using TrapReport = void (*)(int slot);

// A trap for one slot. Callers may pass any arguments: under the C calling
// convention of both builds the caller pops them.
template <TrapReport Report, int Slot>
void OSTREL_CALL trapAt() {
    Report(Slot);
}

template <TrapReport Report, int... Slots>
const void *trapFor(int slot, std::integer_sequence<int, Slots...>) {
    static const void *const traps[] = {reinterpret_cast<const void *>(&trapAt<Report, Slots>)...};
    return traps[slot];
}

// The trap of `slot` that reports to `Report`.
template <TrapReport Report>
const void *trapFor(int slot) {
    return trapFor<Report>(slot, std::make_integer_sequence<int, HostTableSlots>{});
}

template <typename Record>
struct HostTable {
    static_assert(std::is_trivially_copyable_v<Record> && sizeof(Record) % sizeof(void *) == 0);
    static constexpr int RecordSlots = static_cast<int>(sizeof(Record) / sizeof(void *));
    static_assert(RecordSlots < HostTableSlots);

    // Every slot a trap of `Report`; then the caller names the slots it defines.
    template <TrapReport Report>
    static HostTable withTraps() {
        static_assert(offsetof(HostTable, beyond) == sizeof(Record));
        HostTable table;
        auto *slots = reinterpret_cast<unsigned char *>(&table.record);
        for (int slot = 0; slot < RecordSlots; ++slot) {
            const void *trap = trapFor<Report>(slot);
            std::memcpy(slots + static_cast<size_t>(slot) * sizeof(void *), &trap, sizeof trap);
        }
        for (int slot = RecordSlots; slot < HostTableSlots; ++slot) {
            table.beyond[slot - RecordSlots] = trapFor<Report>(slot);
        }
        return table;
    }

    // What slot `n` holds, of the record or past it: a trap, or what the
    // plug-in or the host wrote there.
    const void *slot(int n) const {
        const void *value;
        std::memcpy(
            &value,
            reinterpret_cast<const unsigned char *>(&record) + static_cast<size_t>(n) * sizeof(void *),
            sizeof value);
        return value;
    }
    // The slot a field of the record stands in.
    template <typename Field>
    int slotOf(Field Record::*field) const {
        const auto offset = reinterpret_cast<const unsigned char *>(&(record.*field)) -
                            reinterpret_cast<const unsigned char *>(&record);
        return static_cast<int>(offset / static_cast<std::ptrdiff_t>(sizeof(void *)));
    }
    // Whether slot `n` still holds the trap withTraps<Report> put there.
    template <TrapReport Report>
    bool holdsTrap(int n) const {
        return slot(n) == trapFor<Report>(n);
    }

    // What the plug-in receives: the table's first slot.
    const Record *get() const { return &record; }
    void *service() const { return const_cast<Record *>(&record); }

    Record record;
    const void *beyond[HostTableSlots - RecordSlots];
};

}  // namespace testhost
