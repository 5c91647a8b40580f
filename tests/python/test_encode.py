"""The encode road: fused encoders, batches, batch decoding, the tokenizer
class and the diagnostics, on the bundled 32k vocabulary."""
import json
import os
import random
import sys

import pytest

import velmora_core as vc

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "examples", "data")

GUARD_ESCAPE = "text contains private-use metaspace escape characters; use the Python pipeline"
GUARD_CONTROL = "text contains control-token syntax after NFKC; use the Python pipeline"
SPACE_CONFLICT = "space_char conflicts with reserved metaspace escape characters"
DISCONNECTED = (
    "lattice disconnected at character index {}; "
    "enable byte fallback or provide complete vocabulary coverage"
)


@pytest.fixture(scope="module")
def vocab():
    with open(os.path.join(DATA, "vocab-strict.json"), encoding="utf-8") as f:
        return [tuple(e) for e in json.load(f)]


@pytest.fixture(scope="module")
def trie(vocab):
    t = vc.OrvoPrefixTrie()
    for token, log_p, token_id in vocab:
        t.insert(token, log_p, token_id)
    return t


@pytest.fixture(scope="module")
def sample_lines():
    with open(os.path.join(DATA, "sample.txt"), encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f]


def small_trie(entries, max_subword_len=None):
    t = vc.OrvoPrefixTrie(max_subword_len)
    for token, log_p, token_id in entries:
        t.insert(token, log_p, token_id)
    return t


POOL = (
    list("abcXYZ019 \t\n.,;!?'\"-()<>|/@#") + ["  ", "\u00a0", "\u3000", "\u2003"]
    + list("éüßçñΣσςΑΩЖжё") + ["e\u0301", "\u0308", "\ufb01", "ｆｕｌｌ", "①", "ﾊﾝｶｸ"]
    + list("日本語中文한국어ひらがなカタカナ") + ["\U0001F600", "\U0001F469\u200d\U0001F4BB", "\U0001F1EF\U0001F1F5"]
    + ["http://x.org/a", "a@b.de", "#tag", "@user", "0x1F", "12345", "don't", "\u2581", "\r\n"]
    + ["\u2014", "\u201c", "\u2026"]
)


def random_texts(rng, count, sample_lines):
    out = []
    for _ in range(count):
        if rng.random() < 0.3:
            line = rng.choice(sample_lines)
            a = rng.randrange(len(line))
            out.append(line[a : a + rng.randint(0, 80)])
        else:
            out.append("".join(rng.choice(POOL) for _ in range(rng.randint(0, 25))))
    return out


def composed(text, trie, byte_fallback=True, **options):
    """The road by its stages: normalize, pre-tokenize, decode each word."""
    words = vc.orvo_pre_tokenize(vc.orvo_normalize(text, **options))
    return [s for w in words for s in vc.orvo_viterbi_decode(w, trie, byte_fallback)]


@pytest.mark.parametrize("byte_fallback", [True, False])
def test_fused_road_equals_its_stages(trie, vocab, sample_lines, byte_fallback):
    rng = random.Random(2024 + byte_fallback)
    texts = random_texts(rng, 300, sample_lines)
    tok = vc.OrvoTokenizer(vocab, byte_fallback=byte_fallback)
    options = dict(lowercase=True, collapse_whitespaces=True) if not byte_fallback else {}
    def same(fn, ref):
        try:
            want = ref()
        except ValueError as e:
            with pytest.raises(ValueError) as info:
                fn()
            assert str(info.value) == str(e)
            return
        assert fn() == want

    for text in texts:
        same(lambda: vc.orvo_encode_text_native(text, trie, byte_fallback, **options),
             lambda: [s.token for s in composed(text, trie, byte_fallback, **options)])
        # The tokenizer class: default switches, no guard.
        same(lambda: tok.encode(text),
             lambda: [s.token for s in composed(text, trie, byte_fallback)])
        spans = composed(text, trie, True, **options)
        if all(s.token_id is not None for s in spans):
            ids = [s.token_id for s in spans]
            assert vc.orvo_encode_text_native_ids(text, trie, True, **options) == ids
    # Batches of 31 (calling thread) and 32 (pool) give the same as singles.
    good = []
    for text in texts:
        try:
            good.append((text, vc.orvo_encode_text_native(text, trie, byte_fallback, **options)))
        except ValueError:
            pass
    for size in (31, 32, len(good)):
        batch = [t for t, _ in good[:size]]
        want = [r for _, r in good[:size]]
        assert vc.orvo_encode_text_native_batch(batch, trie, byte_fallback, **options) == want
        assert vc.orvo_encode_text_native_batch(tuple(batch), trie, byte_fallback, **options) == want
    if byte_fallback:
        assert tok.encode_batch([t for t, _ in good]) == [r for _, r in good]


