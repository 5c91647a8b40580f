"""Shared helpers of the tool tests: fixture paths, a protobuf writer for
hand-made SentencePiece models, and a small GGUF reader."""
import json
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data")
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
MODEL = os.path.join(DATA, "unigram-sample.model")
TOKENIZER_JSON = os.path.join(DATA, "unigram-sample.tokenizer.json")
SAMPLE = os.path.join(REPO, "examples", "data", "sample.txt")
BIG_VOCAB = os.path.join(REPO, "examples", "data", "vocab-strict.json")


def tokenizer_json_with_specials(path):
    """Writes the fixture tokenizer.json with <unk>, <s> and </s> declared
    special added tokens (ids 0-2), as a conversion of a SentencePiece model
    declares them, and returns the path. The fixture itself declares none,
    so its <s> and </s> are normal pieces there."""
    with open(TOKENIZER_JSON, encoding="utf-8") as f:
        doc = json.load(f)
    doc["added_tokens"] = [{"id": i, "content": t, "single_word": False, "lstrip": False,
                            "rstrip": False, "normalized": False, "special": True}
                           for i, t in enumerate(["<unk>", "<s>", "</s>"])]
    with open(path, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False)
    return str(path)


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def field_len(field, payload):
    return varint(field << 3 | 2) + varint(len(payload)) + payload


def spm_model(pieces, model_type=1, settings=True):
    """A serialized model from (text, score, type) tuples."""
    out = b""
    for text, score, kind in pieces:
        p = field_len(1, text.encode("utf-8")) + varint(2 << 3 | 5) + struct.pack("<f", score)
        p += varint(3 << 3) + varint(kind)
        out += field_len(1, p)
    if settings:
        out += field_len(2, varint(3 << 3) + varint(model_type))
        out += field_len(3, field_len(1, b"identity"))
    return out


def read_gguf(buf):
    """The key-value pairs of a GGUF metadata buffer without tensors."""
    pos = 0

    def take(fmt):
        nonlocal pos
        v = struct.unpack_from("<" + fmt, buf, pos)
        pos += struct.calcsize(fmt)
        return v[0]

    def string():
        nonlocal pos
        n = take("Q")
        s = bytes(buf[pos:pos + n]).decode("utf-8")
        pos += n
        return s

    scalar = {4: "I", 5: "i", 6: "f"}

    def value(kind):
        if kind == 8:
            return string()
        if kind == 9:
            elem, count = take("I"), take("Q")
            return [value(elem) for _ in range(count)]
        return take(scalar[kind])

    assert buf[:4] == b"GGUF" and struct.unpack_from("<I", buf, 4)[0] == 3
    pos = 8
    assert take("Q") == 0
    out = {}
    for _ in range(take("Q")):
        key = string()
        out[key] = value(take("I"))
    assert pos == len(buf)
    return out
