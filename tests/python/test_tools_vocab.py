"""Vocabulary import: SentencePiece .model and tokenizer.json readers, the
conversion rules, our strict JSON, GGUF export, control pieces, and the
errors for bad files."""
import ctypes
import json
import math
import os
import struct

import pytest

import velmora_core
from tools_helpers import (BIG_VOCAB, MODEL, REPO, SAMPLE, TOKENIZER_JSON, read_gguf, spm_model,
                           tokenizer_json_with_specials)
from velmora_core_tools import ToolError, decode_ids, gguf_bytes, load_vocab
from velmora_core_tools.vocab import CONTROL_LOG_P

NORMAL, UNKNOWN, CONTROL, USER_DEFINED, UNUSED, BYTE = 1, 2, 3, 4, 5, 6


def trainer_listing():
    """The trainer's own piece TAB score listing of the fixture model."""
    with open(MODEL[:-len(".model")] + ".vocab", encoding="utf-8") as f:
        return [(p, float(s)) for p, s in (line.rstrip("\n").split("\t") for line in f)]


def test_model_reader_matches_the_trainers_listing():
    vocab = load_vocab(MODEL)
    listing = trainer_listing()
    assert len(vocab) == len(listing) == 600
    learned = [s for (p, s), i in zip(listing, range(600)) if i >= 259]
    floor = round(min(vocab.scores[259:]) - 10.0, 6)
    assert min(learned) == pytest.approx(min(vocab.scores[259:]), abs=1e-5)
    for i, ((piece, score), token, log_p) in enumerate(zip(listing, vocab.tokens, vocab.scores)):
        if i == 0:
            assert (piece, token, log_p) == ("<unk>", "<|unk|>", CONTROL_LOG_P)
        elif i < 3:  # <s>, </s>
            assert (token, log_p) == (piece, CONTROL_LOG_P)
        elif i < 259:  # the byte pieces
            assert (token, log_p) == (piece, floor)
        else:
            assert token == piece
            assert log_p == pytest.approx(score, abs=1e-5)


def test_model_and_tokenizer_json_give_the_same_vocabulary(tmp_path):
    a, b = load_vocab(MODEL), load_vocab(tokenizer_json_with_specials(tmp_path / "t.json"))
    assert a.triples() == b.triples()
    assert a.sha256 == b.sha256
    # The fixture as it is declares no special tokens: its <s> and </s> are
    # normal pieces and keep their own scores.
    plain = load_vocab(TOKENIZER_JSON)
    differ = [(x, y) for x, y in zip(a.triples(), plain.triples()) if x != y]
    assert differ == [(("<s>", CONTROL_LOG_P, 1), ("<s>", a.scores[3], 1)),
                      (("</s>", CONTROL_LOG_P, 2), ("</s>", a.scores[3], 2))]


def test_strict_json_round_trip_and_loading(tmp_path):
    vocab = load_vocab(MODEL)
    out = tmp_path / "v.json"
    vocab.write_json(out)
    text = out.read_text(encoding="utf-8")
    assert text.startswith('[\n["<|unk|>", ') and text.endswith("]\n")
    assert [tuple(e) for e in json.loads(text)] == vocab.triples()
    again = load_vocab(out)
    assert again.triples() == vocab.triples() and again.strict_json() == text

    # Loads in the tokenizer class and in the C face, which agree.
    lib = ctypes.CDLL(velmora_core.__file__)
    lib.velmora_create.argtypes = [ctypes.c_char_p]
    lib.velmora_create.restype = ctypes.c_void_p
    lib.velmora_destroy.argtypes = [ctypes.c_void_p]
    lib.velmora_encode.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                   ctypes.POINTER(ctypes.POINTER(ctypes.c_uint32)),
                                   ctypes.POINTER(ctypes.c_size_t)]
    lib.velmora_free_tokens.argtypes = [ctypes.POINTER(ctypes.c_uint32), ctypes.c_size_t]
    handle = lib.velmora_create(text.encode("utf-8"))
    assert handle
    try:
        sentence = "The module contains classes, 600 DPI und Farbe."
        ids_p, n = ctypes.POINTER(ctypes.c_uint32)(), ctypes.c_size_t()
        raw = sentence.encode("utf-8")
        assert lib.velmora_encode(handle, raw, len(raw), ctypes.byref(ids_p), ctypes.byref(n)) == 0
        c_ids = [ids_p[i] for i in range(n.value)]
        lib.velmora_free_tokens(ids_p, n)
    finally:
        lib.velmora_destroy(handle)
    assert c_ids == vocab.tokenizer().encode_ids(sentence)


