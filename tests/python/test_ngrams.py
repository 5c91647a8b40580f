"""orvo_mine_ngrams: the edge cases, argument conversion in its order, and a
pure-Python count over `regex`'s \\X clusters on generated chunks."""
import unicodedata

import pytest
import regex
from hypothesis import given, settings, strategies as st

import velmora_core as vc

MASK = (1 << 64) - 1


def in_ranges(c, ranges):
    return any(a <= c <= b for a, b in ranges)


SHORT = [(0x4E00, 0x9FFF), (0x3400, 0x4DBF), (0x3040, 0x30FF), (0xAC00, 0xD7AF)]
FULL = [(0x41, 0x5A), (0x61, 0x7A), (0xC0, 0x24F), (0x900, 0xD7F), (0x600, 0x6FF),
        (0x750, 0x77F), (0x400, 0x4FF), (0x500, 0x52F), (0xE00, 0xE7F), (0x30, 0x39)]


def cap(chunk, max_len):
    for ch in chunk:
        c = ord(ch)
        if in_ranges(c, SHORT):
            return min(max_len, 4)
        if in_ranges(c, FULL) or unicodedata.category(ch) in ("Nd", "Nl", "No"):
            return max_len
    return max_len


def reference(chunk_counts, max_len, special=()):
    out = {}
    for chunk, w in chunk_counts.items():
        if chunk in special:
            continue
        raw = chunk.encode()
        if len(raw) >= 2 and raw[:2] == b"<|" and raw[-2:] == b"|>":
            continue
        cl = regex.findall(r"\X", chunk)
        lc = cap(chunk, max_len)
        for j in range(len(cl)):
            if unicodedata.category(cl[j][0]) in ("Mn", "Mc", "Me"):
                continue
            for m in range(1, min(lc, len(cl) - j) + 1):
                g = "".join(cl[j:j + m])
                out[g] = (out.get(g, 0) + w) & MASK
    return out


@pytest.mark.parametrize(
    "chunks,max_len,special,expected",
    [
        ({"abc": 1}, 0, None, {}),
        ({"aaa": 2}, 2, None, {"a": 6, "aa": 4}),
        ({"ab": 0}, 2, None, {"a": 0, "b": 0, "ab": 0}),
        ({"<|x|>": 3, "<|>": 1}, 5, None, {}),
        ({"<|x|>": 3}, 5, {"y"}, {}),
        ({"<s>": 1, "x<s>": 1}, 1, {"<s>"}, {"x": 1, "<": 1, "s": 1, ">": 1}),
        ({"e\u0301": 1}, 3, None, {"e\u0301": 1}),
        ({"\u0301a": 1}, 3, None, {"a": 1}),
        ({"ab": 1, "b": 2}, 9, frozenset(), {"a": 1, "b": 3, "ab": 1}),
        ({"a": 2**64 - 1, "aa": 1}, 1, None, {"a": 1}),
        ({"\u03b1\u03b2\u03b3\u03b4\u03b5": 1}, 5, None, None),  # Greek: full length
        ({"  \u4e00\u4e01\u4e02\u4e03\u4e04": 1}, 10, None, None),  # spaces passed over
        ({"a\u4e00\u4e01\u4e02\u4e03\u4e04": 1}, 10, None, None),
    ],
)
def test_cases(chunks, max_len, special, expected):
    got = vc.orvo_mine_ngrams(chunks, max_len, special)
    if expected is None:
        expected = reference(chunks, max_len, special or ())
    assert got == expected


def test_cap_on_ideographs():
    six = "\u4e00\u4e01\u4e02\u4e03\u4e04\u4e05"
    for chunk, longest in [(six, 4), ("  " + six, 4), ("a" + six, 7), ("\u03b1" + six, 4), ("\u03b1" * 6, 6)]:
        got = vc.orvo_mine_ngrams({chunk: 1}, 10)
        assert max(len(regex.findall(r"\X", g)) for g in got) == longest


POOL = list("ab .,-'") + ["\u2581", "\ue000", "<|", "|>", "\u4e00", "\u3042", "\uac00",
                          "\u03b1", "\u0416", "\u0e01", "\u0663", "\u2460", "\u00bf",
                          "e\u0301", "\u0301", "\u0903", "\r\n", "\U0001F468\u200d\U0001F469",
                          "\U0001F1EB\U0001F1F7", "\u1100\u1161", "\u00e9"]
