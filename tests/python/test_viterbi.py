"""Viterbi decoding, the word segmentation memo and forward-backward expectations.

The oracles enumerate every segmentation of small texts: the decoder's winner
must be the best path under its tie rule, and the expectations must be the
posterior-weighted token counts.
"""
import math
import random
import struct

import pytest

import velmora_core as vc

DISCONNECTED = (
    "lattice disconnected at character index {}; "
    "enable byte fallback or provide complete vocabulary coverage"
)
FB_DISCONNECTED = "lattice is disconnected; forward-backward requires complete trie coverage"
K_ZERO = "max_edges_per_node must be greater than zero"
FREQ = "freq must be finite and non-negative"


def make_trie(vocab, max_subword_len=None):
    """vocab: {token: log_p} or {token: (log_p, id)}."""
    t = vc.OrvoPrefixTrie(max_subword_len)
    for tok, v in vocab.items():
        lp, tid = v if isinstance(v, tuple) else (v, None)
        t.insert(tok, lp, tid)
    return t


def spans(result):
    return [(s.token, s.token_id, s.start, s.end) for s in result]


def decode(text, trie, byte_fallback, k=None):
    return spans(vc.orvo_viterbi_decode(text, trie, byte_fallback, k))


# --- Brute-force Viterbi oracle ----------------------------------------------


def total_order_key(x):
    (bits,) = struct.unpack("<q", struct.pack("<d", x))
    return bits ^ ((bits >> 63) & 0x7FFFFFFFFFFFFFFF)


def lattice_lists(vocab, bound, text, byte_fallback, k):
    """Edge lists by end position: (start, pieces, log_p) in list order."""
    n = len(text)
    lists = [[] for _ in range(n + 1)]
    for p in range(n):
        found = False
        for length in range(1, n - p + 1):
            if bound is not None and length > bound:
                break
            tok = text[p : p + length]
            if tok in vocab:
                lp, tid = vocab[tok]
                lists[p + length].append((p, [(tok, tid)], lp))
                found = True
        if not found and byte_fallback:
            pieces, values = [], []
            for b in text[p].encode("utf-8"):
                name = "<0x%02X>" % b
                lp, tid = vocab.get(name, (-10.0, None))
                pieces.append((name, tid))
                values.append(lp)
            total = values[0]
            for v in values[1:]:
                total += v
            lists[p + 1].append((p, pieces, total))
    if k is not None:
        for m in range(1, n + 1):
            if len(lists[m]) > k:
                lists[m] = sorted(lists[m], key=lambda e: -total_order_key(e[2]))[:k]
    return lists


def all_paths(lists, m):
    """Every path from 0 to m as a list of (start, end, rank in list end)."""
    if m == 0:
        return [[]]
    out = []
    for rank, (start, _, _) in enumerate(lists[m]):
        for prefix in all_paths(lists, start):
            out.append(prefix + [(start, m, rank)])
    return out


def path_sum(lists, path):
    s = 0.0
    for _, end, rank in path:
        s = s + lists[end][rank][2]
    return s


def oracle_decode(vocab, bound, text, byte_fallback, k):
    lists = lattice_lists(vocab, bound, text, byte_fallback, k)

    def winner(m):
        # The best sum into m; among the paths reaching it, the last edge that
        # stands first in list m; before it, the winner into its start.
        if m == 0:
            return []
        paths = all_paths(lists, m)
        if not paths:
            return None
        best = max(path_sum(lists, p) for p in paths)
        if best == -math.inf:
            return None
        last = min(p[-1] for p in paths if path_sum(lists, p) == best)
        prefix = winner(last[0])
        return None if prefix is None else prefix + [last]

    n = len(text)
    if n == 0:
        return []
    path = winner(n)
    if path is None:
        raise ValueError(DISCONNECTED.format(n))
    out = []
    for start, end, rank in path:
        for tok, tid in lists[end][rank][1]:
            out.append((tok, tid, start, end))
    return out


LOG_PS = [-1.0, -2.0, -0.5, -1.5, -3.0, -2.5, -4.0, 0.0]


