// Result<T>: a value or a failure message. Failures are values in the core;
// only exhausted memory and internal defects travel as C++ exceptions.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace velmora {

// What failed, for callers that word their messages per kind: the core's
// messages never name a caller; a binding that must say which of its
// functions failed adds that prefix itself, by kind.
enum class FailureKind : uint8_t {
  kOther,
  // A decoded piece without an id where ids were asked for.
  kMissingId,
  // A word of a text in a batch could not be decoded (the message names
  // the input and the word).
  kBatchDecode,
};

// A failure carrying the fixed message text that callers show unchanged or
// wrap in a message of their own.
struct Failure {
  std::string message;
  FailureKind kind = FailureKind::kOther;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Failure f) : v_(std::in_place_index<1>, std::move(f)) {}    // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }

  const std::string& message() const { return std::get<1>(v_).message; }
  FailureKind kind() const { return std::get<1>(v_).kind; }
  Failure& failure() & { return std::get<1>(v_); }
  Failure&& failure() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Failure> v_;
};

// Success without a value.
struct Ok {};
using Status = Result<Ok>;

inline Failure Fail(std::string message, FailureKind kind = FailureKind::kOther) {
  return Failure{std::move(message), kind};
}

}  // namespace velmora

#define VELMORA_CONCAT_INNER(a, b) a##b
#define VELMORA_CONCAT(a, b) VELMORA_CONCAT_INNER(a, b)

// Returns the failure of `expr` (a Result) from the enclosing function.
#define RETURN_IF_FAILED(expr)                                   \
  do {                                                           \
    auto velmora_status_ = (expr);                               \
    if (!velmora_status_.ok()) return std::move(velmora_status_).failure(); \
  } while (0)

// Declares `lhs` from the value of `expr`, or returns its failure.
#define ASSIGN_OR_RETURN(lhs, expr)                                          \
  auto VELMORA_CONCAT(velmora_result_, __LINE__) = (expr);                   \
  if (!VELMORA_CONCAT(velmora_result_, __LINE__).ok())                       \
    return std::move(VELMORA_CONCAT(velmora_result_, __LINE__)).failure();   \
  lhs = std::move(VELMORA_CONCAT(velmora_result_, __LINE__)).value()
