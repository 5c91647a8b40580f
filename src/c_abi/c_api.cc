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
    for (const velmora::VocabEntry& e : vocab->entries) {
      if (!handle->trie.insert(e.token, e.log_p, e.token_id).ok()) return nullptr;
    }
    handle->unk_id = vocab->unk_id;
    // Build the search structure now, before the handle is shared.
    (void)handle->trie.snapshot();
    return handle.release();
  });
}

void velmora_destroy(velmora_tokenizer* handle) noexcept {
  c_door([&] { delete handle; });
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
