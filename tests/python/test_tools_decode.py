"""Ids back to text: byte runs, the metaspace escapes, and the round trip
through the encoder for any text."""
import pytest
from hypothesis import given, settings, strategies as st

import velmora_core as vc
from tools_helpers import BIG_VOCAB, MODEL
from velmora_core_tools import Decoder, ToolError, decode_ids, load_vocab

TOKENS = ["<|unk|>", "\u2581", "a", "\u2581b", "<0x41>", "<0xC3>", "<0xA9>", "<0xE2>", "<0x82>",
          "<0xFF>", "\ue000", "\ue001", "<0x0a>", "<0xZZ>"]
ID = {t: i for i, t in enumerate(TOKENS)}


@pytest.mark.parametrize("pieces,text", [
    (["a", "\u2581b"], "a b"),
    (["\u2581", "\u2581", "a", "\u2581"], "  a "),
    (["<0x41>", "a", "<0xC3>", "<0xA9>"], "Aa\u00e9"),        # runs reassembled as UTF-8
    (["<0xC3>", "a", "<0xA9>"], "\ufffda\ufffd"),            # a run cut by a token: invalid
    (["<0xE2>", "<0x82>"], "\ufffd"),                        # truncated sequence: one U+FFFD
    (["<0xFF>", "<0x41>"], "\ufffdA"),
    (["\ue000", "\ue001", "a"], "\u2581a"),                  # escaped literal space character
    (["\ue000", "\ue000"], "\ue000"),
    (["\ue000", "\ue000", "\ue001"], "\ue000\ue001"),        # pairs read left to right
    (["a", "\ue000"], "a\ue000"),                            # a lone escape stays
    (["\ue001"], "\ue001"),
    (["<0xE2>", "<0x96>"], "\ufffd"),
    (["<0x0a>", "<0xZZ>"], "<0x0a><0xZZ>"),                  # not spellings of a byte
    (["<|unk|>"], "<|unk|>"),
    ([], ""),
])
def test_decode_table(pieces, text):
    tokens = TOKENS + ["<0x96>"]
    ids = [tokens.index(p) for p in pieces]
    assert Decoder(tokens).decode(ids) == text


def test_escape_bytes_from_byte_pieces_are_undone_too():
    # U+2581 and U+E000 spelled as bytes count like the characters.
    tokens = ["<|unk|>", "<0xE2>", "<0x96>", "<0x81>", "<0xEE>", "<0x80>", "a"]
    assert Decoder(tokens).decode([6, 1, 2, 3, 6]) == "a a"
    assert Decoder(tokens).decode([4, 5, 5, 4, 5, 5]) == "\ue000"


def test_out_of_range_id():
    with pytest.raises(ToolError, match=r"id 14 is not in the vocabulary \(ids 0 ... 13\)"):
        Decoder(TOKENS).decode([1, 14])
    with pytest.raises(ToolError, match="id -1 is not"):
        Decoder(TOKENS).decode([-1])


def undo_metaspace(normalized):
    out, i = [], 0
    while i < len(normalized):
        c = normalized[i]
        if c == "\ue000" and i + 1 < len(normalized) and normalized[i + 1] in "\ue000\ue001":
            out.append("\ue000" if normalized[i + 1] == "\ue000" else "\u2581")
            i += 2
            continue
        out.append(" " if c == "\u2581" else c)
        i += 1
    return "".join(out)


VOCABS = {"small": load_vocab(MODEL), "32k": load_vocab(BIG_VOCAB)}
TOKENIZERS = {k: v.tokenizer() for k, v in VOCABS.items()}
texts = st.text(st.characters(blacklist_categories=("Cs",)), max_size=40) | st.text(
    st.sampled_from("ab \u2581\ue000\ue001\u00e9\u65e5\U0001F642\t\n<|>"), max_size=30)


@pytest.mark.parametrize("name", sorted(VOCABS))
@settings(max_examples=300, deadline=None)
@given(text=texts)
def test_decoding_the_ids_of_a_text_gives_its_normalized_form(name, text):
    ids = TOKENIZERS[name].encode_ids(text)
    assert decode_ids(VOCABS[name], ids) == undo_metaspace(vc.orvo_normalize(text))


def test_batch_of_the_sample_round_trips():
    from tools_helpers import SAMPLE

    with open(SAMPLE, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for name, tok in TOKENIZERS.items():
        dec = Decoder(VOCABS[name].tokens)
        for line, ids in zip(lines, tok.encode_ids_batch(lines)):
            assert dec.decode(ids) == undo_metaspace(vc.orvo_normalize(line))
