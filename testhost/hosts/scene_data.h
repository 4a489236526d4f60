// The test host's scene data: the SaveState and LoadState records the host
// hands to `saveInstance` and `loadInstance`, backed by real bytes, so that a
// node can be saved, a fresh node loaded from the bytes, and both compared.
//
// The encoding is the test host's own. Data is a sequence of blocks:
//
//   identifier   4 bytes, most significant byte first ("SCOL" for 0x53434F4C)
//   token        1 byte length, then that many bytes of text, no terminator
//   count        4 bytes, little-endian: the number of floats that follow
//   floats       count IEEE 754 single-precision values, each little-endian
//
// The reader a plug-in sees is lenient, as a host's is with a damaged scene: it
// stops at the first block whose header is incomplete, and a block whose
// floats run past the end of the data delivers only those that are there.
// A scene file handed to `ostrel-host load` is checked strictly first (see
// parseScene).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "testhost/hosts/host_table.h"

namespace testhost {

using SceneBytes = std::vector<unsigned char>;

// The node's two blocks as scenes keep them.
inline constexpr uint32_t ColorBlockId = 0x53434F4C;  // "SCOL"
inline constexpr uint32_t GammaBlockId = 0x53474D41;  // "SGMA"

struct SceneBlock {
    uint32_t id;
    std::string token;
    std::vector<float> values;
};

SceneBytes encodeScene(const std::vector<SceneBlock> &blocks);
// Decodes what a reader would find, stopping where a reader stops.
std::vector<SceneBlock> decodeScene(const SceneBytes &bytes);

std::string identifierText(uint32_t id);  // "SCOL"; '?' for a byte that is not printable

// A node saves two blocks of a few floats; a scene file this large, or with
// this many blocks, is not one.
inline constexpr size_t MaxSceneFileBytes = size_t{1} << 20;
inline constexpr size_t MaxSceneBlocks = 1024;

// Decodes a whole scene: at least one block, every block complete, a nonzero
// identifier, a count of floats that the bytes left hold, no bytes after the
// last block, at most MaxSceneBlocks blocks. False, with the reason and the
// byte offset where it lies, for anything else.
bool parseScene(const SceneBytes &bytes, std::vector<SceneBlock> *blocks, std::string *error);

// A token as it can be printed anywhere: printable ASCII stays, a backslash
// and every other byte become "\\" and "\xNN".
std::string printableToken(const std::string &token);

// A scene file holds the encoded bytes and nothing else. Reading checks the
// file (a regular file of at most MaxSceneFileBytes) but not its contents.
// False with a reason that names the file.
bool readSceneFile(const std::string &path, SceneBytes *bytes, std::string *error);

// Receives a save. `calls` logs every operation in order.
class SceneWriter {
  public:
    SceneWriter();
    SceneWriter(const SceneWriter &) = delete;
    SceneWriter &operator=(const SceneWriter &) = delete;

    const SaveState *state() const { return table_.get(); }

    SceneBytes bytes;
    std::vector<std::string> calls;
    std::vector<const BlockIdent *> rowsBegun;  // as beginBlock received them

  private:
    friend struct SceneWriterAccess;
    HostTable<SaveState> table_;
    size_t countAt_ = 0;  // where the open block's count goes; 0 when none is open
    bool open_ = false;
};

// Serves a load from bytes. `calls` logs every operation in order.
class SceneReader {
  public:
    explicit SceneReader(SceneBytes data);
    SceneReader(const SceneReader &) = delete;
    SceneReader &operator=(const SceneReader &) = delete;

    const LoadState *state() const { return table_.get(); }
    // How many blocks findBlock entered so far.
    size_t blocksEntered() const { return entered_; }

    // A host may hand back blocks the table does not name; with this set the
    // reader returns every block's identifier, as such a host would.
    bool matchAnyBlock = false;

    std::vector<std::string> calls;
    std::vector<const BlockIdent *> tablesSearched;  // as findBlock received them

  private:
    friend struct SceneReaderAccess;
    HostTable<LoadState> table_;
    SceneBytes data_;
    size_t next_ = 0;        // where the next block header starts
    size_t valuesAt_ = 0;    // the entered block's next float
    size_t valuesLeft_ = 0;  // floats of the entered block not yet read
    size_t entered_ = 0;
};

}  // namespace testhost
