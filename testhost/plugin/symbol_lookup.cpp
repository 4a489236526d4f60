#include "testhost/plugin/symbol_lookup.h"

namespace testhost {

bool lookUpSource(const std::vector<unsigned char> &, uint64_t, SourcePlace *) { return false; }

}  // namespace testhost
