// The plug-in's header, host/host_api.h, held to the host's own declarations
// (tests/host_abi.h): every record the same size with every field at the same
// offset, and every function type of the interface in the host's calling
// convention. The plug-in and the test host are both compiled from
// host/host_api.h, so a change to it would pass every test that runs them
// together while the real host, built from its own declarations, broke; here
// it stops the build. Nothing runs: it is all static_assert.
#include <type_traits>

#include "host/host_api.h"
#include "tests/host_abi.h"

namespace {

// Whether the function pointer type F is called with the host's convention:
// F rebuilt from its result and parameters with HOST_ABI_CALL is F itself. (A
// pointer of another convention does not even match the pattern, and is
// rebuilt as void.)
template <typename F>
struct HostConvention {
    using type = void;
};
template <typename R, typename... Parameters>
struct HostConvention<R (*)(Parameters...)> {
    using type = R(HOST_ABI_CALL *)(Parameters...);
};
template <typename F>
constexpr bool hostCalled = std::is_same_v<F, typename HostConvention<F>::type>;

// The field of one of the plug-in's records at the offset of the host's field.
#define SAME_OFFSET(Record, field, HostRecord, hostField)                               \
    static_assert(offsetof(Record, field) == offsetof(host_abi::HostRecord, hostField), \
                  #Record "::" #field)
// The same, for a function the host calls through the slot or the plug-in
// calls through it: in the host's convention too.
#define SAME_SLOT(Record, field, HostRecord, hostField) \
    SAME_OFFSET(Record, field, HostRecord, hostField);  \
    static_assert(hostCalled<decltype(Record::field)>,  \
                  #Record "::" #field " is not called as the host calls")

// The function types of the interface, not called as the host calls.
static_assert(hostCalled<ServiceLookup>, "ServiceLookup");
static_assert(hostCalled<ActivateFunc>, "ActivateFunc");
static_assert(hostCalled<StartupFunc> && hostCalled<ShutdownFunc>, "StartupFunc or ShutdownFunc");
static_assert(hostCalled<InputEventFunc>, "InputEventFunc");
static_assert(hostCalled<EvaluateFunc>, "EvaluateFunc");
static_assert(hostCalled<InstanceUpdateFunc>, "InstanceUpdateFunc");
static_assert(hostCalled<PanelGetFunc> && hostCalled<PanelSetFunc> && hostCalled<PanelChangeFunc>,
              "PanelGetFunc, PanelSetFunc or PanelChangeFunc");

static_assert(sizeof(ModuleRecord) == sizeof(host_abi::Module));
SAME_OFFSET(ModuleRecord, syncWord, Module, syncWord);
SAME_OFFSET(ModuleRecord, systemVersion, Module, systemVersion);
SAME_OFFSET(ModuleRecord, machineCode, Module, machineCode);
SAME_SLOT(ModuleRecord, startup, Module, startup);
SAME_SLOT(ModuleRecord, shutdown, Module, shutdown);
SAME_OFFSET(ModuleRecord, servers, Module, servers);
static_assert(sizeof(ServerEntry) == sizeof(host_abi::Server));
SAME_OFFSET(ServerEntry, className, Server, className);
SAME_OFFSET(ServerEntry, serverName, Server, serverName);
SAME_SLOT(ServerEntry, activate, Server, activate);
SAME_OFFSET(ServerEntry, tags, Server, tags);
static_assert(sizeof(ServerTag) == sizeof(host_abi::Tag));
SAME_OFFSET(ServerTag, text, Tag, text);
SAME_OFFSET(ServerTag, code, Tag, code);

static_assert(sizeof(SampleAccess) <= sizeof(host_abi::Sample));
SAME_OFFSET(SampleAccess, gatePointer, Sample, gate);
static_assert(sizeof(BlockIdent) == sizeof(host_abi::BlockRow));
SAME_OFFSET(BlockIdent, id, BlockRow, id);
SAME_OFFSET(BlockIdent, token, BlockRow, token);
static_assert(sizeof(LoadState) == sizeof(host_abi::LoadState));
SAME_OFFSET(LoadState, context, LoadState, context);
SAME_SLOT(LoadState, readFloats, LoadState, readFloats);
SAME_SLOT(LoadState, findBlock, LoadState, findBlock);
SAME_SLOT(LoadState, endBlock, LoadState, endBlock);
static_assert(sizeof(SaveState) == sizeof(host_abi::SaveState));
SAME_OFFSET(SaveState, context, SaveState, context);
SAME_SLOT(SaveState, writeFloats, SaveState, writeFloats);
SAME_SLOT(SaveState, beginBlock, SaveState, beginBlock);
SAME_SLOT(SaveState, endBlock, SaveState, endBlock);

static_assert(sizeof(InstanceTable) == sizeof(host_abi::InstanceTable));
SAME_SLOT(InstanceTable, lookup, InstanceTable, lookup);
SAME_SLOT(InstanceTable, create, InstanceTable, create);
SAME_SLOT(InstanceTable, destroy, InstanceTable, destroy);
SAME_SLOT(InstanceTable, copy, InstanceTable, copy);
SAME_SLOT(InstanceTable, load, InstanceTable, load);
SAME_SLOT(InstanceTable, save, InstanceTable, save);
static_assert(sizeof(NotifyTable) == sizeof(host_abi::NotifyTable));
SAME_SLOT(NotifyTable, first, NotifyTable, first);
SAME_SLOT(NotifyTable, second, NotifyTable, second);
SAME_SLOT(NotifyTable, third, NotifyTable, third);
static_assert(sizeof(NodeHandlerLocal) == sizeof(host_abi::HandlerLocal));
SAME_OFFSET(NodeHandlerLocal, instance, HandlerLocal, instances);
SAME_OFFSET(NodeHandlerLocal, notify, HandlerLocal, notify);
SAME_SLOT(NodeHandlerLocal, evaluate, HandlerLocal, evaluate);
static_assert(sizeof(NodeInterfaceLocal) == sizeof(host_abi::InterfaceLocal));
SAME_OFFSET(NodeInterfaceLocal, instance, InterfaceLocal, instance);
SAME_OFFSET(NodeInterfaceLocal, panel, InterfaceLocal, panel);

static_assert(sizeof(NodeInputFuncs) == sizeof(host_abi::InputService));
SAME_SLOT(NodeInputFuncs, createInput, InputService, createInput);
SAME_SLOT(NodeInputFuncs, evaluateInput, InputService, evaluateInput);
SAME_SLOT(NodeInputFuncs, isInputConnected, InputService, isConnected);
static_assert(sizeof(NodeOutputFuncs) == sizeof(host_abi::OutputService));
SAME_SLOT(NodeOutputFuncs, createOutput, OutputService, createOutput);
SAME_SLOT(NodeOutputFuncs, setOutputValue, OutputService, setOutputValue);
static_assert(sizeof(NodeFuncs) == sizeof(host_abi::NodeService));
SAME_SLOT(NodeFuncs, nodeTitle, NodeService, title);
SAME_SLOT(NodeFuncs, refreshNode, NodeService, refresh);
static_assert(sizeof(PanelControlRow) == sizeof(host_abi::PanelRow));
SAME_OFFSET(PanelControlRow, id, PanelRow, id);
SAME_OFFSET(PanelControlRow, label, PanelRow, name);
SAME_OFFSET(PanelControlRow, kind, PanelRow, kind);
static_assert(sizeof(PanelDataRow) == sizeof(host_abi::PanelRow));
SAME_OFFSET(PanelDataRow, id, PanelRow, id);
SAME_OFFSET(PanelDataRow, name, PanelRow, name);
SAME_OFFSET(PanelDataRow, kind, PanelRow, kind);
static_assert(sizeof(PanelFuncs) == sizeof(host_abi::PanelService));
SAME_SLOT(PanelFuncs, createPanel, PanelService, create);
SAME_SLOT(PanelFuncs, destroyPanel, PanelService, destroy);
SAME_SLOT(PanelFuncs, describePanel, PanelService, describe);
SAME_SLOT(PanelFuncs, hintPanel, PanelService, hint);
SAME_SLOT(PanelFuncs, getPanelData, PanelService, getData);
SAME_SLOT(PanelFuncs, setPanelData, PanelService, setData);
SAME_SLOT(PanelFuncs, viewInstance, PanelService, view);
SAME_SLOT(PanelFuncs, refreshPanel, PanelService, refresh);

#undef SAME_SLOT
#undef SAME_OFFSET

}  // namespace
