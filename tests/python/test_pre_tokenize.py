"""orvo_pre_tokenize against the `regex` module compiled from the same
thirteen alternatives (with White_Space, Nd and the Unicode word boundary
spelled out), followed by the grapheme walk over `regex`'s \\X clusters; and
the invariants on generated text."""
import pytest
import regex
from hypothesis import given, settings, strategies as st

import velmora_core as vc

M = "\u2581"
WS = r"\p{White_Space}"
WORD = r"[\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}]"
B = rf"(?:(?<={WORD})(?!{WORD})|(?<!{WORD})(?={WORD}))"
EMOJI = (r"(?:[\U0001F300-\U0001FAFF]|[\u2600-\u26FF]|[\u2700-\u27BF])"
         r"(?:[\uFE0E\uFE0F])?(?:[\U0001F3FB-\U0001F3FF])?")
ALTERNATIVES = [
    rf"<\|[^{WS}|]+\|>",
    r"https?://[a-zA-Z0-9][-a-zA-Z0-9@:%._\+~#=]{1,256}\.[a-zA-Z0-9()]{1,6}" + B
    + r"(?:[-a-zA-Z0-9()@:%_\+.~#?&/=]*)",
    r"[a-zA-Z0-9_.+-]+@[a-zA-Z0-9-]+\.[a-zA-Z0-9-.]+",
    M + r"?#[\p{L}\p{N}_]+",
    M + r"?@[\p{L}\p{N}_]+",
    EMOJI + r"(?:\u200D" + EMOJI + r")*",
    M + r"?[\u4e00-\u9fff\u3400-\u4dbf\u3040-\u30ff\uac00-\ud7af]+",
    M + r"?[\p{L}\p{Nl}\p{No}]+(?:['’][\p{L}\p{Nl}\p{No}]+)*",
    M + r"?0[xX][0-9a-fA-F]+|" + M + r"?0[bB][01]+",
    M + r"?\p{Nd}{1,3}",
    M + r"+",
    rf"[{WS}\x1c-\x1f]+",
    M + rf"?[^\p{{L}}\p{{N}}_{WS}\x1c-\x1f" + M + "]|" + M + "?_",
]
ORACLE = regex.compile("|".join(f"(?:{a})" for a in ALTERNATIVES))


def raw_spans(text):
    spans = [m.span() for m in ORACLE.finditer(text)]
    assert "".join(text[s:e] for s, e in spans) == text  # the alternatives cover everything
    return spans


def clusters(text):
    return {m.start() for m in regex.finditer(r"\X", text)} | {len(text)}


def walk(text, spans):
    """The grapheme adjustment as written, on code-point offsets."""
    bounds = clusters(text)

    def snap(k):
        while k not in bounds and k < len(text):
            k += 1
        return k

    out, i = [], 0

    def absorb(e):
        nonlocal i
        while i < len(spans) and spans[i][0] < e:
            e = max(e, snap(spans[i][1]))
            i += 1
        return e

    while i < len(spans):
        s, e = spans[i]
        i += 1
        if s not in bounds and out:
            out[-1] = (out[-1][0], absorb(snap(max(out[-1][1], e))))
            continue
        e = absorb(snap(e))
        if not out and i < len(spans) and s < e and regex.match(r"\p{M}", text[s]):
            e = snap(spans[i][1])
            i += 1
            e = absorb(e)
        out.append((s, e))
    return [text[s:e] for s, e in out]


def expected_words(text):
    return walk(text, raw_spans(text))


# Characters whose properties are the same in every Unicode version involved
# (the regular-expression engine's, the grapheme segmenter's, and the
# `regex` module's). No virama: newer versions join Indic conjuncts into one
# cluster.
PLAIN = (list("abzABZ019 ._-+@#/:?=&%~()<>|'!,\"") + [M] * 6
         + list("\t\n\r\x0b\x0c\x1c\x1f\u00a0\u3000\u2028\u0085\u180e")
         + list("\u00e9\u00df\u0416\u0436\u03b1\u03a3\u05d0\u0639\u0e01\u4e2d\u6587\u3042"
                "\u30ab\uac00\uac01\u0663\u096b\u00b2\u00bd\u216b\u2460\u20ac$\u00a9\u2122"
                "\u203f\u2040\u24b6\u2019\U0001F600\U0001F468\U0001F469\u2708\u263a"))
