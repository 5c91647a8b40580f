# Types of the velmora_core extension module. Names and defaults follow the
# functions' text signatures; `make test-stubs` holds the two together.
#
# Every parameter may be given by position or by keyword.
# Batch arguments (`texts`) take any iterable of str except a single str or
# bytes object, which the module refuses with ValueError.
# `space_char` defaults to U+2581, a single character.

from typing import Iterable, Sequence, SupportsFloat, SupportsIndex, Union, final

__all__ = [
    "OrvoPrefixTrie",
    "OrvoTokenizer",
    "ViterbiSpan",
    "orvo_viterbi_decode",
    "orvo_diagnostic_viterbi",
    "orvo_viterbi_decode_batch",
    "orvo_encode_tokens_batch",
    "orvo_encode_ids_batch",
    "orvo_encode_text_batch",
    "orvo_encode_text_native",
    "orvo_encode_text_native_batch",
    "orvo_encode_text_native_ids",
    "orvo_encode_text_native_ids_batch",
    "orvo_forward_backward_expectations",
    "orvo_normalize",
    "orvo_normalize_with_alignment",
    "orvo_mine_ngrams",
    "orvo_pre_tokenize",
    "orvo_diagnostic_batch",
]

# What the module's float conversion takes: float, int, or an object with
# __float__ or __index__.
_FloatLike = Union[SupportsFloat, SupportsIndex]

# One vocabulary entry: (token, log probability, token id in 0..2**32-1).
_VocabEntry = tuple[str, _FloatLike, int]

@final
class OrvoPrefixTrie:
    def __new__(cls, max_subword_len: int | None = None) -> OrvoPrefixTrie: ...
    def insert(self, token: str, log_p: _FloatLike, token_id: int | None) -> None: ...
    def common_prefix_search(self, text: str) -> list[tuple[str, int | None, float, int]]:
        """(token, token_id, log_p, char_length) of every vocabulary entry that
        is a prefix of `text`, shortest first; char_length in code points."""
    def contains(self, token: str) -> bool: ...
    def clear_seg_cache(self) -> None: ...
    def seg_cache_len(self) -> int: ...
    # Bound on the code points one prefix search walks; None is unlimited.
    # Cannot be deleted.
    @property
    def max_subword_len(self) -> int | None: ...
    @max_subword_len.setter
    def max_subword_len(self, val: int | None) -> None: ...

@final
class OrvoTokenizer:
    def __new__(
        cls,
        vocab: Sequence[_VocabEntry] | None = None,
        space_char: str = "\u2581",
        byte_fallback: bool = True,
    ) -> OrvoTokenizer: ...
    def from_vocab(self, vocab: Sequence[_VocabEntry]) -> None: ...
    def encode(self, text: str) -> list[str]: ...
    def encode_batch(self, texts: Iterable[str]) -> list[list[str]]: ...
    def encode_ids(self, text: str) -> list[int]: ...
    def encode_ids_batch(self, texts: Iterable[str]) -> list[list[int]]: ...

@final
class ViterbiSpan:
    # Not constructible from Python: spans come only out of the decoders.
    # `start` and `end` are code-point offsets into the decoded text.
    @property
    def token(self) -> str: ...
    @property
    def token_id(self) -> int | None: ...
    @property
    def start(self) -> int: ...
    @property
    def end(self) -> int: ...

def orvo_viterbi_decode(
    text: str, trie: OrvoPrefixTrie, byte_fallback: bool, max_edges_per_node: int | None = None
) -> list[ViterbiSpan]: ...
def orvo_diagnostic_viterbi(
    text: str, trie: OrvoPrefixTrie, byte_fallback: bool
) -> tuple[float, float, int, int]:
    """(search seconds, recursion seconds, lattice edges, lattice positions)."""
