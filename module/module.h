// The record the host reads first: the module's only exported symbol.
#pragma once

#include "host/host_api.h"

// `extern "C"` on the declaration gives the constant external linkage;
// without it a C++ const at namespace scope would be internal.
extern "C" OSTREL_EXPORT const ModuleRecord _mod_descrip;
