"""OrvoPrefixTrie: edge cases and a differential test against a plain reference."""
import math
import random

import pytest
from hypothesis import given, settings, strategies as st

import velmora_core as vc


def test_insert_lookup_and_search_basics():
    t = vc.OrvoPrefixTrie()
    t.insert("ab", -1.0, None)
    assert t.contains("ab") is True
    assert t.contains("a") is False
    assert t.contains("") is False
    assert t.common_prefix_search("abc") == [("ab", None, -1.0, 2)]
    assert t.common_prefix_search("") == []
    t.insert("ab", -2.0, 7)  # the last insert wins
    assert t.common_prefix_search("ab") == [("ab", 7, -2.0, 2)]


@pytest.mark.parametrize("log_p", [math.inf, -math.inf, math.nan])
def test_non_finite_log_p_is_refused_and_changes_nothing(log_p):
    t = vc.OrvoPrefixTrie()
    with pytest.raises(ValueError, match="^log_p must be finite$"):
        t.insert("a", log_p, 1)
    assert not t.contains("a")
    assert t.common_prefix_search("a") == []


def test_bound_limits_search_not_lookup():
    t = vc.OrvoPrefixTrie(max_subword_len=2)
    for tok in ("a", "ab", "abc"):
        t.insert(tok, -1.0, None)
    assert [m[0] for m in t.common_prefix_search("abcd")] == ["a", "ab"]
    assert t.contains("abc")
    t.max_subword_len = 0
    assert t.common_prefix_search("abcd") == []
    assert t.max_subword_len == 0
    t.max_subword_len = None
    assert t.max_subword_len is None
    assert len(t.common_prefix_search("abcd")) == 3
    t.max_subword_len = 2**64 - 1
    assert t.max_subword_len == 2**64 - 1
    with pytest.raises(OverflowError):
        t.max_subword_len = 2**64
    with pytest.raises(TypeError, match="^argument 'val': 'str' object cannot be interpreted as an integer$"):
        t.max_subword_len = "2"
    with pytest.raises(AttributeError, match="^property has no deleter$"):
        del t.max_subword_len
    assert t.max_subword_len == 2**64 - 1


def test_lengths_count_code_points():
    t = vc.OrvoPrefixTrie()
    t.insert("é", -1.0, 1)
    t.insert("éa", -2.0, 2)
    t.insert("日本", -3.0, 3)
    t.insert("😀", -4.0, 4)
    assert t.common_prefix_search("éab") == [("é", 1, -1.0, 1), ("éa", 2, -2.0, 2)]
    assert t.common_prefix_search("日本語") == [("日本", 3, -3.0, 2)]
    assert t.common_prefix_search("😀😀") == [("😀", 4, -4.0, 1)]
    # A shared UTF-8 lead byte is not a shared code point.
    assert t.common_prefix_search("ê") == []


def test_token_id_range():
    t = vc.OrvoPrefixTrie()
    t.insert("a", 0.0, 4294967295)
    assert t.common_prefix_search("a")[0][1] == 4294967295
    for bad in (4294967296, -1):
        with pytest.raises(OverflowError):
            t.insert("b", 0.0, bad)
    assert not t.contains("b")


def test_nul_and_control_characters_are_ordinary():
    t = vc.OrvoPrefixTrie()
    t.insert("a\x00b", -1.0, 1)
    t.insert("\x00", -1.0, 2)
    assert t.common_prefix_search("\x00x") == [("\x00", 2, -1.0, 1)]
    assert t.common_prefix_search("a\x00bc") == [("a\x00b", 1, -1.0, 3)]


def reference_search(vocab, text, bound):
    """Every prefix of `text` (up to the bound) that is a token, shortest
    first: a token's path passes through a node for each of its prefixes, so
    the walk never stops before the longest matching token."""
    out = []
    limit = len(text) if bound is None else min(bound, len(text))
    for n in range(1, limit + 1):
        piece = text[:n]
        if piece in vocab:
            log_p, tid = vocab[piece]
            out.append((piece, tid, log_p, n))
    return out


ALPHABETS = {
    "ascii": "abc\x00~",
    "mixed": "aéê日本😀\u0301",
}


@pytest.mark.parametrize("alphabet", ALPHABETS.values(), ids=ALPHABETS.keys())
def test_common_prefix_search_matches_reference(alphabet):
    rng = random.Random(7)
    for _ in range(150):
        bound = rng.choice([None, None, 0, 1, 2, 3])
        t = vc.OrvoPrefixTrie(bound)
        vocab = {}
        for _ in range(rng.randint(1, 40)):
            tok = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 5)))
            log_p = rng.uniform(-20, 0)
            tid = rng.choice([None, rng.randrange(2**32)])
            t.insert(tok, log_p, tid)
            vocab[tok] = (log_p, tid)
        for _ in range(20):
            text = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 8)))
            assert t.common_prefix_search(text) == reference_search(vocab, text, bound)
            assert t.contains(text) == (text in vocab)


@settings(max_examples=150, deadline=None)
@given(
    vocab=st.dictionaries(st.text(min_size=1, max_size=6), st.floats(-50, 50), max_size=30),
    texts=st.lists(st.text(max_size=10), max_size=10),
    bound=st.one_of(st.none(), st.integers(0, 8)),
)
def test_any_text_matches_reference(vocab, texts, bound):
    # Arbitrary code points, surrogates excluded (they cannot be converted).
    vocab = {k: v for k, v in vocab.items() if not any(0xD800 <= ord(c) < 0xE000 for c in k)}
    t = vc.OrvoPrefixTrie(bound)
    ref = {}
    for i, (tok, log_p) in enumerate(vocab.items()):
        t.insert(tok, log_p, i)
        ref[tok] = (log_p, i)
    for text in texts + list(vocab):
        if any(0xD800 <= ord(c) < 0xE000 for c in text):
            continue
        assert t.common_prefix_search(text) == reference_search(ref, text, bound)
