"""Flat batches through the C face: exactly OrvoTokenizer.encode_ids per
document, from a list of str or from a buffer of lines, and the first
failing document in input order."""
import random
import threading

import numpy as np
import pytest

from tools_helpers import BIG_VOCAB, REPO
from velmora_core_tools import FlatEncoder, encode_batch_flat, load_vocab
from velmora_core_tools.flat import EncodeError

VOCAB = load_vocab(BIG_VOCAB)
ENCODER = FlatEncoder(VOCAB)
TOKENIZER = VOCAB.tokenizer()

with open(f"{REPO}/tests/data/corpus.txt", encoding="utf-8") as f:
    CORPUS = f.read().split("\n")

# Pieces of documents that exercise the road's edges: clusters across
# words, CR and LF, spaces of every kind, escapes and control-token syntax,
# byte fallback.
ATOMS = ["hello", " ", "  ", "\u2581", "x\u0301", "\u0301", "e\u0301\u0301", "\U0001F44D\U0001F3FD",
         "\U0001F468\u200d\U0001F469", "\u65e5\u672c", "\r", "\r\n", "\t", "\u3000", "\u00a0", "<|unk|>",
         "<|x", "\ue000", "\ue001", "caf\u00e9", "\ufb01", "12345", "https://a.b/c", "'s", "\u0000",
         "\U0010FFFF", "\u0628\u0650"]


def rows(ids, ends):
    starts = np.concatenate([[0], ends[:-1]]).astype(np.int64)
    return [ids[s:e].tolist() for s, e in zip(starts, ends.astype(np.int64))]


def random_docs(rng, n):
    return ["".join(rng.choice(ATOMS) for _ in range(rng.randint(0, 8))) for _ in range(n)]


def lines_of(data):
    """The documents of a buffer, as the tool reads a file."""
    if not data:
        return []
    lines = data.decode("utf-8").split("\n")
    if lines[-1] == "":
        lines.pop()
    return [s[:-1] if s.endswith("\r") else s for s in lines]


def test_the_corpus_gives_encode_ids_per_line():
    ids, ends = encode_batch_flat(VOCAB, CORPUS)
    assert ids.dtype == np.uint32 and ends.dtype == np.uint64 and len(ends) == len(CORPUS)
    assert rows(ids, ends) == [TOKENIZER.encode_ids(s) for s in CORPUS]
    data = "\n".join(CORPUS).encode("utf-8")
    assert rows(*ENCODER.encode_batch_flat(data)) == [TOKENIZER.encode_ids(s) for s in lines_of(data)]


@pytest.mark.parametrize("seed", range(6))
def test_random_documents(seed):
    rng = random.Random(seed)
    docs = random_docs(rng, rng.randint(0, 300))
    want = [TOKENIZER.encode_ids(d) for d in docs]
    # A list (with line feeds and carriage returns inside documents on some
    # seeds), the same list as a generator, and a buffer of lines.
    assert rows(*ENCODER.encode_batch_flat(docs)) == want
    assert rows(*ENCODER.encode_batch_flat(iter(docs))) == want
    data = "\n".join(docs).encode("utf-8") + rng.choice([b"", b"\n", b"\r\n"])
    assert rows(*ENCODER.encode_batch_flat(data)) == [TOKENIZER.encode_ids(d) for d in lines_of(data)]


@pytest.mark.parametrize("data, docs", [
    (b"", []),
    (b"\n", [""]),
    (b"a\r\nb", ["a", "b"]),
    (b"a\rb\r", ["a\rb"]),
    (b"\r", [""]),
    (b"a\n\n", ["a", ""]),
])
def test_lines_of_a_buffer(data, docs):
    assert rows(*ENCODER.encode_batch_flat(data)) == [TOKENIZER.encode_ids(d) for d in docs]
    assert lines_of(data) == docs


def test_invalid_utf8_names_the_document():
    good = "hello\r\nw\u00e9rld\n\n\u65e5\u672c\nlast".encode("utf-8")
    for p in range(len(good)):
        bad = bytearray(good)
        bad[p] = 0xFF
        with pytest.raises(EncodeError) as e:
            ENCODER.encode_batch_flat(bytes(bad))
        assert (e.value.index, e.value.kind) == (bad[:p].count(b"\n"), "utf-8")


