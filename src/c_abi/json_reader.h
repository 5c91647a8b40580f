// The JSON reader behind the C face: a small adapter over the JSON library,
// so that nothing else names it. Two ways to read a document:
//
//   json::read_events(text, handler)   // events in text order, no tree
//   json::Document doc;                // a tree, objects keyed by name
//   if (doc.parse(text)) use(doc.root());
//
// Both apply the same rules (RFC 8259 as the library applies them):
// - whitespace between tokens is space, tab, line feed or carriage return;
//   after the top-level value only whitespace may follow (a byte-order mark
//   or a NUL byte anywhere refuses the text);
// - at most kMaxDepth nested arrays and objects; opening one more refuses,
//   and the reader never recurses, so deep nesting cannot exhaust the stack;
// - strings: standard escapes and \u escapes with surrogate pairs; invalid
//   escapes, unpaired surrogates (high or low), raw control characters and
//   invalid UTF-8 refuse the text; a string may hold NUL characters;
// - numbers: JSON grammar only. An integer that fits in 64 bits (unsigned,
//   or signed when negative) is an integer; any other number is a 64-bit
//   float; a float too large in magnitude refuses, a too small one is zero;
// - no comments, no trailing commas.
//
// Refusals carry no reason. Texts are UTF-8 and need no terminator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace velmora::json {

inline constexpr int kMaxDepth = 127;

// Receives the values of a document in text order. Returning false from any
// callback stops the reading and refuses the document.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool null_value() { return false; }
  virtual bool boolean(bool) { return false; }
  // Integers: non-negative ones (including -0) arrive as unsigned, the
  // others as negative.
  virtual bool unsigned_integer(uint64_t) { return false; }
  virtual bool negative_integer(int64_t) { return false; }
  // Every number that is not an integer of 64 bits; always finite.
  virtual bool floating(double) { return false; }
  virtual bool string(std::string_view) { return false; }
  virtual bool start_array() { return false; }
  virtual bool end_array(size_t /*items*/) { return false; }
  virtual bool start_object() { return false; }
  virtual bool key(std::string_view) { return false; }
  virtual bool end_object(size_t /*members*/) { return false; }
};

// Reads `text` and reports its values to `handler`. True when the text is
// one well-formed document and the handler accepted every value.
bool read_events(std::string_view text, Handler& handler);

// A read-only view of one value of a Document; valid while the Document
// lives.
class Node {
 public:
  enum class Kind { kNull, kBool, kUnsigned, kNegative, kFloat, kString, kArray, kObject };

  Kind kind() const;
  bool is_number() const {
    Kind k = kind();
    return k == Kind::kUnsigned || k == Kind::kNegative || k == Kind::kFloat;
  }
  // kUnsigned only.
  uint64_t as_unsigned() const;
  // Any number, converted to the nearest 64-bit float.
  double as_double() const;
  // kString only.
  std::string_view as_string() const;
  // kArray only.
  size_t size() const;
  Node operator[](size_t i) const;
  // kObject only: the value of the last member named `name`, if any.
  bool last_member(std::string_view name, Node* out) const;

 private:
  friend class Document;
  explicit Node(const void* v) : v_(v) {}
  const void* v_;
};

class Document {
 public:
  Document();
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Reads `text`; true when it is one well-formed document. On false the
  // document is empty.
  bool parse(std::string_view text);
  // The top-level value; only after a successful parse.
  Node root() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::json