def test_ids_batches_equal_singles(trie, sample_lines):
    rng = random.Random(5)
    texts = [t for t in random_texts(rng, 200, sample_lines)]
    singles = []
    for t in texts:
        try:
            singles.append((t, vc.orvo_encode_text_native_ids(t, trie)))
        except ValueError:
            pass
    for size in (0, 1, 31, 32, len(singles)):
        batch = [t for t, _ in singles[:size]]
        assert vc.orvo_encode_text_native_ids_batch(batch, trie) == [r for _, r in singles[:size]]


def test_large_batches_leave_the_collector_as_they_found_it(trie):
    # Large results are built with the cyclic collector paused; its state
    # afterwards is the caller's, on success and on failure alike.
    import gc

    texts = ["word %d" % i for i in range(3000)]
    tok = vc.OrvoTokenizer([("w", -1.0, 1), ("o", -1.0, 2), ("\u2581", -1.0, 3)])
    was = gc.isenabled()
    try:
        for enabled in (True, False):
            gc.enable() if enabled else gc.disable()
            assert len(vc.orvo_encode_text_native_ids_batch(texts, trie)) == 3000
            assert len(tok.encode_batch(texts)) == 3000
            assert gc.isenabled() is enabled
            with pytest.raises(ValueError, match="has no integer ID"):
                tok.encode_ids_batch(texts)  # "r", "d" and digits have no token
            assert gc.isenabled() is enabled
        # The rows are ordinary tracked lists that the collector still sees.
        gc.enable()
        rows = tok.encode_batch(texts)
        assert gc.is_tracked(rows[0])
        rows[0].append(rows)  # a cycle through a row is collected
        del rows
        assert gc.collect() >= 1
    finally:
        gc.enable() if was else gc.disable()


@pytest.mark.parametrize(
    "text,space_char,message",
    [
        ("a\ue000b", "\u2581", GUARD_ESCAPE),
        ("\ue001", "\u2581", GUARD_ESCAPE),  # the normalizer would pass it through
        ("x <| y", "\u2581", GUARD_CONTROL),  # not even a complete control token
        ("x <\uff5c", "\u2581", GUARD_CONTROL),  # fullwidth bar becomes "|" under NFKC
        ("a\ue000", "\ue000", GUARD_ESCAPE),  # the guard comes before the space_char check
        ("plain", "\ue001", SPACE_CONFLICT),
        ("", "\ue000", SPACE_CONFLICT),
    ],
)
def test_guard_and_order(trie, text, space_char, message):
    for fn in (vc.orvo_encode_text_native, vc.orvo_encode_text_native_ids):
        with pytest.raises(ValueError) as info:
            fn(text, trie, space_char=space_char)
        assert str(info.value) == message
    if space_char == "\u2581":
        with pytest.raises(ValueError) as info:
            vc.orvo_encode_text_native_batch(["ok"] * 40 + [text], trie)
        assert str(info.value) == message


