/*
 * Reads and writes the compact blocks of span lists. SpanBuilder::plan walks a decoded path into
 * shape runs (one varint per run, merging neighbouring single-code-point or byte runs) and a list
 * of id words. finish then picks the id width and flags and computes the block size. write lays
 * out the header, word bytes, shape and bit-packed ids at an address of the caller's choosing, and
 * take wraps that in a SpanList. WordSpans::Iterator::load decodes the same shape back into
 * pieces, recounting code points from the word's bytes, so plan must precede write or take, and
 * the planned text must stay alive until then.
 */
#include "memo/span_list.h"

#include <algorithm>
#include <bit>
#include <new>
#include <stdexcept>

#include "utf8.h"

namespace velmora {

namespace {

// These are the low two bits of each shape varint; the reader and the writer must agree on them.
enum : uint32_t { kToken = 0, kSingles = 1, kBytes = 2 };

// "<0x00>" .. "<0xFF>", the texts of byte pieces.
struct ByteNames {
  // Six characters each, with no terminator: byte_name views exactly six. For 0xA3, kHex[10] and
  // kHex[3] give "<0xA3>".
  char names[256][6];
  constexpr ByteNames() : names() {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
      names[b][0] = '<';
      names[b][1] = '0';
      names[b][2] = 'x';
      names[b][3] = kHex[b >> 4];
      names[b][4] = kHex[b & 15];
      names[b][5] = '>';
    }
  }
};
constexpr ByteNames kByteNames;

std::string_view byte_name(unsigned char b) { return {kByteNames.names[b], 6}; }

// Low seven bits first, high bit set on every byte but the last; advances `p` past the varint.
// Bytes 0x96 0x01 give 0x16 | (1 << 7) = 150.
uint64_t read_varint(const uint8_t*& p) {
  uint64_t v = 0;
  for (unsigned shift = 0;; shift += 7) {
    const uint8_t b = *p++;
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return v;
  }
}

// The inverse of read_varint: 150 is written as 0x96, 0x01.
void write_varint(std::vector<uint8_t>& out, uint64_t v) {
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<uint8_t>(v | 0x80));
  out.push_back(static_cast<uint8_t>(v));
}

[[noreturn]] void too_long() {
  // Lengths are kept in 32 bits: a word of 4 GiB cannot be held (nor,
  // realistically, decoded: the decoder needs far more memory first).
  throw std::length_error("decoded text too long for a span list");
}

}  // namespace

// Fills `cur_` with piece `piece_`: a new shape run is read only when no byte pieces of a code
// point are pending and the current run is used up.
void WordSpans::Iterator::load() {
  const char* text = b_->text();
  if (fb_left_ == 0) {
    if (left_ == 0) {
      const uint64_t v = read_varint(op_);
      kind_ = static_cast<uint32_t>(v & 3);
      left_ = v >> 2;
    }
    if (kind_ == kToken) {
      const size_t n = static_cast<size_t>(left_);
      left_ = 0;
      cur_.token = std::string_view(text + byte_, n);
      cur_.start = cp_;
      if ((b_->flags & SpanBlock::kAscii) != 0) {
        cp_ += n;
      } else {
        // Counts lead bytes, whose top two bits are not 10, so `cp_` advances by code points.
        for (size_t k = 0; k < n; ++k) cp_ += (static_cast<unsigned char>(text[byte_ + k]) & 0xC0) != 0x80;
      }
      cur_.end = cp_;
      byte_ += n;
    } else if (kind_ == kSingles) {
      --left_;
      const size_t n = utf8::seq_len(static_cast<unsigned char>(text[byte_]));
      cur_.token = std::string_view(text + byte_, n);
      cur_.start = cp_;
      cur_.end = ++cp_;
      byte_ += n;
    } else {
      --left_;
      // The following byte pieces of this code point skip this branch, so all of them share the
      // span [cp, cp + 1).
      fb_left_ = static_cast<uint32_t>(utf8::seq_len(static_cast<unsigned char>(text[byte_])));
      cur_.start = cp_;
      cur_.end = ++cp_;
    }
  }
  if (fb_left_ > 0) {
    --fb_left_;
    cur_.token = byte_name(static_cast<unsigned char>(text[byte_++]));
  }
  // The id is found by piece index, independent of the shape walk; an all-ones field means no id
  // unless kAllIds is set.
  const uint64_t f = b_->id_field(piece_);
  cur_.token_id = b_->has_id(f) ? std::optional<uint32_t>(static_cast<uint32_t>(f)) : std::nullopt;
}

