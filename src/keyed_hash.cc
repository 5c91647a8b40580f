#include "keyed_hash.h"

#include <random>

namespace velmora {

const HashKey& process_hash_key() {
  static const HashKey k = [] {
    std::random_device rd;
    auto draw = [&] { return (static_cast<uint64_t>(rd()) << 32) ^ rd(); };
    // Odd multipliers never cancel a factor of two.
    return HashKey{draw() | 1, draw() | 1, draw()};
  }();
  return k;
}

}  // namespace velmora
