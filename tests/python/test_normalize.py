"""orvo_normalize and orvo_normalize_with_alignment against references built
from unicodedata, str.lower and the step tables, on generated text from a
broad pool of characters assigned in every Unicode version involved."""
import re
import unicodedata

import pytest
from hypothesis import given, settings, strategies as st

import velmora_core as vc

META = "\u2581"
CONFLICT = "space_char conflicts with reserved metaspace escape characters"

UNICODE_SPACES = set("\u00a0\u1680\u202f\u205f\u3000") | {chr(c) for c in range(0x2000, 0x200B)}
STRIP = (
    "".join(chr(c) for c in range(0x09, 0x0E))
    + "".join(chr(c) for c in range(0x1C, 0x21))
    + "\u0085\u00a0\u1680\u2028\u2029\u202f\u205f\u3000"
    + "".join(chr(c) for c in range(0x2000, 0x200B))
)
PUNCT = {
    "\u2013": "-", "\u2014": "-", "\u2212": "-",
    "\u2018": "'", "\u2019": "'", "\u201a": "'",
    "\u201c": '"', "\u201d": '"', "\u201e": '"',
    "\u2026": "...",
}
SWITCHES = ["normalize_unicode", "normalize_unicode_spaces", "normalize_punctuation",
            "lowercase", "collapse_whitespaces", "strip_whitespace"]
DEFAULTS = dict(normalize_unicode=True, normalize_unicode_spaces=True, normalize_punctuation=False,
                lowercase=False, collapse_whitespaces=False, strip_whitespace=False)


def metaspace(chars, space_char):
    out = []
    for c in chars:
        if c == "\ue000":
            out.append("\ue000\ue000")
        elif c == space_char:
            out.append("\ue000\ue001")
        elif c == " ":
            out.append(space_char)
        else:
            out.append(c)
    return "".join(out)


def ref_normalize(text, space_char=META, **switches):
    o = {**DEFAULTS, **switches}
    if space_char in ("\ue000", "\ue001"):
        raise ValueError(CONFLICT)
    if o["normalize_unicode"]:
        text = unicodedata.normalize("NFKC", text)
    if o["normalize_unicode_spaces"]:
        text = "".join(" " if c in UNICODE_SPACES else c for c in text)
    if o["normalize_punctuation"]:
        text = "".join(PUNCT.get(c, c) for c in text)
    if o["lowercase"]:
        text = text.lower()
    if o["collapse_whitespaces"]:
        text = re.sub("[ \t]+", " ", text)
    if o["strip_whitespace"]:
        text = text.strip(STRIP)
    return metaspace(text, space_char)


def ref_alignment(text, space_char=META, **switches):
    """The aligned steps as defined, NFKC of every prefix included."""
    o = {**DEFAULTS, **switches}
    if space_char in ("\ue000", "\ue001"):
        raise ValueError(CONFLICT)
    y = len(text)
    nfkc = unicodedata.normalize("NFKC", text)
    if not o["normalize_unicode"] or nfkc == text:
        items = [(c, i, i + 1) for i, c in enumerate(text)]
    else:
        count = [len(unicodedata.normalize("NFKC", text[:k])) for k in range(y + 1)]
        m = len(nfkc)
        rng = [(0, 0)] * m
        for k in range(y):
            lo, hi = count[k], count[k + 1]
            if lo < hi:
                for j in range(lo, min(hi, m)):
                    rng[j] = (k, k + 1)
            else:
                for j in range(min(lo, m)):
                    if rng[j][1] == k:
                        rng[j] = (rng[j][0], k + 1)
        rng = [(0, y) if s == e else (s, e) for s, e in rng]
        items = [(c, s, e) for c, (s, e) in zip(nfkc, rng)]
    if o["normalize_unicode_spaces"]:
        items = [(" " if c in UNICODE_SPACES else c, s, e) for c, s, e in items]
    if o["normalize_punctuation"]:
        items = [(r, s, e) for c, s, e in items for r in PUNCT.get(c, c)]
    if o["lowercase"]:
        items = [(r, s, e) for c, s, e in items for r in c.lower()]
    if o["collapse_whitespaces"]:
        out = []
        for c, s, e in items:
            if c in " \t" and out and out[-1][0] == " ":
                out[-1] = (" ", out[-1][1], e)
            else:
                out.append((" " if c in " \t" else c, s, e))
        items = out
    if o["strip_whitespace"]:
        while items and items[0][0] in STRIP:
            items.pop(0)
        while items and items[-1][0] in STRIP:
            items.pop()
    out_text, out_ranges = [], []
    for c, s, e in items:
        piece = metaspace(c, space_char)
        out_text.append(piece)
        out_ranges += [(s, e)] * len(piece)
    return "".join(out_text), out_ranges


