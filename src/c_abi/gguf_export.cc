#include "c_abi/gguf_export.h"

#include <cstdlib>
#include <cstring>

namespace velmora {

namespace {

enum ValueType : uint32_t { kU32 = 4, kI32 = 5, kF32 = 6, kString = 8, kArray = 9 };

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Little-endian writer over a buffer of known size.
class Writer {
 public:
  explicit Writer(uint8_t* p) : p_(p) {}
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) *p_++ = static_cast<uint8_t>(v >> (8 * i));
  }
  void u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) *p_++ = static_cast<uint8_t>(v >> (8 * i));
  }
  void f32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    u32(bits);
  }
  void str(std::string_view s) {
    u64(s.size());
    if (!s.empty()) std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  void array_header(ValueType element, uint64_t count) {
    u32(kArray);
    u32(element);
    u64(count);
  }
  void u32_pair(std::string_view key, uint32_t value) {
    str(key);
    u32(kU32);
    u32(value);
  }
  uint8_t* position() const { return p_; }

 private:
  uint8_t* p_;
};

constexpr std::string_view kModelKey = "tokenizer.ggml.model";
constexpr std::string_view kModel = "llama";
constexpr std::string_view kTokensKey = "tokenizer.ggml.tokens";
constexpr std::string_view kScoresKey = "tokenizer.ggml.scores";
constexpr std::string_view kTypesKey = "tokenizer.ggml.token_type";
constexpr std::string_view kBosKey = "tokenizer.ggml.bos_token_id";
constexpr std::string_view kEosKey = "tokenizer.ggml.eos_token_id";
constexpr std::string_view kUnknownKey = "tokenizer.ggml.unknown_token_id";
constexpr std::string_view kPaddingKey = "tokenizer.ggml.padding_token_id";

}  // namespace

GgufTokenType gguf_token_type(std::string_view t) {
  if (t.size() == 6 && starts_with(t, "<0x") && is_hex(t[3]) && is_hex(t[4]) && t[5] == '>') {
    return GgufTokenType::kByte;
  }
  if (t == "<unk>" || t == "<|unk|>") return GgufTokenType::kUnknown;
  if (t == "<s>" || t == "</s>" || t == "<pad>" || t == "<|bos|>" || t == "<|eos|>" ||
      t == "<|pad|>") {
    return GgufTokenType::kControl;
  }
  if (starts_with(t, "<|user_") || starts_with(t, "<|custom_")) return GgufTokenType::kUserDefined;
  // "<|>" qualifies: the two pairs share the bar.
  if (t.size() >= 3 && starts_with(t, "<|") && ends_with(t, "|>")) return GgufTokenType::kControl;
  return GgufTokenType::kNormal;
}

GgufSpecialIds gguf_special_ids(const std::vector<GgufVocabEntry>& entries) {
  GgufSpecialIds ids;
  for (const GgufVocabEntry& e : entries) {
    const std::string& t = e.token;
    if (t == "<s>" || t == "<|bos|>") ids.bos = e.token_id;
    if (t == "</s>" || t == "<|eos|>") ids.eos = e.token_id;
    if (t == "<unk>" || t == "<|unk|>") ids.unknown = e.token_id;
    if (t == "<pad>" || t == "<|pad|>") ids.padding = e.token_id;
  }
  return ids;
}

size_t gguf_vocab_size(const std::vector<GgufVocabEntry>& entries) {
  // Header and keys: 4 + 4 + 8 + 8, then each key as a string (8 + length)
  // with its value type and, for arrays, element type and count.
  size_t size = 24;
  size += 8 + kModelKey.size() + 4 + 8 + kModel.size();
  size += 8 + kTokensKey.size() + 4 + 4 + 8;
  size += 8 + kScoresKey.size() + 4 + 4 + 8;
  size += 8 + kTypesKey.size() + 4 + 4 + 8;
  for (std::string_view k : {kBosKey, kEosKey, kUnknownKey, kPaddingKey}) size += 8 + k.size() + 8;
  // 388 so far; then per entry a length, the bytes, a score and a type.
  for (const GgufVocabEntry& e : entries) size += 16 + e.token.size();
  return size;
}

void write_gguf_vocab(const std::vector<GgufVocabEntry>& entries, uint8_t* out) {
  Writer w(out);
  const uint64_t n = entries.size();
  w.u32(0x46554747u);  // "GGUF"
  w.u32(3);
  w.u64(0);
  w.u64(8);

  w.str(kModelKey);
  w.u32(kString);
  w.str(kModel);

  w.str(kTokensKey);
  w.array_header(kString, n);
  for (const GgufVocabEntry& e : entries) w.str(e.token);

  w.str(kScoresKey);
  w.array_header(kF32, n);
  for (const GgufVocabEntry& e : entries) w.f32(e.score);

  w.str(kTypesKey);
  w.array_header(kI32, n);
  for (const GgufVocabEntry& e : entries) {
    w.u32(static_cast<uint32_t>(static_cast<int32_t>(gguf_token_type(e.token))));
  }

  GgufSpecialIds ids = gguf_special_ids(entries);
  w.u32_pair(kBosKey, ids.bos);
  w.u32_pair(kEosKey, ids.eos);
  w.u32_pair(kUnknownKey, ids.unknown);
  w.u32_pair(kPaddingKey, ids.padding);

  // A size mismatch would be a defect that wrote out of bounds.
  if (w.position() != out + gguf_vocab_size(entries)) std::abort();
}

}  // namespace velmora
