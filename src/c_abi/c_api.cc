// The six C functions. Each body runs behind c_door (c_door.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "c_abi/c_door.h"
#include "c_abi/gguf_export.h"
#include "c_abi/tokenizer_handle.h"
#include "c_abi/velmora.h"
#include "c_abi/vocab_json.h"
#include "memo/segmentation_cache.h"
#include "normalizer/normalizer.h"
#include "pipeline/encode.h"
#include "pipeline/pre_tokenizer.h"
#include "utf8.h"

using velmora::c_abi::c_door;

namespace velmora::c_abi {
namespace {

// Reads a whole file. Directories, and anything whose open or read fails,
// give nothing.
std::optional<std::string> read_file(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;

  std::string content;
  size_t used = 0;
  // Regular files are read in one piece when their size holds; pipes and
  // files that grow are read until the end.
  size_t want = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 65536;
  content.resize(want);
  for (;;) {
    if (used == content.size()) content.resize(content.size() * 2);
    ssize_t got = ::read(fd, content.data() + used, content.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  content.resize(used);
  return content;
}

// The id array handed to the caller: one malloc'd block that grows by
// doubling and is shrunk to its exact size once, so that
// velmora_free_tokens releases exactly what it gets.
class IdArray {
 public:
  IdArray() = default;
  IdArray(const IdArray&) = delete;
  IdArray& operator=(const IdArray&) = delete;
  ~IdArray() { std::free(ids_); }

  void push(uint32_t id) {
    if (size_ == capacity_) {
      size_t grown = capacity_ == 0 ? 64 : capacity_ * 2;
      ids_ = static_cast<uint32_t*>(checked_realloc(ids_, grown * sizeof(uint32_t)));
      capacity_ = grown;
    }
    ids_[size_++] = id;
  }
  size_t size() const { return size_; }
  // The exact-size block; the caller owns it from here on.
  uint32_t* release() {
    uint32_t* out = static_cast<uint32_t*>(checked_realloc(ids_, size_ * sizeof(uint32_t)));
    ids_ = nullptr;
    size_ = capacity_ = 0;
    return out;
  }

 private:
  uint32_t* ids_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace
}  // namespace velmora::c_abi

extern "C" {

velmora_tokenizer* velmora_create(const char* vocab_json) noexcept {
  return c_door([&]() -> velmora_tokenizer* {
    if (vocab_json == nullptr) return nullptr;
    std::string_view json(vocab_json);
    if (!velmora::utf8::valid(json)) return nullptr;
    std::optional<velmora::StrictVocabulary> vocab = velmora::read_strict_vocabulary(json);
    if (!vocab) return nullptr;
    auto handle = std::make_unique<velmora_tokenizer>();
    handle->trie.reserve(vocab->entries);
    for (const velmora::VocabEntry& e : vocab->entries) {
      if (!handle->trie.insert(e.token, e.log_p, e.token_id).ok()) return nullptr;
    }
    handle->unk_id = vocab->unk_id;
    vocab.reset();  // the search structure can take its room
    // Build the search structure and the road's tables now, before the
    // handle is shared, and hand their scratch back.
    (void)handle->trie.snapshot();
    velmora::prepare_encode_road();
    return handle.release();
  });
}

void velmora_destroy(velmora_tokenizer* handle) noexcept {
  c_door([&] { delete handle; });
}

int32_t velmora_encode(const velmora_tokenizer* handle, const char* text, size_t text_len,
                       uint32_t** out_ids, size_t* out_count) noexcept {
  if (out_ids == nullptr || out_count == nullptr) return VELMORA_ERR_NULL_ARGUMENT;
  *out_ids = nullptr;
  *out_count = 0;
  if (handle == nullptr || text == nullptr) return VELMORA_ERR_NULL_ARGUMENT;
  return c_door([&]() -> int32_t {
    std::string_view input(text, text_len);
    if (!velmora::utf8::valid(input)) return VELMORA_ERR_TEXT_NOT_UTF8;

    velmora::NormalizerOptions options;
    options.space_char = 0x2581;
    options.normalize_unicode = true;
    options.normalize_unicode_spaces = true;
    std::string normalized;
    if (!velmora::normalize(input, options, normalized).ok()) return VELMORA_ERR_ENCODE;

    // Raw matches: no grapheme adjustment here, unlike the Python encoders,
    // so a word may end inside a cluster (x + U+0301 gives two words).
    velmora::c_abi::IdArray ids;
    std::string_view norm(normalized);
    std::vector<velmora::WordSpan> words;
    velmora::raw_matches(norm, velmora::PreTokenizer::full(), words);
    velmora::Status st = velmora::segment_words(
        handle->trie, words.size(),
        [&](size_t i) { return norm.substr(words[i].start, words[i].end - words[i].start); },
        /*byte_fallback=*/true, [&](const velmora::WordSpans& spans) -> velmora::Status {
          for (velmora::SpanView s : spans) ids.push(s.token_id.value_or(handle->unk_id));
          return velmora::Ok{};
        });
    if (!st.ok()) return VELMORA_ERR_ENCODE;
    if (ids.size() == 0) return VELMORA_OK;
    size_t count = ids.size();
    *out_ids = ids.release();
    *out_count = count;
    return VELMORA_OK;
  });
}

void velmora_free_tokens(uint32_t* ids, size_t count) noexcept {
  if (ids == nullptr || count == 0) return;
  std::free(ids);
}

int32_t velmora_export_gguf_vocab(const char* json_path, uint8_t** out_buf,
                                  size_t* out_len) noexcept {
  return c_door([&]() -> int32_t {
    if (json_path == nullptr || out_buf == nullptr || out_len == nullptr) {
      return VELMORA_ERR_NULL_ARGUMENT;
    }
    if (!velmora::utf8::valid(json_path)) return VELMORA_ERR_PATH_NOT_UTF8;
    std::optional<std::string> content = velmora::c_abi::read_file(json_path);
    if (!content || !velmora::utf8::valid(*content)) return VELMORA_ERR_READ;
    auto entries = velmora::read_lenient_vocabulary(*content);
    if (!entries) return VELMORA_ERR_VOCABULARY;
    content.reset();

    size_t size = velmora::gguf_vocab_size(*entries);
    auto* buf = static_cast<uint8_t*>(velmora::c_abi::checked_malloc(size));
    velmora::write_gguf_vocab(*entries, buf);
    *out_buf = buf;
    *out_len = size;
    return VELMORA_OK;
  });
}

void velmora_free_buffer(uint8_t* buf, size_t buf_len) noexcept {
  if (buf == nullptr || buf_len == 0) return;
  std::free(buf);
}

}  // extern "C"