def _chars(*ranges):
    return [chr(c) for a, b in ranges for c in range(a, b + 1)]


# Characters from long-established blocks, filtered to those this
# interpreter's Unicode data has (the library's data is newer still).
POOL = [c for c in sorted(set(
    list("aAbBzZ09 \t\n\r.,:;'\"-_!?()<>|#@/")
    + _chars((0x300, 0x304), (0x308, 0x308), (0x323, 0x323), (0x327, 0x327), (0x338, 0x338),
             (0x345, 0x345))
    + _chars((0x391, 0x3A9), (0x3B1, 0x3C9)) + ["\u03a3"] * 8 + ["\u03c2", "\u0130", "\u0131"]
    + _chars((0x1100, 0x1103), (0x1161, 0x1163), (0x11A8, 0x11AA), (0xAC00, 0xAC02))
    + _chars((0xFF01, 0xFF0F), (0xFF21, 0xFF25), (0xFF41, 0xFF43), (0xFF66, 0xFF68),
             (0xFF9E, 0xFF9F))
    + _chars((0xFB00, 0xFB06))
    + sorted(UNICODE_SPACES) + list("\u2028\u2029\u200b\ufeff\u0085\x1c\x1f\x0b\x0c")
    + list(PUNCT) + list("\u2015\u2016\u2017\u201b\u201f\u2020\u2025")
    + list("\ue000\ue001\u2581")
    + list("\u00a8\u00af\u00b4\u00b2\u00bc\u00b7\u00df\u1e9e\u2126\u212a\u01c5\u216b\u2460"
           "\u2474\u338f\ufdfa\u3099\u309b\u4e2d\u3042\u30ab\u0416\u0436\u00e9\u00c9")
    + ["\U0001F600", "\U0001F468", "\u200d", "\ufe0f"]
)) if unicodedata.category(c) != "Cn"]

SPACE_CHARS = [META, " ", "_", "a", "\t", "-", "'", "\u03c3", "\U0001F600", "\u00a0"]

texts = st.text(alphabet=st.sampled_from(POOL), max_size=24)
switches = st.fixed_dictionaries({name: st.booleans() for name in SWITCHES})


@settings(max_examples=600, deadline=None, derandomize=True)
@given(texts, switches, st.sampled_from(SPACE_CHARS))
def test_normalize_agrees_with_reference(text, opts, space_char):
    assert vc.orvo_normalize(text, space_char, **opts) == ref_normalize(text, space_char, **opts)


@settings(max_examples=400, deadline=None, derandomize=True)
@given(texts, switches, st.sampled_from(SPACE_CHARS))
def test_alignment_agrees_with_definition(text, opts, space_char):
    got_text, got_ranges = vc.orvo_normalize_with_alignment(text, space_char, **opts)
    assert (got_text, got_ranges) == ref_alignment(text, space_char, **opts)
    if not opts["lowercase"] or "\u03a3" not in text:
        assert got_text == vc.orvo_normalize(text, space_char, **opts)


def test_greek_sigma_in_every_position():
    words = ["\u03a3", "\u03a3\u03a3", "\u0391\u03a3", "\u03a3\u0391", "\u0391\u03a3\u0391",
             "\u0391\u03a3'", "\u0391\u03a3.\u0391", "\u0391:\u03a3", "\u0391\u0345\u03a3",
             "\u0391\u03a3\u0301\u0391", "\u0391\u03a3\u0301", "1\u03a3", "\u0391\u03a3\u2019\u0391",
             "\u0391\u03a3\u201a\u0391", "\u0391\u03a3\u2026\u0391"]
    for a in words:
        for b in words:
            text = a + " " + b + "\u00a0" + a
            for opts in ({"lowercase": True}, {"lowercase": True, "normalize_punctuation": True}):
                assert vc.orvo_normalize(text, **opts) == ref_normalize(text, **opts), text
                aligned = vc.orvo_normalize_with_alignment(text, **opts)[0]
                assert "\u03c2" not in aligned