def test_control_syntax_is_not_refused_with_nfkc_off_elsewhere(trie):
    assert vc.orvo_encode_text_native("", trie) == []
    assert vc.orvo_encode_text_native_ids("", trie) == []
    # "<" then "|" in separate places is fine.
    assert vc.orvo_encode_text_native("< |", trie)


def test_single_ids_calls_in_any_order_of_lengths_and_failures(vocab, sample_lines):
    # Each call's ids are its own, whatever the calls before it left behind:
    # long after short, short after long, after a failure, and the same
    # calls again.
    tok = vc.OrvoTokenizer(vocab)
    long_text = " ".join(sample_lines[:200])
    texts = ["", sample_lines[0], long_text, "a", sample_lines[1], long_text, ""]
    want = tok.encode_ids_batch(texts)
    for _ in range(2):
        assert [tok.encode_ids(t) for t in texts] == want
    small = vc.OrvoTokenizer([("a", -1.0, 1), ("\u2581", -1.0, 2)], "\u2581", False)
    assert small.encode_ids("a a") == [1, 2, 1]
    with pytest.raises(ValueError) as info:
        small.encode_ids("a a x")
    assert str(info.value) == DISCONNECTED.format(2)
    assert small.encode_ids("a") == [1]


def test_single_ids_reentered_from_a_finalizer(vocab, sample_lines):
    # Building a result list can run the collector, whose finalizers may
    # encode on the same thread before the outer call has its list.
    import gc

    tok = vc.OrvoTokenizer(vocab)
    outer, inner = sample_lines[2], sample_lines[3]
    want_outer, want_inner = tok.encode_ids(outer), tok.encode_ids(inner)
    seen = []

    class Encodes:
        def __del__(self):
            seen.append(tok.encode_ids(inner))

    threshold = gc.get_threshold()
    was = gc.isenabled()
    try:
        gc.enable()
        results = []
        for _ in range(50):
            a, b = Encodes(), Encodes()
            a.other, b.other = b, a  # only the collector frees them
            del a, b
            gc.set_threshold(1)
            results.append(tok.encode_ids(outer))
            gc.set_threshold(*threshold)
        gc.collect()
    finally:
        gc.set_threshold(*threshold)
        gc.enable() if was else gc.disable()
    assert seen and all(r == want_inner for r in seen)
    assert all(r == want_outer for r in results)


def test_missing_ids_and_decode_errors():
    t = small_trie([("a", -1.0, 1), ("\u2581", -1.0, 2), ("b", -1.0, None)])
    with pytest.raises(ValueError) as info:
        vc.orvo_encode_text_native_ids("a x", t)
    assert str(info.value) == 'orvo_encode_text_native_ids: decoded token "<0x78>" has no integer ID'
    assert vc.orvo_encode_text_native("a x", t) == ["a", "\u2581", "<0x78>"]
    with pytest.raises(ValueError) as info:
        vc.orvo_encode_text_native_ids("b", t)
    assert str(info.value) == 'orvo_encode_text_native_ids: decoded token "b" has no integer ID'
    with pytest.raises(ValueError) as info:
        vc.orvo_encode_text_native("ax", t, False)
    assert str(info.value) == DISCONNECTED.format(2)


# --- batch input --------------------------------------------------------------


class RaisingSequence:
    def __init__(self, fail_len=False):
        self.fail_len = fail_len

    def __len__(self):
        if self.fail_len:
            raise KeyError("no len")
        return 2

    def __getitem__(self, i):
        if i == 1:
            raise IndexError("item 1 is gone")
        return "ok"


import collections.abc  # noqa: E402

collections.abc.Sequence.register(RaisingSequence)


def failing_generator():
    yield "a"
    raise RuntimeError("generator broke")


class BadStr:
    def __str__(self):
        raise ValueError("nope")


class Weird(Exception):
    def __str__(self):
        raise RuntimeError("str fails")


