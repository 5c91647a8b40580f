// The module functions, in the order in which the module adds them.
#pragma once

#include "python/python_api.h"

namespace velmora::py {

// Each entry: name, implementation in the calling convention of the running
// interpreter, and doc text with its signature line. Terminated by a null
// name.
const PyMethodDef* module_functions();

}  // namespace velmora::py