def random_case(rng, alphabet):
    vocab = {}
    for _ in range(rng.randrange(0, 9)):
        tok = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 3)))
        vocab[tok] = (rng.choice(LOG_PS), rng.choice([None, rng.randrange(1000)]))
    if rng.random() < 0.5:
        for b in sorted({b for ch in alphabet for b in ch.encode()}):
            if rng.random() < 0.4:
                vocab["<0x%02X>" % b] = (rng.choice(LOG_PS + [-12.0]), rng.choice([None, b]))
    bound = rng.choice([None, None, None, 1, 2])
    text = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 7)))
    return vocab, bound, text


@pytest.mark.parametrize("alphabet", [["a", "b", "c"], ["a", "b", "é", "日", "😀"]])
@pytest.mark.parametrize("k", [None, 1, 2, 3])
def test_viterbi_matches_brute_force(alphabet, k):
    rng = random.Random(f"{''.join(alphabet)}-{k}")
    for _ in range(250):
        vocab, bound, text = random_case(rng, alphabet)
        trie = make_trie(vocab, bound)
        for byte_fallback in (False, True):
            try:
                expected = oracle_decode(vocab, bound, text, byte_fallback, k)
            except ValueError as e:
                with pytest.raises(ValueError) as got:
                    decode(text, trie, byte_fallback, k)
                assert str(got.value) == str(e)
                continue
            assert decode(text, trie, byte_fallback, k) == expected, (vocab, bound, text)


# --- Viterbi cases -------------------------------------------------------------

VITERBI_CASES = [
    # (id, vocab, text, byte_fallback, expected spans or error message)
    ("empty_text", {}, "", True, []),
    ("empty_text_no_fallback", {}, "", False, []),
    ("longer_edge_scores_better", {"a": -1.0, "b": -1.0, "ab": -1.5}, "ab", False,
     [("ab", None, 0, 2)]),
    ("tie_keeps_edge_added_first", {"a": -1.0, "b": -1.0, "ab": -2.0}, "ab", False,
     [("ab", None, 0, 2)]),
    ("two_unknown_byte_pieces", {}, "é", True,
     [("<0xC3>", None, 0, 1), ("<0xA9>", None, 0, 1)]),
    ("byte_piece_in_vocabulary", {"<0xC3>": (-3.0, 5)}, "é", True,
     [("<0xC3>", 5, 0, 1), ("<0xA9>", None, 0, 1)]),
    ("disconnected", {"a": -1.0}, "ax", False, DISCONNECTED.format(2)),
    ("disconnected_reports_text_length", {"a": -1.0}, "xaa", False, DISCONNECTED.format(3)),
    ("fallback_after_token", {"ab": -1.0}, "abc", True,
     [("ab", None, 0, 2), ("<0x63>", None, 2, 3)]),
    ("no_fallback_where_token_starts", {"a": -30.0}, "a", True, [("a", None, 0, 1)]),
    ("code_point_offsets", {"日本": (-1.0, 3)}, "日本", False, [("日本", 3, 0, 2)]),
    ("offsets_after_non_ascii", {"é": -1.0, "ab": -1.0}, "éab", False,
     [("é", None, 0, 1), ("ab", None, 1, 3)]),
    ("four_byte_character", {"<0xF0>": (-1.0, 240)}, "😀", True,
     [("<0xF0>", 240, 0, 1), ("<0x9F>", None, 0, 1), ("<0x98>", None, 0, 1),
      ("<0x80>", None, 0, 1)]),
]


@pytest.mark.parametrize(
    "vocab,text,byte_fallback,expected",
    [c[1:] for c in VITERBI_CASES],
    ids=[c[0] for c in VITERBI_CASES],
)
@pytest.mark.parametrize("k", [None, 2**64 - 1], ids=["no_limit", "huge_limit"])
def test_viterbi_cases(vocab, text, byte_fallback, expected, k):
    trie = make_trie(vocab)
    if isinstance(expected, str):
        with pytest.raises(ValueError) as e:
            decode(text, trie, byte_fallback, k)
        assert e.value.args == (expected,)
    else:
        assert decode(text, trie, byte_fallback, k) == expected