def test_gguf_export_types_and_special_ids(tmp_path):
    vocab = load_vocab(MODEL)
    path = tmp_path / "v.json"
    vocab.write_json(path)
    buf = gguf_bytes(path)
    assert len(buf) == 388 + 16 * len(vocab) + sum(len(t.encode("utf-8")) for t in vocab.tokens)
    kv = read_gguf(buf)
    assert kv["tokenizer.ggml.tokens"] == vocab.tokens
    # Scores as 32-bit floats; the control pieces' score stays finite there.
    f32 = [struct.unpack("<f", struct.pack("<f", s))[0] for s in vocab.scores]
    assert kv["tokenizer.ggml.scores"] == f32
    assert f32[:3] == [struct.unpack("<f", struct.pack("<f", CONTROL_LOG_P))[0]] * 3
    assert all(math.isfinite(s) for s in f32)
    types = kv["tokenizer.ggml.token_type"]
    assert types[:4] == [2, 3, 3, 6] and set(types[3:259]) == {6} and set(types[259:]) == {1}
    assert (kv["tokenizer.ggml.unknown_token_id"], kv["tokenizer.ggml.bos_token_id"],
            kv["tokenizer.ggml.eos_token_id"], kv["tokenizer.ggml.padding_token_id"]) == (0, 1, 2, 2**32 - 1)
    with pytest.raises(ToolError, match="missing.gguf.json: GGUF export failed: the file is missing"):
        gguf_bytes(tmp_path / "missing.gguf.json")


def test_piece_types_of_a_hand_made_model(tmp_path):
    pieces = [("<s>", 0.0, CONTROL), ("a", -1.5, NORMAL), ("<0x41>", 0.0, BYTE),
              ("<|user_x|>", 0.0, USER_DEFINED), ("old", -0.5, UNUSED), ("b", -3.25, NORMAL)]
    path = tmp_path / "m.model"
    path.write_bytes(spm_model(pieces))
    vocab = load_vocab(path)
    # No unknown piece: "<|unk|>" is appended at the next id.
    assert vocab.triples() == [("<s>", CONTROL_LOG_P, 0), ("a", -1.5, 1), ("<0x41>", -13.25, 2),
                               ("<|user_x|>", 0.0, 3), ("old", -13.25, 4), ("b", -3.25, 5),
                               ("<|unk|>", CONTROL_LOG_P, 6)]


def test_tokenizer_json_rules(tmp_path):
    doc = {"added_tokens": [{"id": 1, "content": "<s>", "special": True},
                            {"id": 5, "content": "<extra>", "special": True},
                            {"id": 6, "content": "hello", "special": False}],
           "model": {"type": "Unigram", "unk_id": 0, "byte_fallback": True,
                     "vocab": [["<unk>", -0.5], ["<s>", 0.0], ["<0x0A>", -7.0], ["<0x0B>", 0.0],
                               ["x", -2.0]]}}
    path = tmp_path / "tokenizer.json"
    path.write_text(json.dumps(doc), encoding="utf-8")
    # The unknown piece and special tokens get the control score, whatever
    # they stored; a byte piece scored 0.0 gets the penalty, one with a
    # score of its own keeps it.
    assert load_vocab(path).triples() == [("<|unk|>", CONTROL_LOG_P, 0), ("<s>", CONTROL_LOG_P, 1),
                                          ("<0x0A>", -7.0, 2), ("<0x0B>", -12.0, 3), ("x", -2.0, 4),
                                          ("<extra>", CONTROL_LOG_P, 5), ("hello", 0.0, 6)]


def test_control_pieces_by_score_and_spelling(tmp_path):
    # (token, log_p, is a control piece)
    table = [("<|unk|>", -5.0, True),          # the unknown entry, whatever its score
             ("<|endoftext|>", -3.0, True), ("<|>", -3.0, True),
             ("<|user_x|>", 0.0, False), ("<|custom_y|>", 0.0, False),  # user-defined
             ("<s>", -3.0, True), ("</s>", -3.0, True), ("<pad>", -3.0, True), ("<unk>", -3.0, True),
             ("<0x3C>", -9.0, False), ("<|a", -1.0, False), ("a|>", -1.0, False),
             ("eos", CONTROL_LOG_P, True), ("eot", -1e29, False), ("a", -1.0, False)]
    path = tmp_path / "v.json"
    path.write_text(json.dumps([[t, s, i] for i, (t, s, _) in enumerate(table)]), encoding="utf-8")
    assert load_vocab(path).control_ids == [i for i, (_, _, c) in enumerate(table) if c]