chunks = st.dictionaries(st.lists(st.sampled_from(POOL), max_size=8).map("".join),
                         st.integers(0, 2**64 - 1), max_size=12)


@settings(max_examples=300, deadline=None, derandomize=True)
@given(chunks, st.integers(0, 12), st.sets(st.sampled_from(["a", "ab", "<|", "\u4e00"])))
def test_agrees_with_reference(chunk_counts, max_len, special):
    assert vc.orvo_mine_ngrams(chunk_counts, max_len, special) == \
        reference(chunk_counts, max_len, special)


def test_accepted_argument_forms():
    class D(dict):
        pass

    class S(str):
        pass

    class Idx:
        def __index__(self):
            return 1

    expected = {"a": 2, "b": 2}
    assert vc.orvo_mine_ngrams(D({S("ab"): 2}), Idx(), frozenset({"x"})) == expected
    assert vc.orvo_mine_ngrams(chunk_counts={"ab": True}, max_ngram_length=1,
                               special_tokens=set()) == {"a": 1, "b": 1}
    assert vc.orvo_mine_ngrams({"ab": 2}, 1, None) == vc.orvo_mine_ngrams({"ab": 2}, 1, set())
    assert vc.orvo_mine_ngrams.__text_signature__ == \
        "(chunk_counts, max_ngram_length, special_tokens=None)"
    assert not vc.orvo_mine_ngrams.__doc__


@pytest.mark.parametrize(
    "args,exc,message",
    [
        (([("a", 1)], 1), TypeError,
         "argument 'chunk_counts': 'list' object is not an instance of 'dict'"),
        (({1: 1}, 1), TypeError, "argument 'chunk_counts': 'int' object is not an instance of 'str'"),
        (({"a": "1"}, 1), TypeError,
         "argument 'chunk_counts': 'str' object cannot be interpreted as an integer"),
        (({"a": -1}, 1), OverflowError, "can't convert negative int to unsigned"),
        (({"a": 2**64}, 1), OverflowError, "int too big to convert"),
        (({"a": 1}, -1), OverflowError, "can't convert negative int to unsigned"),
        (({"a": 1}, 1.0), TypeError,
         "argument 'max_ngram_length': 'float' object cannot be interpreted as an integer"),
        (({"a": 1}, 1, ["a"]), TypeError,
         "argument 'special_tokens': 'list' object is not an instance of 'set'"),
        (({"a": 1}, 1, {1}), TypeError,
         "argument 'special_tokens': 'int' object is not an instance of 'str'"),
        # The order: every item of chunk_counts, then max_ngram_length, then
        # special_tokens.
        (({"a": 1, 2: 1}, "x", ["a"]), TypeError,
         "argument 'chunk_counts': 'int' object is not an instance of 'str'"),
        (({"a": 1}, "x", ["a"]), TypeError,
         "argument 'max_ngram_length': 'str' object cannot be interpreted as an integer"),
        (({"a\ud800": 1}, 1), UnicodeEncodeError, None),
        (({"a": 1}, 1, {"\udc00"}), UnicodeEncodeError, None),
        (({},), TypeError,
         "orvo_mine_ngrams() missing 1 required positional argument: 'max_ngram_length'"),
    ],
)
def test_argument_errors(args, exc, message):
    with pytest.raises(exc) as info:
        vc.orvo_mine_ngrams(*args)
    assert type(info.value) is exc
    if message is not None:
        assert str(info.value) == message


def test_value_index_may_not_disturb_the_dict():
    d = {}

    class Sneaky:
        def __index__(self):
            d.clear()
            d.update({str(i): 1 for i in range(50)})
            return 1

    d.update({"ab": Sneaky(), "cd": 1})
    got = vc.orvo_mine_ngrams(d, 2)
    assert got == {"a": 1, "b": 1, "ab": 1, "c": 1, "d": 1, "cd": 1}


@pytest.mark.parametrize("unit", ["\u0301", "\U0001F468\u200d", "\u4e00"])
def test_megabyte_chunk(unit):
    text = "a" + unit * ((1 << 20) // len(unit.encode()))
    got = vc.orvo_mine_ngrams({text: 1}, 2)
    assert sum(got.values()) >= 1
