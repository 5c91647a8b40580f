"""A caller's view of velmora_core, checked by `mypy --strict` against the
stub and also run against the built module, so the calls here are real."""

from __future__ import annotations

from typing import TYPE_CHECKING, Iterator, Optional

from typing_extensions import assert_type

import velmora_core as vc


def words() -> Iterator[str]:
    yield from ("hello", "")


def main() -> None:
    tokens = ["h", "e", "l", "o", "▁", "w", "r", "d", "hello", "▁world"]
    vocab = [(token, -1.0 - i, i) for i, token in enumerate(tokens)]
    trie = vc.OrvoPrefixTrie(max_subword_len=None)
    for token, log_p, token_id in vocab:
        trie.insert(token, log_p, token_id)
    trie.insert("x", -2, None)
    assert_type(trie.contains("hello"), bool)
    assert_type(trie.common_prefix_search("hello"), list[tuple[str, Optional[int], float, int]])
    assert_type(trie.seg_cache_len(), int)
    assert_type(trie.clear_seg_cache(), None)
    assert_type(trie.max_subword_len, Optional[int])
    trie.max_subword_len = 8
    trie.max_subword_len = None

    spans = vc.orvo_viterbi_decode("hello", trie, True, max_edges_per_node=4)
    assert_type(spans, list[vc.ViterbiSpan])
    span = spans[0]
    assert_type(span.token, str)
    assert_type(span.token_id, Optional[int])
    assert_type(span.start, int)
    assert_type(span.end, int)

    batch = ["hello", "world"]
    assert_type(vc.orvo_viterbi_decode_batch(batch, trie, True), list[list[vc.ViterbiSpan]])
    assert_type(vc.orvo_encode_tokens_batch(("hello",), trie, True), list[list[str]])
    assert_type(vc.orvo_encode_ids_batch(words(), trie, True, None), list[list[int]])
    assert_type(vc.orvo_encode_text_batch(batch, trie), list[list[int]])
    assert_type(vc.orvo_encode_text_native("hello world", trie), list[str])
    assert_type(vc.orvo_encode_text_native_ids("hello world", trie, lowercase=True), list[int])
    assert_type(vc.orvo_encode_text_native_batch(batch, trie, space_char="▁"), list[list[str]])
    assert_type(vc.orvo_encode_text_native_ids_batch(batch, trie), list[list[int]])
    assert_type(vc.orvo_diagnostic_viterbi("hello", trie, True), tuple[float, float, int, int])
    assert_type(vc.orvo_diagnostic_batch(batch, trie, True), dict[str, float])

    counts, log_likelihood = vc.orvo_forward_backward_expectations("hello", trie, 2)
    assert_type(counts, dict[str, float])
    assert_type(log_likelihood, float)

    assert_type(vc.orvo_normalize("Hello  World", collapse_whitespaces=True), str)
    text, alignment = vc.orvo_normalize_with_alignment("ｈｅｌｌｏ")
    assert_type(text, str)
    assert_type(alignment, list[tuple[int, int]])
    assert_type(vc.orvo_pre_tokenize("▁hello▁world"), list[str])
    assert_type(vc.orvo_mine_ngrams({"hello": 3}, 2, special_tokens=frozenset({"<s>"})), dict[str, int])

    tokenizer = vc.OrvoTokenizer([("hello", -1.0, 0), ("▁", -2, 1)], byte_fallback=True)
    tokenizer.from_vocab(tuple(vocab))
    assert_type(tokenizer.encode("hello"), list[str])
    assert_type(tokenizer.encode_ids("hello"), list[int])
    assert_type(tokenizer.encode_batch(batch), list[list[str]])
    assert_type(tokenizer.encode_ids_batch(batch), list[list[int]])

    if TYPE_CHECKING:
        # What the module refuses at run time, the stub refuses too.
        vc.orvo_normalize("x", lowercase=1)  # type: ignore[arg-type]
        vc.orvo_viterbi_decode("x", "not a trie", True)  # type: ignore[arg-type]
        vc.OrvoTokenizer([["hello", -1.0, 0]])  # type: ignore[list-item]
        vc.orvo_mine_ngrams({"a": 1}, 2, special_tokens=["a"])  # type: ignore[arg-type]
        span.start = 1  # type: ignore[misc]
        vc.orvo_pre_tokenize(text="x", extra=1)  # type: ignore[call-arg]


if __name__ == "__main__":
    main()