def weird_generator():
    yield "a"
    raise Weird()


BATCH_CASES = [
    ("x", "batch input must be a list or sequence of strings, not a single string/bytes object"),
    (b"x", "batch input must be a list or sequence of strings, not a single string/bytes object"),
    (bytearray(b"x"), "batch elements must be strings: TypeError: 'int' object is not an instance of 'str'"),
    (["a", 1], "batch elements must be strings: TypeError: 'int' object is not an instance of 'str'"),
    (["a", None], "batch elements must be strings: TypeError: 'None' is not an instance of 'str'"),
    (("a", b"b"), "batch elements must be strings: TypeError: 'bytes' object is not an instance of 'str'"),
    (["a", "\ud800"], "batch elements must be strings: UnicodeEncodeError: 'utf-8' codec can't encode "
                      "character '\\ud800' in position 0: surrogates not allowed"),
    (5, "batch input must be a list, tuple, or sequence of strings"),
    (None, "batch input must be a list, tuple, or sequence of strings"),
    (RaisingSequence(), "IndexError: item 1 is gone"),
    (RaisingSequence(fail_len=True), "KeyError: 'no len'"),
    (failing_generator(), "RuntimeError: generator broke"),
    (weird_generator(), "Weird: <exception str() failed>"),
]


@pytest.mark.parametrize("texts,message", BATCH_CASES, ids=range(len(BATCH_CASES)))
def test_batch_input_refusals(trie, texts, message):
    with pytest.raises(ValueError) as info:
        vc.orvo_encode_text_batch(texts, trie)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "make", [list, tuple, set, frozenset, lambda xs: (x for x in xs), lambda xs: dict.fromkeys(xs),
             lambda xs: collections.deque(xs)],
    ids=["list", "tuple", "set", "frozenset", "generator", "dict", "deque"],
)
def test_batch_input_forms(trie, make):
    texts = ["alpha", "beta", "gamma"]
    got = vc.orvo_encode_tokens_batch(make(texts), trie, True)
    order = list(make(texts)) if make not in (set, frozenset) else list(make(texts))
    assert got == [vc.orvo_encode_tokens_batch([t], trie, True)[0] for t in order]
    assert vc.orvo_encode_text_native_batch(make([]), trie) == []
    assert vc.orvo_encode_text_batch(make([]), trie) == []


def test_isinstance_failure_goes_to_unraisable_hook(trie):
    import sys

    class Sneaky:
        @property
        def __class__(self):
            raise RuntimeError("no class for you")

        def __iter__(self):
            return iter(["abc"])

    seen = []
    old = sys.unraisablehook
    sys.unraisablehook = lambda u: seen.append(u.exc_type)
    try:
        got = vc.orvo_encode_tokens_batch(Sneaky(), trie, True)
    finally:
        sys.unraisablehook = old
    assert got == vc.orvo_encode_tokens_batch(["abc"], trie, True)
    assert seen == [RuntimeError]


# --- batch decoding of pre-split texts ------------------------------------------


def test_decode_batches_match_single_decodes(trie, sample_lines):
    rng = random.Random(11)
    texts = [w for line in sample_lines for w in vc.orvo_pre_tokenize(vc.orvo_normalize(line))]
    texts += random_texts(rng, 50, sample_lines)
    for size in (0, 31, 32, len(texts)):
        batch = texts[:size]
        for k in (None, 1, 3):
            spans = vc.orvo_viterbi_decode_batch(batch, trie, True, k)
            assert [[(s.token, s.token_id, s.start, s.end) for s in row] for row in spans] == [
                [(s.token, s.token_id, s.start, s.end) for s in vc.orvo_viterbi_decode(t, trie, True, k)]
                for t in batch
            ]
            assert vc.orvo_encode_tokens_batch(batch, trie, True, k) == [
                [s.token for s in row] for row in spans
            ]
    assert vc.orvo_encode_ids_batch(["", "\u2581the"], trie, True) == [[], [vc.orvo_viterbi_decode("\u2581the", trie, True)[0].token_id]]