def test_limit_one_keeps_best_edge_per_position():
    # "b" (-1.0) outranks "ab" (-1.5) in the list of position 2, although the
    # path through "ab" scores better.
    trie = make_trie({"a": -1.0, "b": -1.0, "ab": -1.5})
    assert decode("ab", trie, False) == [("ab", None, 0, 2)]
    assert decode("ab", trie, False, 1) == [("a", None, 0, 1), ("b", None, 1, 2)]
    assert decode("ab", trie, False, 2) == [("ab", None, 0, 2)]
    # The only edge out of position 1 ("b") wins list 2 but starts where no
    # edge arrives: pruning disconnects even with byte fallback.
    trie = make_trie({"ab": -5.0, "b": -0.1})
    assert decode("ab", trie, True) == [("ab", None, 0, 2)]
    with pytest.raises(ValueError, match="^lattice disconnected at character index 2;"):
        decode("ab", trie, True, 1)


@pytest.mark.parametrize(
    "args,exc,message",
    [
        # K = 0 is refused only after every argument converted.
        (("a", "TRIE", True, 0), ValueError, K_ZERO),
        ((1, "TRIE", True, 0), TypeError, "argument 'text': 'int' object is not an instance of 'str'"),
        (("a", "t", True, 0), TypeError,
         "argument 'trie': 'str' object is not an instance of 'OrvoPrefixTrie'"),
        (("a", None, True, 0), TypeError,
         "argument 'trie': 'None' is not an instance of 'OrvoPrefixTrie'"),
        (("a", "TRIE", 1, 0), TypeError,
         "argument 'byte_fallback': 'int' object is not an instance of 'bool'"),
        (("a", "TRIE", True, -1), OverflowError, "can't convert negative int to unsigned"),
        (("a", "TRIE", True, 2**64), OverflowError, "int too big to convert"),
        (("a", "TRIE", True, 1.0), TypeError,
         "argument 'max_edges_per_node': 'float' object cannot be interpreted as an integer"),
    ],
)
def test_viterbi_argument_order(args, exc, message):
    args = tuple(make_trie({"a": -1.0}) if a == "TRIE" else a for a in args)
    with pytest.raises(exc) as e:
        vc.orvo_viterbi_decode(*args)
    assert str(e.value) == message


def test_keywords_and_none_limit():
    trie = make_trie({"a": -1.0})
    got = vc.orvo_viterbi_decode(trie=trie, text="aa", byte_fallback=False, max_edges_per_node=None)
    assert spans(got) == [("a", None, 0, 1), ("a", None, 1, 2)]


def test_viterbi_span_class():
    span = vc.orvo_viterbi_decode("a", make_trie({"a": (-1.0, 7)}), False)[0]
    cls = vc.ViterbiSpan
    assert type(span) is cls
    assert cls.__doc__ == ""
    assert [k for k in cls.__dict__ if not k.startswith("__")] == ["token", "token_id", "start", "end"]
    assert (span.token, span.token_id, span.start, span.end) == ("a", 7, 0, 1)
    for attr in ("token", "token_id", "start", "end"):
        with pytest.raises(AttributeError):
            setattr(span, attr, 1)
    for make in (lambda: cls(), lambda: type(span)("a", 1, 0, 1)):
        with pytest.raises(TypeError) as e:
            make()
        assert str(e.value) == "cannot create 'builtins.ViterbiSpan' instances"


# --- The memo ------------------------------------------------------------------


def test_memo_counts_what_it_stores():
    trie = make_trie({"a": -1.0, "b": -1.0})
    assert trie.seg_cache_len() == 0
    steps = [
        (("ab", True, None), 1),
        (("ab", True, None), 1),     # a hit
        (("ab", False, None), 2),    # the flag is part of the key
        (("ab", True, 1), 2),        # a limit bypasses the memo
        (("abba", True, 3), 2),
        (("", True, None), 2),       # the empty text is never stored
        (("é" * 512, True, None), 3),         # 1024 bytes: stored
        (("é" * 512 + "a", True, None), 3),   # 1025 bytes (513 characters): not stored
        (("a" * 1025, True, None), 3),
        (("a" * 1024, True, None), 4),
    ]
    for (text, fb, k), size in steps:
        vc.orvo_viterbi_decode(text, trie, fb, k)
        assert trie.seg_cache_len() == size, (text[:4], len(text), fb, k)
    with pytest.raises(ValueError):
        vc.orvo_viterbi_decode("ax", trie, False)  # failed decodes are not stored
    assert trie.seg_cache_len() == 4
    assert trie.clear_seg_cache() is None
    assert trie.seg_cache_len() == 0