def test_a_piece_without_id_fails_with_the_tokenizers_message(tmp_path):
    # No cover for "z" and no byte pieces: the first such document in input
    # order is named, with the message encode_ids gives for it.
    path = tmp_path / "v.json"
    path.write_text('[["<|unk|>", -20.0, 0], ["a", -1.0, 1], ["\\u2581", -1.0, 2]]', encoding="utf-8")
    vocab = load_vocab(str(path))
    docs = ["a a"] * 200
    docs[150], docs[40], docs[90] = "az", "a zz", "\u00e9"
    with pytest.raises(EncodeError) as e:
        encode_batch_flat(vocab, docs)
    assert e.value.index == 40 and e.value.kind == "missing id"
    with pytest.raises(ValueError) as want:
        vocab.tokenizer().encode_ids(docs[40])
    assert str(e.value) == str(want.value)


def test_threads_share_one_encoder():
    docs = CORPUS[:800]
    want = rows(*ENCODER.encode_batch_flat(docs))
    results = []

    def run():
        for _ in range(5):
            results.append(rows(*ENCODER.encode_batch_flat(docs)) == want)

    threads = [threading.Thread(target=run) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [True] * 20


def test_a_str_is_not_a_batch():
    with pytest.raises(TypeError):
        ENCODER.encode_batch_flat("one document")


# Documents that spell control pieces of an imported model, among plain
# ones: the flat batch gives what the tokenizer class gives, control pieces
# left out (or, asked for, matched).
SPELLED = ["<|unk|>", "<s> hello </s>", "a<|unk|>b", "\uff1c|unk|>", "<|unk|\uff1e", "x < y", "plain text",
           "", "\ufe64s>", "<|unk|><|unk|>"]


@pytest.mark.parametrize("control_tokens", [False, True])
def test_spelled_control_pieces_follow_the_tokenizer(control_tokens):
    from tools_helpers import MODEL

    vocab = load_vocab(MODEL)
    assert {vocab.tokens[i] for i in vocab.control_ids} >= {"<|unk|>", "<s>", "</s>"}
    tok = vocab.tokenizer(control_tokens)
    enc = FlatEncoder(vocab, control_tokens)
    docs = SPELLED * 7 + CORPUS[:200]
    want = [tok.encode_ids(d) for d in docs]
    assert rows(*enc.encode_batch_flat(docs)) == want
    assert rows(*enc.encode_batch_flat("\n".join(docs).encode("utf-8") + b"\n")) == want
    assert rows(*enc.encode_buffer("<|unk|> and\n<s>".encode("utf-8"), lines=False)) == [
        tok.encode_ids("<|unk|> and\n<s>")]
    unk = vocab.tokens.index("<|unk|>")
    assert (unk in tok.encode_ids("<|unk|>")) == control_tokens


def test_a_spelled_control_piece_that_cannot_be_encoded_fails_there(tmp_path):
    # Without the control piece, "<" has no cover and no byte piece: the
    # tokenizer class fails that document, and so does the flat batch,
    # although the native vocabulary (which must hold "<|unk|>") covers it.
    path = tmp_path / "v.json"
    path.write_text('[["<|unk|>", -1e30, 0], ["a", -1.0, 1], ["\\u2581", -1.0, 2], ["|", -1, 3], '
                    '["unk", -1, 4], [">", -1, 5]]', encoding="utf-8")
    vocab = load_vocab(str(path))
    docs = ["a a"] * 50
    docs[30] = "a <|unk|>"
    with pytest.raises(EncodeError) as e:
        encode_batch_flat(vocab, docs)
    assert e.value.index == 30
    with pytest.raises(ValueError) as want:
        vocab.tokenizer().encode_ids(docs[30])
    assert str(e.value) == str(want.value)
    ids, ends = encode_batch_flat(vocab, docs, control_tokens=True)
    assert rows(ids, ends)[30] == vocab.tokenizer(True).encode_ids(docs[30])


def test_invalid_utf8_after_a_spelled_control_piece():
    from tools_helpers import MODEL

    enc = FlatEncoder(load_vocab(MODEL))
    for data, index in [(b"<|unk|>\nok\n<|unk|>\xff\n", 2), (b"x\xff<|unk|>\n", 0)]:
        with pytest.raises(EncodeError) as e:
            enc.encode_batch_flat(data)
        assert (e.value.index, e.value.kind) == (index, "utf-8")


def test_the_whole_batch_through_the_tokenizer_class():
    # The fallback when the native vocabulary fails a document that the
    # tokenizer class encodes: the same arrays as the native road.
    docs = CORPUS[:300] + SPELLED
    assert rows(*ENCODER._by_tokenizer(len(docs), lambda i: docs[i])) == [
        ENCODER.tokenizer().encode_ids(d) for d in docs]