def test_decode_batch_argument_order_and_failures():
    t = small_trie([("a", -1.0, 1)])
    # The limit is checked before the batch is read.
    for fn in (vc.orvo_viterbi_decode_batch, vc.orvo_encode_ids_batch, vc.orvo_encode_tokens_batch):
        with pytest.raises(ValueError, match="^max_edges_per_node must be greater than zero$"):
            fn("not a batch", t, True, 0)
        with pytest.raises(TypeError, match="^argument 'byte_fallback'"):
            fn([], t, 1)
        assert fn([], t, False) == []
        for n in (1, 40):
            with pytest.raises(ValueError) as info:
                fn(["a"] * n + ["ax"], t, False)
            assert str(info.value) == DISCONNECTED.format(2)
    assert vc.orvo_encode_tokens_batch(["ax"], t, True) == [["a", "<0x78>"]]
    assert [s.token_id for s in vc.orvo_viterbi_decode_batch(["ax"], t, True)[0]] == [1, None]
    for n in (1, 40):
        with pytest.raises(ValueError) as info:
            vc.orvo_encode_ids_batch(["a"] * n + ["ax"], t, True)
        assert str(info.value) == 'decoded token "<0x78>" has no integer ID'


# --- the light batch encoder -----------------------------------------------------


def test_light_batch_encoder_messages():
    t = small_trie([("a", -1.0, 1), (" ", -1.0, 2), ("b", -1.0, None)])
    assert vc.orvo_encode_text_batch(["a a", "a\u00a0a"], t) == [[1, 2, 1], [1, 2, 1]]
    with pytest.raises(ValueError) as info:
        vc.orvo_encode_text_batch(["a", "a ax\u0301"], t, False)
    assert str(info.value) == (
        'orvo_encode_text_batch: Viterbi decode failed for input #1 (chunk "ax\\u{301}"): '
        + DISCONNECTED.format(3)
    )
    with pytest.raises(ValueError) as info:
        vc.orvo_encode_text_batch(["b"], t)
    assert str(info.value) == 'orvo_encode_text_batch: decoded token "b" has no integer ID'
    with pytest.raises(ValueError) as info:
        vc.orvo_encode_text_batch(["a\tb"], t, True)
    assert str(info.value) == 'orvo_encode_text_batch: decoded token "<0x09>" has no integer ID'
    # The space_char check comes before the batch is read; U+E000 in the
    # text itself passes through.
    with pytest.raises(ValueError, match=f"^{SPACE_CONFLICT}$"):
        vc.orvo_encode_text_batch("not a batch", t, True, "\ue000")
    with pytest.raises(ValueError, match="^orvo_encode_text_batch: decoded token"):
        vc.orvo_encode_text_batch(["\ue000"], t, True)
    u = small_trie([("x", -1.0, 7), ("_", -1.0, 8)])
    assert vc.orvo_encode_text_batch(["x x"], u, True, "_") == [[7, 8, 7]]


# --- the tokenizer class ----------------------------------------------------------