def test_memo_keeps_stale_entries_until_cleared():
    trie = vc.OrvoPrefixTrie()
    pieces = [("<0x61>", None, 0, 1), ("<0x62>", None, 1, 2)]
    assert decode("ab", trie, True) == pieces
    trie.insert("ab", -1.0, 9)
    assert decode("ab", trie, True) == pieces
    assert decode("ab", trie, True, 1) == [("ab", 9, 0, 2)]
    trie.max_subword_len = 1  # not part of the key either
    trie.clear_seg_cache()
    assert decode("ab", trie, True) == pieces
    trie.max_subword_len = None
    assert decode("ab", trie, True) == pieces
    trie.clear_seg_cache()
    assert decode("ab", trie, True) == [("ab", 9, 0, 2)]


def test_memo_evicts_everything_at_100000_entries():
    trie = vc.OrvoPrefixTrie()
    trie.insert("x", -1.0, 1)
    for i in range(100_000):
        vc.orvo_viterbi_decode(str(i), trie, True)
    assert trie.seg_cache_len() == 100_000
    vc.orvo_viterbi_decode("0", trie, True)  # a hit evicts nothing
    assert trie.seg_cache_len() == 100_000
    vc.orvo_viterbi_decode("x", trie, True)
    assert trie.seg_cache_len() == 1


def test_memo_methods_shape():
    T = vc.OrvoPrefixTrie
    methods = [m for m in T.__dict__ if not m.startswith("__")]
    assert methods[:5] == ["insert", "common_prefix_search", "contains", "clear_seg_cache",
                           "seg_cache_len"]
    assert T.clear_seg_cache.__text_signature__ == "($self)"
    assert T.clear_seg_cache.__doc__ == "Clears the shared word-level segmentation memoization cache."
    assert T.seg_cache_len.__doc__ == "Returns the number of cached segmentations."
    with pytest.raises(TypeError) as e:
        T().seg_cache_len(1)
    assert str(e.value) == "OrvoPrefixTrie.seg_cache_len() takes 0 positional arguments but 1 was given"


# --- Forward-backward ------------------------------------------------------------


def oracle_expectations(vocab, bound, text, freq):
    n = len(text)
    paths = []

    def walk(p, acc):
        if p == n:
            paths.append(list(acc))
            return
        for length in range(1, n - p + 1):
            if bound is not None and length > bound:
                break
            tok = text[p : p + length]
            if tok in vocab:
                acc.append(tok)
                walk(p + length, acc)
                acc.pop()

    walk(0, [])
    if not paths:
        raise ValueError(FB_DISCONNECTED)
    weights = [math.exp(sum(vocab[t] for t in path)) for path in paths]
    z = sum(weights)
    counts = {}
    for path, w in zip(paths, weights):
        for t in path:
            counts[t] = counts.get(t, 0.0) + w / z * freq
    return counts, freq * math.log(z)


@pytest.mark.parametrize("alphabet", [["a", "b", "c"], ["a", "é", "日", "😀"]])
def test_forward_backward_matches_brute_force(alphabet):
    rng = random.Random(len(alphabet))
    checked = 0
    for _ in range(400):
        vocab = {ch: rng.uniform(-6.0, -0.1) for ch in alphabet if rng.random() < 0.8}
        for _ in range(rng.randrange(1, 10)):
            tok = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 3)))
            vocab[tok] = rng.uniform(-6.0, -0.1)
        bound = rng.choice([None, None, 2])
        text = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 8)))
        freq = rng.choice([1.0, 2.5, 7])
        trie = make_trie(vocab, bound)
        try:
            expected_counts, expected_ll = oracle_expectations(vocab, bound, text, freq)
        except ValueError:
            with pytest.raises(ValueError) as e:
                vc.orvo_forward_backward_expectations(text, trie, freq)
            assert str(e.value) == FB_DISCONNECTED
            continue
        counts, ll = vc.orvo_forward_backward_expectations(text, trie, freq)
        assert set(counts) == set(expected_counts)
        for tok, value in expected_counts.items():
            assert counts[tok] == pytest.approx(value, rel=1e-9, abs=1e-12), (tok, text)
        assert ll == pytest.approx(expected_ll, rel=1e-9, abs=1e-12)
        checked += 1
    assert checked > 100