def vocab_with_specials(tmp_path):
    """The fixture tokenizer.json with its special tokens declared, a special
    <|endoftext|> (id 600) and a user-defined <|user_tag|> (id 601)."""
    path = tokenizer_json_with_specials(tmp_path / "specials.json")
    doc = json.load(open(path, encoding="utf-8"))
    doc["added_tokens"] += [{"id": 600, "content": "<|endoftext|>", "special": True},
                            {"id": 601, "content": "<|user_tag|>", "special": False}]
    with open(path, "w", encoding="utf-8") as f:
        json.dump(doc, f)
    return load_vocab(path)


VOCABS = {"model": lambda tmp: load_vocab(MODEL), "stored-json": lambda tmp: load_vocab(BIG_VOCAB),
          "tokenizer.json": vocab_with_specials}
SPELLED = ["<|unk|>", "a <|unk|> b", "x<|endoftext|>y <s> </s> <unk>", "<|unk|>\u0301 <|eos|>",
           "<|user_tag|> <|unk|><|unk|>"]


@pytest.mark.parametrize("name", sorted(VOCABS))
def test_text_never_yields_a_control_piece(tmp_path, name):
    vocab = VOCABS[name](tmp_path)
    control = set(vocab.control_ids)
    assert vocab.tokens.index("<|unk|>") in control
    tokenizer = vocab.tokenizer()
    for text in SPELLED:
        ids = tokenizer.encode_ids(text)
        assert not control & set(ids), (text, ids)
        # The spelling is encoded as text, so it decodes back.
        assert decode_ids(vocab, ids) == velmora_core.orvo_normalize(text).replace("\u2581", " ")
    if name == "tokenizer.json":
        # A user-defined piece spelled <|user_...|> is no control piece.
        assert 601 not in control and tokenizer.encode_ids("<|user_tag|>") == [601]

    # Asked for, a spelled control piece gives its id.
    allowed = vocab.tokenizer(control_tokens=True)
    unk = vocab.tokens.index("<|unk|>")
    assert allowed.encode_ids("<|unk|>") == [unk]
    assert unk in allowed.encode_ids("a <|unk|> b")
    if name == "tokenizer.json":
        assert allowed.encode_ids("<|endoftext|>")[0] == 600


def test_a_control_piece_with_no_other_cover_still_loses():
    # In the fixture model no normal piece starts with "<", and the decoder
    # adds a byte-fallback edge only where no token starts: over the plain
    # triples even the control score leaves <|unk|> the only way through
    # the word. The tool's tokenizer takes the byte pieces instead.
    vocab = load_vocab(MODEL)
    assert not [t for t in vocab.tokens if t.startswith("<") and t not in ("<|unk|>", "<s>", "</s>")
                and not t.startswith("<0x")]
    assert velmora_core.OrvoTokenizer(vocab.triples()).encode_ids("<|unk|>") == [0]
    assert vocab.tokenizer().encode("<|unk|>") == ["<0x3C>", "<0x7C>", "u", "n", "k", "<0x7C>", "<0x3E>"]


@pytest.mark.parametrize("name", sorted(VOCABS))
def test_documents_that_spell_no_control_piece_keep_their_ids(tmp_path, name):
    # The tool's tokenizer against the plain triples as the conversion gave
    # them before control pieces were set apart (at the byte pieces' score).
    vocab = VOCABS[name](tmp_path)
    floor = vocab.scores[vocab.tokens.index("<0x00>")]
    before = velmora_core.OrvoTokenizer([(t, floor if s == CONTROL_LOG_P else s, i)
                                         for t, s, i in vocab.triples()])
    lines = []
    for path in (os.path.join(REPO, "tests", "data", "corpus.txt"), SAMPLE):
        with open(path, encoding="utf-8") as f:
            lines += f.read().splitlines()
    assert len(lines) > 2300 and not any("<|" in s for s in lines)
    assert vocab.tokenizer().encode_ids_batch(lines) == before.encode_ids_batch(lines)


def write(tmp_path, name, data):
    path = tmp_path / name
    path.write_bytes(data if isinstance(data, bytes) else data.encode("utf-8"))
    return str(path)


