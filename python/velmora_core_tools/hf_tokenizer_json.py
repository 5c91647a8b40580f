"""Reads the Unigram model of a Hugging Face `tokenizer.json` file."""
import json
import math

from .errors import ToolError

# Entry kinds, the same words the vocabulary conversion uses for
# SentencePiece piece types.
NORMAL, UNKNOWN, CONTROL, USER_DEFINED, BYTE = "normal", "unknown", "control", "user-defined", "byte"


def is_byte_piece(text):
    """True for the six-character byte pieces <0x00> ... <0xFF>."""
    return (len(text) == 6 and text.startswith("<0x") and text.endswith(">")
            and all(c in "0123456789ABCDEFabcdef" for c in text[3:5]))


def parse_tokenizer_json(data, name="<tokenizer.json>"):
    """Returns (text, score, kind) tuples in id order for the Unigram model
    of a tokenizer.json document given as bytes or str. Added tokens whose
    ids follow the model's vocabulary without a gap are appended (special
    ones as control entries, the others as user-defined ones)."""
    try:
        doc = json.loads(data)
    except (ValueError, UnicodeDecodeError) as e:
        raise ToolError(f"{name}: not a JSON document ({e})") from None
    model = doc.get("model") if isinstance(doc, dict) else None
    if not isinstance(model, dict):
        if isinstance(doc, dict) and "vocab" in doc:
            raise ToolError(f"{name}: the lenient {{\"vocab\": ...}} form, which only the GGUF "
                            f"export reads; give the strict [token, log_p, id] array")
        raise ToolError(f"{name}: not a tokenizer.json file (no \"model\" object)")
    kind = model.get("type")
    if kind != "Unigram":
        raise ToolError(f"{name}: the model is of type {json.dumps(kind)}, not \"Unigram\"")
    vocab = model.get("vocab")
    if not isinstance(vocab, list) or not vocab:
        raise ToolError(f"{name}: the Unigram model has no \"vocab\" list")
    unk_id = model.get("unk_id")
    if unk_id is not None and (not isinstance(unk_id, int) or not 0 <= unk_id < len(vocab)):
        raise ToolError(f"{name}: \"unk_id\" {unk_id!r} is not an id of the vocabulary")
    byte_fallback = bool(model.get("byte_fallback", False))
    special = set()
    extra = {}
    for added in doc.get("added_tokens") or []:
        if not isinstance(added, dict) or not isinstance(added.get("id"), int) \
                or not isinstance(added.get("content"), str):
            raise ToolError(f"{name}: an entry of \"added_tokens\" lacks its id or content")
        if added["id"] < len(vocab):
            if added.get("special") and added["content"] == vocab[added["id"]][0]:
                special.add(added["id"])
        else:
            extra[added["id"]] = added

    pieces = []
    for i, entry in enumerate(vocab):
        if (not isinstance(entry, list) or len(entry) != 2 or not isinstance(entry[0], str)
                or isinstance(entry[1], bool) or not isinstance(entry[1], (int, float))):
            raise ToolError(f"{name}: vocabulary entry {i} is not a [piece, score] pair")
        text, score = entry[0], float(entry[1])
        if not math.isfinite(score):
            raise ToolError(f"{name}: vocabulary entry {i} has the score {score}")
        if i == unk_id:
            kind = UNKNOWN
        elif i in special:
            kind = CONTROL
        elif byte_fallback and is_byte_piece(text):
            kind = BYTE
        else:
            kind = NORMAL
        pieces.append((text, score, kind))
    for token_id in sorted(extra):
        if token_id != len(pieces):
            raise ToolError(f"{name}: added token {json.dumps(extra[token_id]['content'], ensure_ascii=False)} "
                            f"has id {token_id}, but the next free id is {len(pieces)}")
        added = extra[token_id]
        pieces.append((added["content"], 0.0, CONTROL if added.get("special") else USER_DEFINED))
    return pieces