def orvo_viterbi_decode_batch(
    texts: Iterable[str], trie: OrvoPrefixTrie, byte_fallback: bool, max_edges_per_node: int | None = None
) -> list[list[ViterbiSpan]]: ...
def orvo_encode_tokens_batch(
    texts: Iterable[str], trie: OrvoPrefixTrie, byte_fallback: bool, max_edges_per_node: int | None = None
) -> list[list[str]]: ...
def orvo_encode_ids_batch(
    texts: Iterable[str], trie: OrvoPrefixTrie, byte_fallback: bool, max_edges_per_node: int | None = None
) -> list[list[int]]: ...
def orvo_encode_text_batch(
    texts: Iterable[str], trie: OrvoPrefixTrie, byte_fallback: bool = True, space_char: str = " "
) -> list[list[int]]: ...
def orvo_encode_text_native(
    text: str,
    trie: OrvoPrefixTrie,
    byte_fallback: bool = True,
    space_char: str = "\u2581",
    normalize_unicode: bool = True,
    normalize_unicode_spaces: bool = True,
    normalize_punctuation: bool = False,
    lowercase: bool = False,
    collapse_whitespaces: bool = False,
    strip_whitespace: bool = False,
) -> list[str]: ...
def orvo_encode_text_native_batch(
    texts: Iterable[str],
    trie: OrvoPrefixTrie,
    byte_fallback: bool = True,
    space_char: str = "\u2581",
    normalize_unicode: bool = True,
    normalize_unicode_spaces: bool = True,
    normalize_punctuation: bool = False,
    lowercase: bool = False,
    collapse_whitespaces: bool = False,
    strip_whitespace: bool = False,
) -> list[list[str]]: ...
def orvo_encode_text_native_ids(
    text: str,
    trie: OrvoPrefixTrie,
    byte_fallback: bool = True,
    space_char: str = "\u2581",
    normalize_unicode: bool = True,
    normalize_unicode_spaces: bool = True,
    normalize_punctuation: bool = False,
    lowercase: bool = False,
    collapse_whitespaces: bool = False,
    strip_whitespace: bool = False,
) -> list[int]: ...
def orvo_encode_text_native_ids_batch(
    texts: Iterable[str],
    trie: OrvoPrefixTrie,
    byte_fallback: bool = True,
    space_char: str = "\u2581",
    normalize_unicode: bool = True,
    normalize_unicode_spaces: bool = True,
    normalize_punctuation: bool = False,
    lowercase: bool = False,
    collapse_whitespaces: bool = False,
    strip_whitespace: bool = False,
) -> list[list[int]]: ...
def orvo_forward_backward_expectations(
    text: str, trie: OrvoPrefixTrie, freq: _FloatLike
) -> tuple[dict[str, float], float]:
    """(expected count of each token, freq-scaled log-likelihood)."""
def orvo_normalize(
    text: str,
    space_char: str = "\u2581",
    normalize_unicode: bool = True,
    normalize_unicode_spaces: bool = True,
    normalize_punctuation: bool = False,
    lowercase: bool = False,
    collapse_whitespaces: bool = False,
    strip_whitespace: bool = False,
) -> str: ...
def orvo_normalize_with_alignment(
    text: str,
    space_char: str = "\u2581",
    normalize_unicode: bool = True,
    normalize_unicode_spaces: bool = True,
    normalize_punctuation: bool = False,
    lowercase: bool = False,
    collapse_whitespaces: bool = False,
    strip_whitespace: bool = False,
) -> tuple[str, list[tuple[int, int]]]:
    """(normalized text, one (start, end) input range per output code point)."""
def orvo_mine_ngrams(
    chunk_counts: dict[str, int],
    max_ngram_length: int,
    special_tokens: set[str] | frozenset[str] | None = None,
) -> dict[str, int]: ...
def orvo_pre_tokenize(text: str) -> list[str]: ...
def orvo_diagnostic_batch(texts: Iterable[str], trie: OrvoPrefixTrie, byte_fallback: bool) -> dict[str, float]:
    """Keys total, norm, pre, viterbi, alloc (seconds) and chunks, tokens,
    edges, states (counts, as float)."""
