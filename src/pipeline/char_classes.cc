#include "pipeline/char_classes.h"

#include <atomic>

#include "lazy.h"

namespace velmora {

namespace {
#include "pipeline/char_class_table.inc"
}  // namespace

CharClasses::CharClasses() : index_(kCharClassIndex), blocks_(kCharClassBlocks) {
  for (int b = 0; b < 256; ++b) bytes_[b] = b < 0x80 ? blocks_[b] : uint16_t{kHigh};
}

// Built once, never freed: other threads may still be scanning at exit.
const CharClasses& CharClasses::get() {
  static std::atomic<const CharClasses*> k{nullptr};
  return lazy_instance(k, [] { return new CharClasses(); });
}

}  // namespace velmora