MODEL_BYTES = open(MODEL, "rb").read()
BAD_FILES = [
    ("cut-in-piece.model", MODEL_BYTES[:1000], "not a valid SentencePiece model (truncated)"),
    ("cut-at-settings.model", spm_model([("a", -1.0, NORMAL)], settings=False),
     "truncated SentencePiece model (the trainer and normalizer settings after the 1 pieces are missing)"),
    ("cut-at-end.model", MODEL_BYTES[:-1], "not a valid SentencePiece model (truncated)"),
    ("empty.model", b"", "empty file, not a vocabulary"),
    ("text.model", "just some text\n", "not a valid SentencePiece model"),
    ("zeros.model", b"\x00" * 16, "not a valid SentencePiece model (field number 0 at byte 0)"),
    ("bpe.model", spm_model([("a", -1.0, NORMAL)], model_type=2), "a SentencePiece BPE model, not a Unigram model"),
    ("bad-type.model", spm_model([("a", -1.0, 9)]), "piece 0 has the unknown type 9"),
    ("no-normal.model", spm_model([("<unk>", 0.0, UNKNOWN)]), "the model has no normal pieces"),
    ("dup.model", spm_model([("a", -1.0, NORMAL), ("a", -2.0, NORMAL)]), 'the piece "a" appears twice (ids 0 and 1)'),
    ("bpe.json", json.dumps({"model": {"type": "BPE", "vocab": {}}}), 'the model is of type "BPE", not "Unigram"'),
    ("other.json", json.dumps({"version": "1.0"}), 'not a tokenizer.json file (no "model" object)'),
    ("lenient.json", json.dumps({"vocab": [["a", -1.0]]}), "the lenient {\"vocab\": ...} form"),
    ("broken.json", '{"model": ', "not a JSON document"),
    ("unk-range.json", json.dumps({"model": {"type": "Unigram", "unk_id": 5, "vocab": [["a", -1.0]]}}),
     '"unk_id" 5 is not an id of the vocabulary'),
    ("bad-entry.json", json.dumps({"model": {"type": "Unigram", "vocab": [["a"]]}}),
     "vocabulary entry 0 is not a [piece, score] pair"),
    ("gap.json", json.dumps([["<|unk|>", -1, 0], ["a", -1, 2]]), "entry 1 has the id 2; the ids must be 0 ... 1, each once"),
    ("no-unk.json", json.dumps([["a", -1, 0]]), "no <|unk|> entry"),
    ("pair.json", json.dumps([["a", -1]]), "entry 0 is not a [token, log_p, id] triple"),
    ("empty.json", "[]", "expected a non-empty array"),
    # Strict JSON that passes the column checks but one: the entry-by-entry
    # walk names the first faulty entry.
    ("long-entry.json", json.dumps([["<|unk|>", -1, 0], ["a", -1, 1, 5]]),
     "entry 1 is not a [token, log_p, id] triple"),
    ("bool-id.json", json.dumps([["<|unk|>", -1, 0], ["a", -1, True]]),
     "entry 1 is not a [token, log_p, id] triple"),
    ("bool-score.json", json.dumps([["<|unk|>", False, 0], ["a", -1, 1]]),
     "entry 0 is not a [token, log_p, id] triple"),
    ("same-id.json", json.dumps([["<|unk|>", -1, 0], ["a", -1, 0]]),
     "entry 1 has the id 0; the ids must be 0 ... 1, each once"),
    ("infinite.json", '[["<|unk|>", -1, 0], ["a", -Infinity, 1]]', "entry 1 has the log_p -inf"),
    ("same-token.json", json.dumps([["<|unk|>", -1, 0], ["a", -1, 1], ["a", -2, 2]]),
     'the piece "a" appears twice (ids 1 and 2)'),
    ("empty-token.json", json.dumps([["<|unk|>", -1, 0], ["", -1, 1]]), "piece 1 is empty"),
]


@pytest.mark.parametrize("name,data,message", BAD_FILES, ids=[b[0] for b in BAD_FILES])
def test_bad_files_name_the_file_and_the_fault(tmp_path, name, data, message):
    path = write(tmp_path, name, data)
    with pytest.raises(ToolError) as e:
        load_vocab(path)
    assert str(e.value).startswith(path + ": ")
    assert message in str(e.value)


def test_missing_file(tmp_path):
    with pytest.raises(ToolError, match="nope.model: cannot read the vocabulary"):
        load_vocab(tmp_path / "nope.model")


def test_every_truncation_of_the_model_is_refused():
    # Cut points across the pieces and the settings; each must fail, never
    # read as a smaller vocabulary.
    from velmora_core_tools.sentencepiece_model import parse_sentencepiece_model

    for cut in list(range(0, 200, 7)) + list(range(200, len(MODEL_BYTES), 97)):
        with pytest.raises(ToolError):
            parse_sentencepiece_model(MODEL_BYTES[:cut], "m")
