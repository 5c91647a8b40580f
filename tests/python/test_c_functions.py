"""The six C functions, called through ctypes from the module itself and from
libvelmora.so (when it sits beside the module, as in a build tree): both give
the same results, and GGUF buffers read back with the gguf package."""

import ctypes
import json
import math
import os
import pathlib

import pytest

import velmora_core

u8p = ctypes.POINTER(ctypes.c_uint8)
u32p = ctypes.POINTER(ctypes.c_uint32)


def bind(lib):
    lib.velmora_create.argtypes = [ctypes.c_char_p]
    lib.velmora_create.restype = ctypes.c_void_p
    lib.velmora_destroy.argtypes = [ctypes.c_void_p]
    lib.velmora_destroy.restype = None
    lib.velmora_encode.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                   ctypes.POINTER(u32p), ctypes.POINTER(ctypes.c_size_t)]
    lib.velmora_encode.restype = ctypes.c_int32
    lib.velmora_free_tokens.argtypes = [u32p, ctypes.c_size_t]
    lib.velmora_free_tokens.restype = None
    lib.velmora_export_gguf_vocab.argtypes = [ctypes.c_char_p, ctypes.POINTER(u8p),
                                              ctypes.POINTER(ctypes.c_size_t)]
    lib.velmora_export_gguf_vocab.restype = ctypes.c_int32
    lib.velmora_free_buffer.argtypes = [u8p, ctypes.c_size_t]
    lib.velmora_free_buffer.restype = None
    return lib


MODULE = bind(ctypes.CDLL(velmora_core.__file__))
_standalone = pathlib.Path(velmora_core.__file__).with_name("libvelmora.so")
STANDALONE = bind(ctypes.CDLL(str(_standalone))) if _standalone.exists() else None
LIBS = [pytest.param(MODULE, id="module"),
        pytest.param(STANDALONE, id="libvelmora",
                     marks=pytest.mark.skipif(STANDALONE is None, reason="no libvelmora.so here"))]

VOCAB = pathlib.Path(__file__).resolve().parents[2] / "examples" / "data" / "vocab-strict.json"


def export(lib, path):
    buf, n = u8p(), ctypes.c_size_t()
    rc = lib.velmora_export_gguf_vocab(str(path).encode(), ctypes.byref(buf), ctypes.byref(n))
    if rc != 0:
        return rc, None
    data = ctypes.string_at(buf, n.value)
    lib.velmora_free_buffer(buf, n.value)
    return rc, data


def encode(lib, handle, text: bytes):
    ids, n = u32p(), ctypes.c_size_t(99)
    rc = lib.velmora_encode(handle, text, len(text), ctypes.byref(ids), ctypes.byref(n))
    out = [ids[i] for i in range(n.value)]
    lib.velmora_free_tokens(ids, n.value)
    return rc, out


@pytest.mark.parametrize("lib", LIBS)
def test_gguf_buffer_reads_back(lib, tmp_path):
    gguf = pytest.importorskip("gguf")
    vocab = [["<|unk|>", 0.0, 3], ["\u2581the", -2.5, 1], ["<0x0A>", -7.0, 2],
             ["<s>", 0.0, 0], ["<|user_x>", -1.0], ["é", -1e39, 5], ["<|im_end|>", -0.1, 6]]
    src = tmp_path / "vocab.json"
    src.write_text(json.dumps({"model": "unigram", "vocab": vocab}), encoding="utf-8")
    rc, data = export(lib, src)
    assert rc == 0
    tokens = ["<s>", "\u2581the", "<0x0A>", "<|unk|>", "<|user_x>", "é", "<|im_end|>"]
    assert len(data) == 388 + 16 * len(tokens) + sum(len(t.encode()) for t in tokens)

    out = tmp_path / "vocab.gguf"
    out.write_bytes(data)
    reader = gguf.GGUFReader(str(out))
    assert len(reader.tensors) == 0
    f = reader.fields

    def scalar(key):
        return f[key].parts[f[key].data[0]][0]

    def items(key):
        return [f[key].parts[i] for i in f[key].data]

    assert list(f) == ["GGUF.version", "GGUF.tensor_count", "GGUF.kv_count",
                       "tokenizer.ggml.model", "tokenizer.ggml.tokens", "tokenizer.ggml.scores",
                       "tokenizer.ggml.token_type", "tokenizer.ggml.bos_token_id",
                       "tokenizer.ggml.eos_token_id", "tokenizer.ggml.unknown_token_id",
                       "tokenizer.ggml.padding_token_id"]
    assert scalar("GGUF.version") == 3
    assert bytes(items("tokenizer.ggml.model")[0]) == b"llama"
    assert [bytes(t).decode() for t in items("tokenizer.ggml.tokens")] == tokens
    scores = [float(s[0]) for s in items("tokenizer.ggml.scores")]
    assert scores[:5] == [0.0, -2.5, -7.0, 0.0, -1.0]
    assert math.isinf(scores[5]) and scores[5] < 0
    assert scores[6] == pytest.approx(-0.1, rel=1e-7) and scores[6] != -0.1
    assert [int(t[0]) for t in items("tokenizer.ggml.token_type")] == [3, 1, 6, 2, 4, 1, 3]
    assert scalar("tokenizer.ggml.bos_token_id") == 0
    assert scalar("tokenizer.ggml.eos_token_id") == 4294967295
    assert scalar("tokenizer.ggml.unknown_token_id") == 3
    assert scalar("tokenizer.ggml.padding_token_id") == 4294967295


