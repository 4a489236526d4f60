// The function and source line at a place in a plug-in file, as a crash
// report names it (the module's offset), read from the file's own symbols:
// the unstripped twin of a Windows DLL (its COFF symbol table and DWARF line
// table) or an ELF library that keeps its symbols. It answers as
// tools/crash-address.sh does with addr2line, without needing binutils: the
// check kit runs on machines that have none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testhost {

struct SourcePlace {
    std::string function;  // demangled where it is a C++ name
    std::string file;      // as the line table names it ("./node/node_handler.cpp")
    int line = 0;          // 0 when the line table has no row for the place
};

// `offset` is from the start of the loaded image (the RVA of a DLL, the
// address in an ELF library linked at 0). False when `bytes` are no file
// with symbols, or none covers the place.
bool lookUpSource(const std::vector<unsigned char> &bytes, uint64_t offset, SourcePlace *place);

}  // namespace testhost