// Takes ids as stored, without the no-id check, so it is only meaningful when all_ids() holds;
// each eight-byte load relies on the block's padding.
void WordSpans::append_many_ids(std::vector<uint32_t>& out) const {
  const size_t at = out.size(), n = b_->count;
  out.resize(at + n);
  uint32_t* dst = out.data() + at;
  const unsigned bits = b_->id_bits;
  const uint8_t* src = b_->ids();
  const uint64_t mask = (uint64_t{1} << bits) - 1;
  uint64_t bit = 0;
  for (size_t i = 0; i < n; ++i, bit += bits) {
    uint64_t v;
    std::memcpy(&v, src + (bit >> 3), sizeof v);
    dst[i] = static_cast<uint32_t>((v >> (bit & 7)) & mask);
  }
}

std::vector<ViterbiSpan> WordSpans::to_vector() const {
  std::vector<ViterbiSpan> out;
  out.reserve(size());
  for (SpanView v : *this) out.push_back(v.to_span());
  return out;
}

// Copies the block byte for byte, padding included, behind a fresh reference count of 1.
SpanList SpanList::copy_of(const WordSpans& spans) {
  const size_t bytes = spans.block()->size();
  return make(bytes, [&](char* at) {
    std::memcpy(at, spans.block(), bytes);
    return reinterpret_cast<const SpanBlock*>(at);
  });
}

// Three single-code-point pieces in a row become one varint, (3 << 2) | 1 = 13; token runs never
// merge because each is one piece of n bytes.
void SpanBuilder::run(uint32_t kind, uint64_t n) {
  // Runs of one-code-point pieces and of byte pieces merge with the run
  // before them.
  if (kind != kToken && kind == last_kind_ && last_n_ > 0) {
    last_n_ += n;
    return;
  }
  // Flushes the previous run before starting another; plan flushes the final one after its loop.
  if (last_n_ > 0) write_varint(shape_, (last_n_ << 2) | last_kind_);
  last_kind_ = kind;
  last_n_ = n;
}

void SpanBuilder::plan(const PrefixTrie& trie, const PathStep* steps, size_t n,
                       bool byte_fallback, std::string_view text) {
  shape_.clear();
  ids_.clear();
  last_kind_ = kToken;
  last_n_ = 0;
  const bool ascii = utf8::is_ascii(text);
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    const PathStep& s = steps[i];
    const uint64_t cps = s.end - s.start;
    // A step with a vocabulary entry is one piece; its byte length is found by walking lead bytes
    // from `at` unless the word is ASCII.
    if (s.entry >= 0) {
      size_t next = at;
      if (ascii) {
        next += cps;
      } else {
        for (uint64_t k = 0; k < cps; ++k) next += utf8::seq_len(static_cast<unsigned char>(text[next]));
      }
      if (cps == 1) {
        run(kSingles, 1);
      } else {
        run(kToken, next - at);
      }
      ids_.push_back(trie.id_word(static_cast<uint32_t>(s.entry)));
      at = next;
      continue;
    }
    // A step without an entry becomes byte pieces: one id word per UTF-8 byte, 0 (no id) when the
    // trie has no token for that byte.
    run(kBytes, 1);
    const size_t len = utf8::seq_len(static_cast<unsigned char>(text[at]));
    for (size_t b = 0; b < len; ++b) {
      const int32_t e = trie.byte_token_entry(static_cast<uint8_t>(text[at + b]));
      ids_.push_back(e >= 0 ? trie.id_word(static_cast<uint32_t>(e)) : 0);
    }
    at += len;
  }
  if (last_n_ > 0) write_varint(shape_, (last_n_ << 2) | last_kind_);
  finish(byte_fallback, text, ascii);
}