JOINERS = list("\u0301\u0308\u0e31\u093f\u0903\u200d\u200c\ufe0f\u1100\u1161\u11a8\u0600\u3099"
               "\U0001F3FD\U0001F1EB\U0001F1F7")
TOKENS = ["http://", "https://", "www.", ".com", "a@b.c", "<|", "|>", "0x", "0b", "12345",
          M + "#", M + "@", "\r\n", "e\u0301", "\U0001F468\u200d\U0001F469"]

plain_text = st.lists(st.sampled_from(PLAIN + TOKENS[:12]), max_size=30).map("".join)
any_text = st.lists(st.sampled_from(PLAIN + JOINERS + TOKENS), max_size=30).map("".join)


@settings(max_examples=1500, deadline=None, derandomize=True)
@given(plain_text)
def test_raw_matches_agree_with_regex_module(text):
    # Without joiners no cluster spans two matches: the words are the matches.
    assert vc.orvo_pre_tokenize(text) == [text[s:e] for s, e in raw_spans(text)]


@settings(max_examples=1500, deadline=None, derandomize=True)
@given(any_text)
def test_adjusted_words_agree_with_walk_over_regex_clusters(text):
    words = vc.orvo_pre_tokenize(text)
    assert words == expected_words(text)
    # Invariants: the words tile the text, none is empty, none cuts a cluster.
    assert "".join(words) == text
    assert all(words)
    bounds = clusters(text)
    at = 0
    for w in words:
        at += len(w)
        assert at in bounds


CASES = [
    ("", []),
    ("hello" + M + "world", ["hello", M + "world"]),
    (M + M + "word", [M + M, "word"]),
    (M + "!", [M, "!"]),
    ("<|endoftext|>", ["<|endoftext|>"]),
    ("<|a" + M + "b|>", ["<|a" + M + "b|>"]),
    ("<|a b|>", ["<", "|", "a", " ", "b", "|", ">"]),
    (M + "<|x|>", [M, "<|x|>"]),
    ("https://example.com/a?b=1", ["https://example.com/a?b=1"]),
    ("(http://ex.org/p)", ["(", "http://ex.org/p)"]),
    ("http://x.org", ["http", ":", "/", "/", "x", ".", "org"]),  # one-letter host
    (M + "https://x.org", [M + "https", ":", "/", "/", "x", ".", "org"]),
    ("a.b@example.org", ["a.b@example.org"]),
    (M + "a.b@example.org", [M + "a", ".b@example.org"]),
    (M + "ab@example.org", [M + "ab", "@example", ".", "org"]),
    (M + "\U0001F600", [M, "\U0001F600"]),
    ("12345", ["123", "45"]),
    (M + "12345", [M + "123", "45"]),
    ("0xFF" + M + "0b1010", ["0xFF", M + "0b1010"]),
    ("a\r\nb", ["a", "\r\n", "b"]),
    ("cafe\u0301" + M + "x", ["cafe\u0301", M + "x"]),
    ("\U0001F469\U0001F3FD\u200d\U0001F4BB", ["\U0001F469\U0001F3FD\u200d\U0001F4BB"]),
    ("\u0301abc" + M + "d", ["\u0301abc", M + "d"]),
    ("don't" + M + "don\u2019t" + M + "dogs'", ["don't", M + "don\u2019t", M + "dogs", "'"]),
]


@pytest.mark.parametrize("text,words", CASES)
def test_cases(text, words):
    assert vc.orvo_pre_tokenize(text) == words
    assert expected_words(text) == words