TOKENIZER_ERRORS = [
    (("abc",), {}, TypeError, "argument 'vocab': a 'str' is not taken as a list of vocabulary entries"),
    ((5,), {}, TypeError, "argument 'vocab': 'int' object is not an instance of 'Sequence'"),
    (([["a", -1.0, 1]],), {}, TypeError, "argument 'vocab': 'list' object is not an instance of 'tuple'"),
    (([("a", -1.0)],), {}, ValueError, "expected tuple of length 3, but got tuple of length 2"),
    (([(1, -1.0, 1)],), {}, TypeError, "argument 'vocab': 'int' object is not an instance of 'str'"),
    (([("a", "x", 1)],), {}, TypeError, "argument 'vocab': must be real number, not str"),
    (([("a", -1.0, "1")],), {}, TypeError,
     "argument 'vocab': 'str' object cannot be interpreted as an integer"),
    (([("a", -1.0, -1)],), {}, OverflowError, "can't convert negative int to unsigned"),
    (([("a", -1.0, 2**32)],), {}, OverflowError, "out of range integral type conversion attempted"),
    (([("a", -1.0, 1), ("", -1.0, 2)],), {}, ValueError, "token must not be empty"),
    (([("a", float("nan"), 1)],), {}, ValueError, "log_p must be finite"),
    ((None, "ab"), {}, ValueError, "expected a string of length 1"),
    ((None, 5), {}, TypeError, "argument 'space_char': 'int' object is not an instance of 'str'"),
    ((), {"byte_fallback": 1}, TypeError,
     "argument 'byte_fallback': 'int' object is not an instance of 'bool'"),
    # vocab is converted before space_char.
    (([("a", -1.0)], "ab"), {}, ValueError, "expected tuple of length 3, but got tuple of length 2"),
    ((None, None, True, 4), {}, TypeError,
     "OrvoTokenizer.__new__() takes from 0 to 3 positional arguments but 4 were given"),
]


@pytest.mark.parametrize("args,kwargs,exc,message", TOKENIZER_ERRORS)
def test_tokenizer_constructor_errors(args, kwargs, exc, message):
    with pytest.raises(exc) as info:
        vc.OrvoTokenizer(*args, **kwargs)
    assert type(info.value) is exc and str(info.value) == message


def test_tokenizer_basics():
    t = vc.OrvoTokenizer()
    assert t.encode("") == [] and t.encode_batch([]) == [] and t.encode_ids_batch(["", ""]) == [[], []]
    assert t.encode("a") == ["<0x61>"]
    # No guard: the escape characters and control-token syntax are encoded.
    assert t.encode("\ue001") == ["<0xEE>", "<0x80>", "<0x81>"]
    assert t.encode("<|") == ["<0x3C>", "<0x7C>"]
    with pytest.raises(ValueError, match='^decoded token "<0x61>" has no integer ID$'):
        t.encode_ids("a")
    t = vc.OrvoTokenizer((("a", -1, 0), ("\u2581", -1.0, 1), ("<|x|>", -1.0, 2)), "\u2581", False)
    assert t.encode_ids("a a") == [0, 1, 0]
    # No guard on this road.
    assert t.encode("<|x|>") == ["<|x|>"]
    with pytest.raises(ValueError, match="^lattice disconnected"):
        t.encode("b")
    with pytest.raises(TypeError, match="^argument 'text': 'int' object is not an instance of 'str'$"):
        t.encode(1)
    with pytest.raises(ValueError, match="^batch input must be a list or sequence"):
        t.encode_batch("a a")
    assert vc.OrvoTokenizer.encode.__text_signature__ == "($self, text)"
    if sys.version_info >= (3, 10):  # 3.9 drops a type spec's signature
        assert vc.OrvoTokenizer.__text_signature__ == (
            "(vocab=None, space_char='\\u{2581}', byte_fallback=True)")
    assert [m for m in vc.OrvoTokenizer.__dict__ if not m.startswith("__")] == [
        "from_vocab", "encode", "encode_batch", "encode_ids", "encode_ids_batch"]


def test_tokenizer_from_vocab_replaces_everything():
    t = vc.OrvoTokenizer([("ab", -1.0, 5)], "_", True)
    assert t.encode_ids("ab") == [5]  # memoized with the old vocabulary
    with pytest.raises(ValueError, match="^log_p must be finite$"):
        t.from_vocab([("a", -1.0, 1), ("b", -1.0, 2), ("c", float("inf"), 3), ("ab", -0.5, 9)])
    # The entries before the refused one stay; the old memo is gone.
    assert t.encode_ids("ab") == [1, 2]
    assert t.encode("a b") == ["a", "<0x5F>", "b"]  # space_char "_" is kept
    with pytest.raises(TypeError, match="^argument 'vocab': 'None' is not an instance of 'Sequence'$"):
        t.from_vocab(None)
    assert t.encode_ids("ab") == [1, 2]


