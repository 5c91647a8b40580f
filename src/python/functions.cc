#include "python/functions.h"

#include "python/instance.h"

namespace velmora::py {

namespace {

PyMethodDef kFunctions[] = {
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

const PyMethodDef* module_functions() { return kFunctions; }

}  // namespace velmora::py