def test_forward_backward_two_segmentations():
    trie = make_trie({"a": math.log(0.5), "b": math.log(0.5), "ab": math.log(0.25)})
    counts, ll = vc.orvo_forward_backward_expectations("ab", trie, 2)
    assert counts == pytest.approx({"a": 1.0, "b": 1.0, "ab": 1.0}, rel=1e-12)
    assert ll == pytest.approx(2 * math.log(0.5), rel=1e-12)
    assert isinstance(ll, float) and all(isinstance(v, float) for v in counts.values())


@pytest.mark.parametrize(
    "vocab,bound,text,freq,expected",
    [
        ({}, None, "", 1.0, ({}, 0.0)),
        ({}, None, "", 0, ({}, 0.0)),
        ({}, None, "uncovered", 0.0, ({}, 0.0)),   # no lattice at freq 0
        ({}, None, "uncovered", -0.0, ({}, 0.0)),  # negative zero counts as zero
        ({"a": -1.0}, None, "ab", 1.0, FB_DISCONNECTED),
        ({"ab": -1.0}, 1, "ab", 1.0, FB_DISCONNECTED),  # max_subword_len applies
        ({"a": -1.0}, None, "a", 3, ({"a": 3.0}, -3.0)),  # integer freq
    ],
)
def test_forward_backward_cases(vocab, bound, text, freq, expected):
    trie = make_trie(vocab, bound)
    if isinstance(expected, str):
        with pytest.raises(ValueError) as e:
            vc.orvo_forward_backward_expectations(text, trie, freq)
        assert e.value.args == (expected,)
        return
    counts, ll = vc.orvo_forward_backward_expectations(text, trie, freq)
    assert (counts, ll) == expected
    if ll == 0.0:
        assert math.copysign(1.0, ll) == 1.0


@pytest.mark.parametrize("freq", [-1, -1e-300, math.nan, math.inf, -math.inf])
def test_forward_backward_refuses_freq(freq):
    # Refused before any lattice work, even for an uncovered text.
    with pytest.raises(ValueError) as e:
        vc.orvo_forward_backward_expectations("zz", vc.OrvoPrefixTrie(), freq)
    assert e.value.args == (FREQ,)


def test_forward_backward_dead_ends_and_underflow():
    # "ab" starts a path that cannot reach the end: not in the result.
    trie = make_trie({"a": -1.0, "ab": -1.0, "bc": -1.0})
    counts, _ = vc.orvo_forward_backward_expectations("abc", trie, 1.0)
    assert set(counts) == {"a", "bc"}
    # "ab" lies on a complete segmentation whose posterior underflows.
    trie = make_trie({"a": -0.1, "b": -0.1, "ab": -800.0})
    counts, _ = vc.orvo_forward_backward_expectations("ab", trie, 1.0)
    assert counts["ab"] == 0.0
    assert counts["a"] == pytest.approx(1.0)


def test_forward_backward_covers_each_position_once():
    trie = make_trie({"a": -1.0, "b": -2.0, "ab": -2.5, "ba": -1.2, "日": -1.0, "日a": -1.1})
    text, freq = "ab日aba日ab", 3.5
    counts, _ = vc.orvo_forward_backward_expectations(text, trie, freq)
    assert sum(v * len(t) for t, v in counts.items()) == pytest.approx(freq * len(text), rel=1e-12)


@pytest.mark.parametrize(
    "args,exc,message",
    [
        ((1, "x", "y"), TypeError, "argument 'text': 'int' object is not an instance of 'str'"),
        (("a", "x", "y"), TypeError,
         "argument 'trie': 'str' object is not an instance of 'OrvoPrefixTrie'"),
        (("a", "TRIE", "y"), TypeError, "argument 'freq': must be real number, not str"),
        (("a", "TRIE", None), TypeError, "argument 'freq': must be real number, not NoneType"),
    ],
)
def test_forward_backward_argument_order(args, exc, message):
    args = tuple(make_trie({"a": -1.0}) if a == "TRIE" else a for a in args)
    with pytest.raises(exc) as e:
        vc.orvo_forward_backward_expectations(*args)
    assert str(e.value) == message
    assert vc.orvo_forward_backward_expectations.__text_signature__ == "(text, trie, freq)"
    assert vc.orvo_forward_backward_expectations.__doc__ == (
        "Forward-backward statistics for text fully covered by the supplied trie."
    )