def test_signature_and_errors():
    assert vc.orvo_pre_tokenize.__text_signature__ == "(text)"
    assert not vc.orvo_pre_tokenize.__doc__
    with pytest.raises(TypeError) as info:
        vc.orvo_pre_tokenize(None)
    assert str(info.value) == "argument 'text': 'None' is not an instance of 'str'"
    with pytest.raises(TypeError) as info:
        vc.orvo_pre_tokenize()
    assert str(info.value) == "orvo_pre_tokenize() missing 1 required positional argument: 'text'"
    with pytest.raises(UnicodeEncodeError):
        vc.orvo_pre_tokenize("a\ud800")


@pytest.mark.parametrize(
    "unit,words",
    [
        ("\u0301", 1),                                # one cluster of marks
        ("\U0001F468\u200d", 1),                      # one emoji chain
        ("\U0001F468\u200d\U0001F469\u200d\U0001F467", None),
        ("a.", None),                                 # e-mail class, no '@'
        ("_", None),
        ("a'", 2),                                    # the trailing quote stands alone
    ],
)
def test_megabyte_inputs(unit, words):
    text = unit * ((1 << 20) // len(unit.encode()))
    got = vc.orvo_pre_tokenize(text)
    assert "".join(got) == text
    if words is not None:
        assert len(got) == words


# Structured pieces: the shapes the URL, e-mail, hashtag, mention, literal,
# digit, control-token and emoji alternatives look for, made and broken at
# random, between plain characters and joiners.
_maybe_meta = st.sampled_from(["", M])
_url = st.builds(
    lambda scheme, first, host, dot, tld, after: scheme + first + host + dot + tld + after,
    st.sampled_from(["http://", "https://", "http:/", "htp://"]),
    st.sampled_from(["a", "Z", "7", "-", ""]),
    st.text(alphabet="ab9.-@:%_+~#=", max_size=12),
    st.sampled_from([".", ""]),
    st.text(alphabet="ab9()", max_size=8),
    st.sampled_from(["", "/p?q=1&r", "\u0301", "\u00b2", "_", "(", "\u00e9", "\u203f", M + "x", " "]),
)
_email = st.builds(
    lambda local, at, domain, dot, tail: local + at + domain + dot + tail,
    st.text(alphabet="ab9_.+-", max_size=8),
    st.sampled_from(["@", ""]),
    st.text(alphabet="ab9-", max_size=6),
    st.sampled_from([".", ""]),
    st.text(alphabet="ab9-.", max_size=6),
)
_tag = st.builds(lambda m, sign, body: m + sign + body, _maybe_meta, st.sampled_from("#@"),
                 st.text(alphabet="ab\u00e9_9\u0663\u00b2\u4e2d", max_size=6))
_literal = st.builds(lambda m, x, digits: m + "0" + x + digits, _maybe_meta,
                     st.sampled_from("xXbBy"), st.text(alphabet="019aFg", max_size=6))
_digits = st.builds(lambda m, d: m + d, _maybe_meta,
                    st.text(alphabet="0129\u0663\u096b\u00b2", min_size=1, max_size=7))
_control = st.builds(lambda body, end: "<|" + body + end,
                     st.text(alphabet="ab<|" + M + " \u00e9", max_size=6),
                     st.sampled_from(["|>", "|", ">", ""]))
_emoji = st.lists(st.sampled_from(["\U0001F600", "\U0001F468", "\u2708", "\u263a", "\ufe0f",
                                   "\ufe0e", "\U0001F3FD", "\u200d", "\u2776"]),
                  min_size=1, max_size=6).map("".join)
structured_text = st.lists(
    st.one_of(st.sampled_from(PLAIN + JOINERS), _url, _email, _tag, _literal, _digits, _control,
              _emoji),
    max_size=12).map("".join)


@settings(max_examples=500, deadline=None, derandomize=True)
@given(structured_text)
def test_structured_text_agrees_with_walk_over_regex_matches(text):
    assert vc.orvo_pre_tokenize(text) == expected_words(text)
