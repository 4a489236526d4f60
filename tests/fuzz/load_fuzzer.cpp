// Arbitrary bytes through the test host's scene reader into the plug-in's
// loadInstance: random identifiers, short and long blocks, truncation. The
// first byte chooses whether the reader hands back every block, as a host may,
// or only those the plug-in's table names.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "testhost/hosts/host_session.h"
#include "testhost/hosts/scene_data.h"

namespace {

struct Fuzzing {
    testhost::PluginLibrary plugin;
    testhost::FakeHost host;
    std::unique_ptr<testhost::HandlerSession> session;
    Instance instance = nullptr;

    Fuzzing() {
        std::string error;
        const char *path = std::getenv("OSTREL_PLUGIN");
        if (!testhost::openPlugin(path ? path : testhost::pathBesideExecutable("mirp5_ostrel.so"),
                                  &plugin, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        host.setRecording(false);
        session = std::make_unique<testhost::HandlerSession>(plugin, host);
        if (session->activate() != ActivateOk) std::abort();
        instance = session->create(host.addNode());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Fuzzing fuzzing;
    if (size == 0) return 0;
    testhost::SceneReader reader(testhost::SceneBytes(data + 1, data + size));
    reader.matchAnyBlock = (data[0] & 1) != 0;
    if (fuzzing.session->load(fuzzing.instance, reader.state()) != nullptr) std::abort();

    // Whatever was loaded, a save still writes exactly the two blocks.
    testhost::SceneWriter writer;
    if (fuzzing.session->save(fuzzing.instance, writer.state()) != nullptr) std::abort();
    const std::vector<testhost::SceneBlock> saved = testhost::decodeScene(writer.bytes);
    if (saved.size() != 2 || saved[0].values.size() != 3 || saved[1].values.size() != 1) std::abort();
    return 0;
}
