// Fuzzes the C face's flat batch. The input is a buffer of documents, one
// per line, encoded with a fixed vocabulary on both roads: whole, and in
// two buffers cut at a point the first byte chooses. Checks that the
// documents are the lines, that the C road gives velmora_encode's ids per
// document, and that a failure names the first document that fails alone
// (invalid UTF-8 on both roads, a piece without id on the tokenizer road,
// whose fixed vocabulary lacks most byte pieces), with nothing stored.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "c_abi/velmora.h"

namespace {

constexpr char kFixedVocab[] =
    "[[\"<|unk|>\", 0, 0], [\"\\u2581\", -2, 1], [\"a\", -3, 2], [\"b\", -3, 3], [\"ab\", -4, 4],"
    " [\"<0x41>\", -5, 5], [\"<0xC3>\", -6, 6], [\"\\u2581the\", -2.5, 7], [\"\\u00e9\", -3, 8],"
    " [\"<|\", -9, 9], [\"\\ue000\", -9, 10], [\"1\", -3, 11], [\"\\r\", -3, 12]]";

struct Flat {
  int32_t status;
  uint32_t* ids;
  size_t count;
  uint64_t* ends;
  size_t docs;
  size_t failed;
};

Flat batch(const velmora_tokenizer* tok, const std::vector<std::string_view>& texts, uint32_t flags) {
  std::vector<const char*> ptrs;
  std::vector<size_t> lens;
  for (std::string_view t : texts) {
    ptrs.push_back(t.data());
    lens.push_back(t.size());
  }
  Flat f;
  f.status = velmora_encode_batch(tok, ptrs.data(), lens.data(), texts.size(), flags, &f.ids, &f.count,
                                  &f.ends, &f.docs, &f.failed);
  if (f.status != VELMORA_OK && (f.ids != nullptr || f.ends != nullptr || f.count != 0 || f.docs != 0)) {
    std::abort();
  }
  if ((f.ids == nullptr) != (f.count == 0) || (f.ends == nullptr) != (f.docs == 0)) std::abort();
  return f;
}

void release(Flat& f) {
  velmora_free_tokens(f.ids, f.count);
  velmora_free_buffer(reinterpret_cast<uint8_t*>(f.ends), f.docs * sizeof *f.ends);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static velmora_tokenizer* tok = velmora_create(kFixedVocab);
  if (tok == nullptr) std::abort();
  if (size == 0) return 0;
  const size_t cut = data[0] % size;
  std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The lines, cut here.
  std::vector<std::string_view> lines;
  for (size_t i = 0; i < all.size();) {
    size_t j = all.find('\n', i);
    size_t end = j == std::string_view::npos ? all.size() : j;
    std::string_view line = all.substr(i, end - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    i = j == std::string_view::npos ? all.size() : j + 1;
  }

  for (uint32_t road = 0; road <= VELMORA_BATCH_TOKENIZER_ROAD; ++road) {
    // Each line alone: its status, and for the C road its ids.
    size_t first_failing = SIZE_MAX;
    int32_t first_status = VELMORA_OK;
    for (size_t i = 0; i < lines.size() && first_failing == SIZE_MAX; ++i) {
      Flat one = batch(tok, {lines[i]}, road);
      if (one.status != VELMORA_OK) {
        first_failing = i;
        first_status = one.status;
      }
      release(one);
    }
    const std::vector<std::string_view> split = {all.substr(0, std::min(cut, all.size())),
                                                 all.substr(std::min(cut, all.size()))};
    Flat whole = batch(tok, {all}, VELMORA_BATCH_LINES | road);
    if (first_failing != SIZE_MAX) {
      if (whole.status != first_status || whole.failed != first_failing) std::abort();
    } else {
      if (whole.status != VELMORA_OK || whole.docs != lines.size()) std::abort();
      if (road == 0) {
        for (size_t i = 0; i < lines.size(); ++i) {
          uint32_t* ids;
          size_t count;
          if (velmora_encode(tok, lines[i].data(), lines[i].size(), &ids, &count) != VELMORA_OK) std::abort();
          const size_t begin = i == 0 ? 0 : whole.ends[i - 1];
          if (whole.ends[i] - begin != count ||
              (count != 0 && std::memcmp(whole.ids + begin, ids, count * sizeof *ids) != 0)) {
            std::abort();
          }
          velmora_free_tokens(ids, count);
        }
      }
      // The lines as an array of texts give the same arrays.
      Flat texts = batch(tok, lines, road);
      if (texts.status != VELMORA_OK || texts.count != whole.count || texts.docs != whole.docs ||
          (whole.count != 0 && std::memcmp(texts.ids, whole.ids, whole.count * sizeof *whole.ids) != 0)) {
        std::abort();
      }
      release(texts);
    }
    release(whole);
    // Two buffers: a cut inside a line makes two documents of it, so only
    // the status is compared when the cut is not at a line start.
    Flat two = batch(tok, split, VELMORA_BATCH_LINES | road);
    if (split[0].empty() || split[0].back() == '\n') {
      if (two.status != (first_failing == SIZE_MAX ? VELMORA_OK : first_status)) std::abort();
    }
    release(two);
  }
  return 0;
}
