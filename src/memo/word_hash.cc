#include "memo/word_hash.h"

#include <random>

namespace velmora::word_hash_internal {

const Key& key() {
  static const Key k = [] {
    std::random_device rd;
    auto draw = [&] { return (static_cast<uint64_t>(rd()) << 32) ^ rd(); };
    // Odd multipliers never cancel a factor of two.
    return Key{draw() | 1, draw() | 1, draw()};
  }();
  return k;
}

}  // namespace velmora::word_hash_internal