@pytest.mark.parametrize("fn", [vc.orvo_normalize, vc.orvo_normalize_with_alignment])
@pytest.mark.parametrize("space_char", ["\ue000", "\ue001"])
@pytest.mark.parametrize("text", ["", "a b"])
def test_reserved_space_char(fn, space_char, text):
    with pytest.raises(ValueError) as info:
        fn(text, space_char)
    assert info.value.args == (CONFLICT,)


@pytest.mark.parametrize("fn", [vc.orvo_normalize, vc.orvo_normalize_with_alignment])
def test_signature_and_doc(fn):
    name = fn.__name__
    assert fn.__text_signature__ == (
        "(text, space_char='\\u{2581}', normalize_unicode=True, normalize_unicode_spaces=True, "
        "normalize_punctuation=False, lowercase=False, collapse_whitespaces=False, "
        "strip_whitespace=False)"
    )
    assert not fn.__doc__
    assert name in ("orvo_normalize", "orvo_normalize_with_alignment")


@pytest.mark.parametrize("fn", [vc.orvo_normalize, vc.orvo_normalize_with_alignment])
@pytest.mark.parametrize(
    "args,kwargs,exc,message",
    [
        ((1,), {}, TypeError, "argument 'text': 'int' object is not an instance of 'str'"),
        (("a", None), {}, TypeError, "argument 'space_char': 'None' is not an instance of 'str'"),
        (("a", "ab"), {}, ValueError, "expected a string of length 1"),
        (("a", ""), {}, ValueError, "expected a string of length 1"),
        (("a",), {"lowercase": 1}, TypeError,
         "argument 'lowercase': 'int' object is not an instance of 'bool'"),
        (("a",), {"strip_whitespace": None}, TypeError,
         "argument 'strip_whitespace': 'None' is not an instance of 'bool'"),
        # Converted in order: text first, then space_char, then the switches.
        ((1, None), {"lowercase": 1}, TypeError,
         "argument 'text': 'int' object is not an instance of 'str'"),
        (("a", "ab"), {"lowercase": 1}, ValueError, "expected a string of length 1"),
        (("a", "_", True, True, True, True, True, True, True), {}, TypeError,
         "{}() takes from 1 to 8 positional arguments but 9 were given"),
        ((), {}, TypeError, "{}() missing 1 required positional argument: 'text'"),
        (("a",), {"space": "_"}, TypeError, "{}() got an unexpected keyword argument 'space'"),
    ],
)
def test_argument_errors(fn, args, kwargs, exc, message):
    with pytest.raises(exc) as info:
        fn(*args, **kwargs)
    assert type(info.value) is exc
    assert str(info.value) == message.format(fn.__name__)


def test_keywords_and_numpy_bools():
    np = pytest.importorskip("numpy")
    text = "  \u039f\u03a3  \u2014 x"
    expected = ref_normalize(text, "_", lowercase=True, normalize_punctuation=True,
                             collapse_whitespaces=True, strip_whitespace=True)
    assert vc.orvo_normalize(text=text, space_char="_", lowercase=np.bool_(True),
                             normalize_punctuation=True, collapse_whitespaces=True,
                             strip_whitespace=np.bool_(True)) == expected


@pytest.mark.parametrize("fn", [vc.orvo_normalize, vc.orvo_normalize_with_alignment])
def test_lone_surrogates_fail_conversion(fn):
    with pytest.raises(UnicodeEncodeError):
        fn("a\ud800b")
    with pytest.raises(UnicodeEncodeError):
        fn("ab", "\udc00")