def test_stored_tokens_leave_the_callers_strs_as_they_were():
    # A vocabulary's tokens are copied, so their strs must not be left
    # holding a cached UTF-8 form: for a large vocabulary that is megabytes
    # that stay allocated (and scattered) after the caller drops the list.
    # The interpreter counts a cached form in the str's size.
    def fresh(text):
        return "".join(list(text))  # a new str object, nothing cached yet

    vocab = [(fresh("\u00e9t\u00e9"), -1.0, 1), (fresh("\u6f22\u5b57"), -1.0, 2)]
    sizes = [sys.getsizeof(token) for token, _, _ in vocab]
    tok = vc.OrvoTokenizer(vocab)
    tok.from_vocab(vocab)
    trie = vc.OrvoPrefixTrie()
    for token, log_p, token_id in vocab:
        trie.insert(token, log_p, token_id)
    assert [sys.getsizeof(token) for token, _, _ in vocab] == sizes
    assert tok.encode_ids("\u00e9t\u00e9") == [1]
    assert trie.contains("\u6f22\u5b57")


def test_tokenizer_reserved_space_char_fails_at_encode():
    t = vc.OrvoTokenizer(None, "\ue000")
    with pytest.raises(ValueError, match=f"^{SPACE_CONFLICT}$"):
        t.encode("a")
    with pytest.raises(ValueError, match=f"^{SPACE_CONFLICT}$"):
        t.encode_ids_batch(["a"])


# --- diagnostics -------------------------------------------------------------------


def test_diagnostics(trie, sample_lines):
    keys = {"total", "norm", "pre", "viterbi", "alloc", "chunks", "tokens", "edges", "states"}
    empty = vc.orvo_diagnostic_batch([], trie, True)
    assert set(empty) == keys
    assert all(empty[k] == 0.0 for k in keys - {"total"})
    d = vc.orvo_diagnostic_batch(sample_lines, trie, True)
    assert all(type(v) is float for v in d.values())
    assert d["edges"] == d["tokens"] > 0
    words = [w for line in sample_lines for w in vc.orvo_pre_tokenize(vc.orvo_normalize(line))]
    assert d["states"] == sum(len(w) + 1 for w in words)
    assert d["chunks"] == len(words)  # no word here changes under the adjustment
    again = vc.orvo_diagnostic_batch(sample_lines, trie, True)
    assert [again[k] for k in ("chunks", "tokens", "states")] == [d[k] for k in ("chunks", "tokens", "states")]
    assert vc.orvo_diagnostic_batch(["   "], trie, True)["chunks"] >= 1

    search, recursion, edges, positions = vc.orvo_diagnostic_viterbi("", trie, True)
    assert (search, edges, positions) == (0.0, 0, 1) and recursion >= 0.0
    t = small_trie([("a", -1.0, 1), ("ab", -1.0, 2)])
    assert vc.orvo_diagnostic_viterbi("abxa", t, False)[2:] == (3, 5)
    # One fallback edge at each position without a match ("b" and "x").
    assert vc.orvo_diagnostic_viterbi("abxa", t, True)[2:] == (5, 5)
    with pytest.raises(ValueError, match="^lattice disconnected"):
        vc.orvo_diagnostic_batch(["abx"], t, False)


def test_pickling_and_copying_refused(trie):
    import copy
    import pickle

    span = vc.orvo_viterbi_decode("\u2581the", trie, True)[0]
    for obj in (trie, vc.OrvoTokenizer(), span):
        for op in (pickle.dumps, copy.copy, copy.deepcopy):
            with pytest.raises(TypeError):
                op(obj)