void SpanBuilder::plan_empty(bool byte_fallback, std::string_view text) {
  shape_.clear();
  ids_.clear();
  finish(byte_fallback, text, utf8::is_ascii(text));
}

void SpanBuilder::finish(bool byte_fallback, std::string_view text, bool ascii) {
  // Header fields are 32 bits, so larger counts cannot be written.
  if (text.size() > UINT32_MAX || ids_.size() > UINT32_MAX || shape_.size() > UINT32_MAX) {
    too_long();
  }
  bool all_ids = true;
  uint64_t largest = 0;
  // With all ids and the largest 32000, the width is 15; with an id missing and the largest 32767,
  // bit_width(32768) is 16, so the all-ones value cannot be mistaken for a real id.
  for (uint64_t w : ids_) {
    all_ids = all_ids && (w & PrefixTrie::kIdPresent) != 0;
    largest = std::max(largest, w & 0xFFFFFFFFu);
  }
  // Without every id, the all-ones value of the width stands for none.
  id_bits_ = static_cast<uint8_t>(
      std::max(1u, static_cast<unsigned>(std::bit_width(all_ids ? largest : largest + 1))));
  flags_ = static_cast<uint8_t>((byte_fallback ? SpanBlock::kByteFallback : 0) |
                                (all_ids ? SpanBlock::kAllIds : 0) | (ascii ? SpanBlock::kAscii : 0));
  text_ = text;
  bytes_ = SpanBlock::size_for(text.size(), shape_.size(), ids_.size(), id_bits_);
}

const SpanBlock* SpanBuilder::write(void* at) const {
  auto* b = static_cast<SpanBlock*>(at);
  b->text_len = static_cast<uint32_t>(text_.size());
  b->count = static_cast<uint32_t>(ids_.size());
  b->shape_len = static_cast<uint32_t>(shape_.size());
  b->id_bits = id_bits_;
  b->flags = flags_;
  // Zeroed because same_block compares whole blocks with memcmp.
  b->reserved[0] = b->reserved[1] = 0;
  char* p = reinterpret_cast<char*>(b + 1);
  if (!text_.empty()) std::memcpy(p, text_.data(), text_.size());
  p += text_.size();
  if (!shape_.empty()) std::memcpy(p, shape_.data(), shape_.size());
  p += shape_.size();
  // The ids, packed into eight-byte words from the lowest bit up; the
  // last word and the padding after it are zero beyond the last id.
  char* const end = reinterpret_cast<char*>(b) + bytes_;
  const unsigned bits = id_bits_;
  const uint64_t none = (uint64_t{1} << bits) - 1;
  uint64_t acc = 0;
  unsigned fill = 0;
  // When `fill` crosses 64, the high bits of `v` that did not fit start the next word; with 15
  // bits and fill 60, four bits go out, fill becomes 11, and acc = v >> 4.
  for (uint64_t w : ids_) {
    const uint64_t v = (w & PrefixTrie::kIdPresent) != 0 ? (w & 0xFFFFFFFFu) : none;
    acc |= v << fill;
    fill += bits;
    if (fill >= 64) {
      std::memcpy(p, &acc, 8);
      p += 8;
      fill -= 64;
      acc = fill == 0 ? 0 : v >> (bits - fill);
    }
  }
  // At least 7 bytes of padding follow the packed ids, so a last partial
  // word always fits.
  if (fill > 0) {
    std::memcpy(p, &acc, 8);
    p += 8;
  }
  // Zeroes the rest of the block so that equal lists are equal byte for byte.
  std::memset(p, 0, static_cast<size_t>(end - p));
  return b;
}

SpanList SpanBuilder::take() const {
  return SpanList::make(bytes_, [&](char* at) { return write(at); });
}

void SpanBuilder::trim() {
  // Buffers over 64 KiB (ids counted at eight bytes each) are released by swapping with empty
  // vectors; smaller ones keep their capacity for the next plan.
  constexpr size_t kKeep = size_t{1} << 16;
  if (ids_.capacity() * 8 > kKeep) std::vector<uint64_t>().swap(ids_);
  if (shape_.capacity() > kKeep) std::vector<uint8_t>().swap(shape_);
}

}  // namespace velmora
