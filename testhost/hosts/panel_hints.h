// The words of a panel's hint list and the ids of its values, as the host
// reads them: each tag is followed by a fixed number of argument words, and
// the list ends with 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testhost {

// Tags, and how many words each takes after itself.
inline constexpr uintptr_t ChangeCallbackHint = 0x3D000F01;  // the change callback
inline constexpr uintptr_t TitleHint = 0x3D000B03;           // 0, title text, 0
inline constexpr uintptr_t ColorControlHint = 0x3D021481;    // value id, 0

inline size_t hintArguments(uintptr_t tag) {
    switch (tag) {
        case ChangeCallbackHint: return 1;
        case TitleHint: return 3;
        case ColorControlHint: return 2;
        default: return SIZE_MAX;  // a tag the host does not know
    }
}

// The panel's values: the node's color and its gamma.
inline constexpr uint32_t ColorValueId = 0x8001;
inline constexpr uint32_t GammaValueId = 0x8002;

}  // namespace testhost