@pytest.mark.parametrize(
    "text,kwargs,expected",
    [
        ("", {}, ("", [])),
        ("a ", {}, ("a" + META, [(0, 1), (1, 2)])),
        ("\ufb01", {}, ("fi", [(0, 1), (0, 1)])),
        ("a\u0301", {}, ("\u00e1", [(0, 2)])),
        ("\u1100\u1161\u11a8", {}, ("\uac01", [(0, 3)])),
        ("\u2026", {"normalize_unicode": False, "normalize_punctuation": True},
         ("...", [(0, 1)] * 3)),
        ("abc  \td", {"collapse_whitespaces": True},
         ("abc" + META + "d", [(0, 1), (1, 2), (2, 3), (3, 6), (6, 7)])),
        ("  ab ", {"strip_whitespace": True}, ("ab", [(2, 3), (3, 4)])),
        (META, {}, ("\ue000\ue001", [(0, 1), (0, 1)])),
        ("\ue000", {}, ("\ue000\ue000", [(0, 1), (0, 1)])),
        ("\u039f\u03a3", {"lowercase": True}, ("\u03bf\u03c3", [(0, 1), (1, 2)])),
    ],
)
def test_alignment_cases(text, kwargs, expected):
    assert vc.orvo_normalize_with_alignment(text, **kwargs) == expected


def test_large_inputs_complete():
    marks = "\u0301" * (1 << 19)  # 1 MB of UTF-8
    out = vc.orvo_normalize("a" + marks)
    assert out == unicodedata.normalize("NFKC", "a" + marks)
    zwj = "\U0001F468\u200d\U0001F469\u200d\U0001F467" * ((1 << 20) // 18)
    assert vc.orvo_normalize(zwj, lowercase=True, collapse_whitespaces=True) == zwj


# Runs of combining marks: marks of many classes, class-0 characters that
# decompose to marks, Hangul jamo and syllables, starters that compose with
# the starter before them, letters they compose with, and stable letters.
MARK_POOL = [c for c in (
    list("aeouiAOULs\u03c9\u03b1\u03b9\u00e9\u01b0x\u4e2d ")
    + _chars((0x300, 0x308), (0x30A, 0x30A), (0x30C, 0x30C), (0x313, 0x314), (0x316, 0x316),
             (0x31A, 0x31B), (0x323, 0x328), (0x338, 0x338), (0x340, 0x345), (0x35C, 0x35D))
    + list("\u05b0\u05bc\u0e38\u0e48\u093c\u094d\u3099\u309a\u20d2\u0f71\u0f72\u0f74\u0f80")
    + list("\u0f73\u0f75\u0f81\uff9e\uff9f\u0374\u0387")
    + list("\u1100\u1112\u1161\u1175\u11a7\u11a8\u11c2\uac00\uac01\ud7a3")
    + list("\u0b47\u0b3e\u0b56\u0b57\u0dd9\u0dcf\u0dca\u0ddf\u09c7\u09be\u09d7\u0cc6\u0cc2"
           "\u0cd5\u0bc6\u0bbe\u0bd7\u3046\u304b\u0d46\u0d3e\u0d57")
) if unicodedata.category(c) != "Cn"]

mark_texts = st.text(alphabet=st.sampled_from(MARK_POOL), max_size=80)


@settings(max_examples=300, deadline=None, derandomize=True)
@given(mark_texts, switches, st.sampled_from(SPACE_CHARS))
def test_mark_runs_agree_with_reference(text, opts, space_char):
    assert vc.orvo_normalize(text, space_char, **opts) == ref_normalize(text, space_char, **opts)
    got = vc.orvo_normalize_with_alignment(text, space_char, **opts)
    assert got == ref_alignment(text, space_char, **opts)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_long_mark_runs_agree_with_reference(seed):
    import random
    rng = random.Random(seed)
    marks = [c for c in MARK_POOL if unicodedata.combining(c)]
    # Long enough for the ordered-decomposition road (pieces over 256
    # bytes); the aligned reference normalizes every prefix, so shorter.
    text = "o" + "".join(rng.choice(marks) for _ in range(3000))
    assert vc.orvo_normalize(text) == ref_normalize(text)
    text = rng.choice("aeo\u1100") + "".join(rng.choice(MARK_POOL) for _ in range(300))
    assert vc.orvo_normalize_with_alignment(text) == ref_alignment(text)