def test_module_and_library_export_alike(tmp_path):
    if STANDALONE is None:
        pytest.skip("no libvelmora.so here")
    cases = {"ok.json": VOCAB.read_bytes(), "refused.json": b"[]", "bad.json": b"[\xff]"}
    for name, content in cases.items():
        (tmp_path / name).write_bytes(content)
    for name in [*cases, "missing.json"]:
        assert export(MODULE, tmp_path / name) == export(STANDALONE, tmp_path / name), name


@pytest.mark.parametrize("lib", LIBS)
def test_status_codes(lib, tmp_path):
    buf, n = u8p(), ctypes.c_size_t(7)
    assert lib.velmora_export_gguf_vocab(None, ctypes.byref(buf), ctypes.byref(n)) == -1
    assert lib.velmora_export_gguf_vocab(b"/tmp/\xff", ctypes.byref(buf), ctypes.byref(n)) == -2
    assert lib.velmora_export_gguf_vocab(str(tmp_path).encode(), ctypes.byref(buf),
                                         ctypes.byref(n)) == -3
    assert n.value == 7 and not buf
    assert lib.velmora_create(None) is None
    assert lib.velmora_create(b'[["a", 0, 0]]') is None
    lib.velmora_destroy(None)
    lib.velmora_free_tokens(None, 0)
    lib.velmora_free_buffer(None, 0)


SMALL_VOCAB = json.dumps([["<|unk|>", 0, 0], ["\u2581", -2, 1], ["a", -3, 2], ["b", -3, 3],
                          ["ab", -4, 4], ["x\u0301", -1, 5]]).encode()


@pytest.mark.parametrize("lib", LIBS)
@pytest.mark.parametrize("text, rc, ids", [
    (b"ab ab", 0, [4, 1, 4]),
    (b"", 0, []),
    ("\u20ac".encode(), 0, [0, 0, 0]),         # unknown: one unknown id per byte
    ("x\u0301".encode(), 0, [0, 0, 0]),  # two words: x, then the mark
    (b"a\xff", -6, []),
])
def test_encode(lib, text, rc, ids):
    handle = lib.velmora_create(SMALL_VOCAB)
    assert handle
    try:
        assert encode(lib, handle, text) == (rc, ids)
        assert encode(lib, None, text) == (-1, [])
    finally:
        lib.velmora_destroy(handle)


def test_module_and_library_encode_alike():
    if STANDALONE is None:
        pytest.skip("no libvelmora.so here")
    vocab = VOCAB.read_bytes()
    sample = VOCAB.with_name("sample.txt").read_text(encoding="utf-8").splitlines()
    texts = [line.encode() for line in sample] + [
        b"", "x\u0301 \ue000\ue001 <|im_start|> \U0001F44D\U0001F3FD".encode(), b"\xc3"]
    handles = {lib: lib.velmora_create(vocab) for lib in (MODULE, STANDALONE)}
    try:
        assert all(handles.values())
        for text in texts:
            assert encode(MODULE, handles[MODULE], text) == \
                encode(STANDALONE, handles[STANDALONE], text), text
    finally:
        for lib, handle in handles.items():
            lib.velmora_destroy(handle)
