// What the host reads before it calls anything: the module record, the server
// table and the tags both servers share. All of it is constant data; the host
// reaches every function of the plug-in from here.
#include "module/module.h"

#include "node/gamma_node.h"
#include "panel/node_panel.h"

namespace ostrel {
namespace {

constexpr uint32_t SyncWord = 0x04121994;
constexpr uint32_t SystemVersion = 3;
constexpr uint32_t MachineCode = 0x300;

// Tag codes: the kind in the high 16 bits, the language in the low 16 bits.
constexpr uint32_t English = 0x0409;
constexpr uint32_t UserNameTag = 0u << 16 | English;
constexpr uint32_t GroupTag = 7u << 16 | English;
constexpr uint32_t MenuGroupTag = 3u << 16 | English;

const char ServerName[] = "mirp5 Ostrel";
const char GroupName[] = "Math/Vector";

constexpr ServerTag serverTags[] = {
    {"Ostrel(mirp5)", UserNameTag},
    {GroupName, GroupTag},
    {GroupName, MenuGroupTag},
    {nullptr, 0},
};

// One server name in two classes, both rows sharing the one tag list.
constexpr ServerEntry serverTable[] = {
    {NodeHandlerClass, ServerName, activateNodeHandler, serverTags},
    {"NodeInterface", ServerName, activateNodeInterface, serverTags},
    {nullptr, nullptr, nullptr, nullptr},
};

// The host may call these any number of times, or not at all; the module keeps
// no state of its own to set up or release.
uintptr_t OSTREL_CALL moduleStartup() { return 4; }
void OSTREL_CALL moduleShutdown(uintptr_t) {}

}  // namespace
}  // namespace ostrel

extern "C" const ModuleRecord _mod_descrip = {
    .syncWord = ostrel::SyncWord,
    .systemVersion = ostrel::SystemVersion,
    .machineCode = ostrel::MachineCode,
    .startup = ostrel::moduleStartup,
    .shutdown = ostrel::moduleShutdown,
    .servers = ostrel::serverTable,
};
