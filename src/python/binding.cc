#include "python/binding.h"

#include <cstring>
#include <string>
#include <string_view>

#include "python/convert.h"
#include "python/py_ref.h"

namespace velmora::py {

namespace {

std::string display_name(const CallDesc& d) {
  std::string s;
  if (d.owner != nullptr) {
    s += d.owner;
    s += '.';
  }
  s += d.name;
  s += "()";
  return s;
}

// The text goes in with its length: a keyword name may hold a NUL.
bool type_error(const std::string& message) {
  PyRef text(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (text) PyErr_SetObject(PyExc_TypeError, text.get());
  return false;
}

// The parameter named by keyword `key`, or -1. One look at the key's own
// UTF-8 where the interpreter gives it out, rather than one interpreter call
// per parameter.
int param_index(const CallDesc& d, PyObject* key) {
  if (!PyUnicode_Check(key)) return -1;
  std::string_view name;
  if (cached_utf8(key, name)) {
    for (int i = 0; i < d.num_params; ++i) {
      if (name == d.params[i]) return i;
    }
    return -1;
  }
  for (int i = 0; i < d.num_params; ++i) {
    if (PyUnicode_CompareWithASCIIString(key, d.params[i]) == 0) return i;
  }
  return -1;
}

}  // namespace

bool bind(const CallDesc& d, const CallArgs& args, PyObject** out) {
  for (int i = 0; i < d.num_params; ++i) out[i] = nullptr;

  const Py_ssize_t nargs = args.positional_count();
  if (nargs > d.num_params) {
    std::string m = display_name(d);
    if (d.num_required == d.num_params) {
      m += " takes " + std::to_string(d.num_params);
    } else {
      m += " takes from " + std::to_string(d.num_required) + " to " +
           std::to_string(d.num_params);
    }
    m += " positional arguments but " + std::to_string(nargs) + (nargs == 1 ? " was" : " were") +
         " given";
    return type_error(m);
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args.positional(i);

  const bool keywords_bound = args.each_keyword([&](PyObject* key, PyObject* value) {
    const int found = param_index(d, key);
    if (found < 0) {
      std::string text;
      if (!str_of(key, text)) return false;
      return type_error(display_name(d) + " got an unexpected keyword argument '" + text + "'");
    }
    if (out[found] != nullptr) {
      return type_error(display_name(d) + " got multiple values for argument '" +
                        d.params[found] + "'");
    }
    out[found] = value;
    return true;
  });
  if (!keywords_bound) return false;

  int missing = 0;
  for (int i = 0; i < d.num_required; ++i) missing += out[i] == nullptr;
  if (missing > 0) {
    std::string names;
    int seen = 0;
    for (int i = 0; i < d.num_required; ++i) {
      if (out[i] != nullptr) continue;
      ++seen;
      if (seen > 1) {
        if (missing > 2) names += ",";
        names += seen == missing ? " and " : " ";
      }
      names += "'";
      names += d.params[i];
      names += "'";
    }
    return type_error(display_name(d) + " missing " + std::to_string(missing) +
                      " required positional argument" + (missing == 1 ? "" : "s") + ": " + names);
  }
  return true;
}

}  // namespace velmora::py
