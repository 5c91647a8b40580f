"""Vocabularies from the three file kinds the tool reads, as (token, log_p,
id) triples and as the strict JSON that `velmora_create` takes.

Conversion rules for imported models (SentencePiece `.model` and the Unigram
model of a Hugging Face `tokenizer.json`):

- normal pieces keep their text and score;
- the unknown piece is renamed "<|unk|>" (the name `velmora_create` looks
  for); a model without one gets "<|unk|>" appended at the next free id;
- unknown and control pieces (in a tokenizer.json: the unknown piece and
  the special added tokens) get CONTROL_LOG_P, whatever the model stores:
  text never yields them (see "Control pieces" below);
- unused and byte pieces get the lowest normal score minus 10, rounded to
  six decimals: SentencePiece stores 0.0 for them and treats them by type,
  which a score-only decoder would read as "free". The penalty makes a byte
  piece cost what an unknown character costs there. In a tokenizer.json,
  whose model does use these scores, only such pieces scored exactly 0.0
  (as a conversion from SentencePiece leaves them) get the penalty; a score
  of their own is kept;
- user-defined pieces keep their text and score (0.0 in SentencePiece, so
  they win wherever they match, as SentencePiece makes them do);
- every piece keeps its id, so ids stay 0 ... n-1 and match the model's.

Control pieces. A document that spells a control piece ("<|unk|>",
"<|endoftext|>", ...) is text like any other: its ids never include that
piece's id unless the caller asks for it. The control pieces of a
vocabulary are the entries scored CONTROL_LOG_P or lower (what the
conversion gives unknown and control pieces), and, by spelling, in any
vocabulary, those the GGUF export types as unknown or control: "<unk>",
"<s>", "</s>", "<pad>", and every "<|...|>" but the user-defined
"<|user_...|>" and "<|custom_...|>". The score alone does not keep them out
of a segmentation: the decoder adds a byte-fallback edge only where no
token starts, so a control piece whose first character no other token
covers would still be the only way through a word that spells it. The
tokenizer the tool encodes with (Vocabulary.tokenizer) therefore leaves
the control pieces out; such a word then takes the normal pieces and byte
fallback any other word would. With `control_tokens=True` they are matched
instead, each as a user-defined piece (score 0.0), so a word that spells
one gets its id.

CONTROL_LOG_P is finite (the strict JSON and `velmora_create` take finite
scores only) and stays finite as the 32-bit float of GGUF metadata and
SentencePiece models; sums of it with any real segmentation's scores stay
finite as well, and below every segmentation that avoids it.
"""
import hashlib
import json
import math
import os
from json.encoder import encode_basestring

import numpy as np

from . import hf_tokenizer_json as hf
from . import sentencepiece_model as spm
from .errors import ToolError

UNK = "<|unk|>"
# The score of unknown and control pieces: no segmentation that avoids them
# comes near it (a word would need some 10^28 byte pieces).
CONTROL_LOG_P = -1e30
_SPM_KINDS = {spm.NORMAL: hf.NORMAL, spm.UNKNOWN: hf.UNKNOWN, spm.CONTROL: hf.CONTROL,
              spm.USER_DEFINED: hf.USER_DEFINED, spm.UNUSED: "unused", spm.BYTE: hf.BYTE}
_CONTROL = {hf.UNKNOWN, hf.CONTROL}
_PENALISED = {hf.BYTE, "unused"}
# Spellings the GGUF export types as unknown or control (besides "<|...|>").
_CONTROL_SPELLINGS = {"<unk>", UNK, "<s>", "</s>", "<pad>"}
_USER_DEFINED_PREFIXES = ("<|user_", "<|custom_")


def is_control_piece(token, log_p):
    """True for a control piece (see "Control pieces" in the module
    docstring): scored CONTROL_LOG_P or lower, or spelled as one."""
    if log_p <= CONTROL_LOG_P or token in _CONTROL_SPELLINGS:
        return True
    # "<|>" counts, as in the GGUF export: the two pairs share the bar.
    return (len(token) >= 3 and token.startswith("<|") and token.endswith("|>")
            and not token.startswith(_USER_DEFINED_PREFIXES))


class Vocabulary:
    """One vocabulary: `tokens[i]` and `scores[i]` for the ids 0 ... n-1."""

    def __init__(self, tokens, scores, source):
        self.tokens = tokens
        self.scores = scores
        self.source = source
        self._json = None
        self._sha256 = None

    def __len__(self):
        return len(self.tokens)

    def triples(self):
        """(token, log_p, id) triples, what OrvoTokenizer takes."""
        return [(t, s, i) for i, (t, s) in enumerate(zip(self.tokens, self.scores))]

    @property
    def control_ids(self):
        """The ids of the control pieces, in id order."""
        # Every control piece is scored that low or spelled with "<" first:
        # the cheap test passes over the rest.
        return [i for i, (t, s) in enumerate(zip(self.tokens, self.scores))
                if (s <= CONTROL_LOG_P or t[:1] == "<") and is_control_piece(t, s)]

    def tokenizer(self, control_tokens=False):
        """The OrvoTokenizer that encodes documents with this vocabulary.
        Control pieces are left out, so that text never yields them; with
        `control_tokens` they are matched as user-defined pieces (score
        0.0) instead, and a word that spells one gets its id. Every other
        entry keeps its score and id."""
        import velmora_core

        control = set(self.control_ids)
        entries = []
        for i, (t, s) in enumerate(zip(self.tokens, self.scores)):
            if i in control:
                if not control_tokens:
                    continue
                s = 0.0
            entries.append((t, s, i))
        return velmora_core.OrvoTokenizer(entries)

    def strict_json(self):
        """The strict JSON form: one `[token, log_p, id]` entry per line, in id
        order; scores as the shortest decimal that reads back to the same
        64-bit value."""
        if self._json is None:
            # encode_basestring is what json.dumps(..., ensure_ascii=False)
            # uses for a str, without its per-call set-up.
            quote = encode_basestring
            lines = [f"[{quote(t)}, {s!r}, {i}]"
                     for i, (t, s) in enumerate(zip(self.tokens, self.scores))]
            self._json = "[\n" + ",\n".join(lines) + "\n]\n"
        return self._json

    @property
    def sha256(self):
        """SHA-256 of the vocabulary: the byte lengths of the tokens' UTF-8
        forms (little-endian 32-bit), the tokens' UTF-8 forms, and the scores
        (little-endian 64-bit floats), all in id order. The same vocabulary
        read from a model, a tokenizer.json or our JSON hashes alike."""
        if self._sha256 is None:
            encoded = [t.encode("utf-8") for t in self.tokens]
            h = hashlib.sha256()
            h.update(np.fromiter(map(len, encoded), dtype="<u4", count=len(encoded)).tobytes())
            h.update(b"".join(encoded))
            h.update(np.asarray(self.scores, dtype="<f8").tobytes())
            self._sha256 = h.hexdigest()
        return self._sha256

    @property
    def ids_dtype(self):
        """The narrowest unsigned type that holds every id."""
        return np.dtype("<u2") if len(self.tokens) <= 1 << 16 else np.dtype("<u4")

    def write_json(self, path):
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.write(self.strict_json())


def _penalty(lowest):
    # Rounded to six decimals so that the JSON shows a plain number (the
    # exact difference has no meaning beyond "ten below the lowest").
    return round(lowest - 10.0, 6)


def from_pieces(pieces, name, zero_only=False):
    """Applies the conversion rules (module docstring) to (text, score, kind)
    tuples in id order; `zero_only` for a tokenizer.json."""
    learned = [score for _, score, kind in pieces if kind == hf.NORMAL]
    if not learned:
        raise ToolError(f"{name}: the model has no normal pieces to take scores from")
    floor = _penalty(min(learned))
    tokens, scores = [], []
    unknown = None
    for i, (text, score, kind) in enumerate(pieces):
        if kind == hf.UNKNOWN:
            if unknown is not None:
                raise ToolError(f"{name}: two unknown pieces (ids {unknown} and {i})")
            unknown, text = i, UNK
        if kind in _CONTROL:
            score = CONTROL_LOG_P
        elif kind in _PENALISED and (score == 0.0 or not zero_only):
            score = floor
        tokens.append(text)
        scores.append(score)
    if unknown is None:
        tokens.append(UNK)
        scores.append(CONTROL_LOG_P)
    _check_tokens(tokens, name)
    return Vocabulary(tokens, scores, name)


def _check_tokens(tokens, name):
    distinct = set(tokens)
    if len(distinct) == len(tokens) and "" not in distinct:
        return
    # Find the first fault, to name it.
    seen = {}
    for i, t in enumerate(tokens):
        if not t:
            raise ToolError(f"{name}: piece {i} is empty")
        j = seen.setdefault(t, i)
        if j != i:
            raise ToolError(f"{name}: the piece {json.dumps(t, ensure_ascii=False)} "
                            f"appears twice (ids {j} and {i})")


def _well_formed(doc):
    """(tokens, scores) in id order when every entry of `doc` is a
    [str, finite number, id] triple and the ids are 0 ... n-1 each once,
    checked a column at a time; else None (the caller then finds the
    first fault entry by entry)."""
    n = len(doc)
    if not all(type(e) is list and len(e) == 3 for e in doc):
        return None
    texts, log_ps, ids = zip(*doc)
    # JSON gives exactly these types (a bool is neither an int nor a float
    # here, since type() is compared).
    if (not all(type(t) is str for t in texts)
            or not all(type(p) is float or type(p) is int for p in log_ps)
            or not all(type(i) is int for i in ids)):
        return None
    if not all(0 <= i < n for i in ids):
        return None
    order = np.asarray(ids, dtype=np.int64)
    if np.bincount(order, minlength=n).max() != 1:
        return None
    scores = np.asarray(log_ps, dtype=np.float64)
    if not np.isfinite(scores).all():
        return None
    tokens = [None] * n
    values = [0.0] * n
    for t, p, i in zip(texts, scores.tolist(), ids):
        tokens[i], values[i] = t, p
    return tokens, values


def _from_strict_json(data, name):
    try:
        doc = json.loads(data)
    except (ValueError, UnicodeDecodeError) as e:
        raise ToolError(f"{name}: not a JSON document ({e})") from None
    if not isinstance(doc, list) or not doc:
        raise ToolError(f"{name}: expected a non-empty array of [token, log_p, id] entries")
    n = len(doc)
    fast = _well_formed(doc)
    if fast is not None:
        tokens, scores = fast
        if UNK not in tokens:
            raise ToolError(f"{name}: no {UNK} entry")
        _check_tokens(tokens, name)
        return Vocabulary(tokens, scores, name)
    # Something is wrong: walk the entries in order to name the first fault.
    tokens, scores = [None] * n, [0.0] * n
    for k, e in enumerate(doc):
        if (not isinstance(e, list) or len(e) != 3 or not isinstance(e[0], str)
                or isinstance(e[1], bool) or not isinstance(e[1], (int, float))
                or isinstance(e[2], bool) or not isinstance(e[2], int)):
            raise ToolError(f"{name}: entry {k} is not a [token, log_p, id] triple")
        token, log_p, token_id = e
        if not 0 <= token_id < n or tokens[token_id] is not None:
            raise ToolError(f"{name}: entry {k} has the id {token_id}; the ids must be "
                            f"0 ... {n - 1}, each once")
        if not math.isfinite(log_p):
            raise ToolError(f"{name}: entry {k} has the log_p {log_p}")
        tokens[token_id], scores[token_id] = token, float(log_p)
    if UNK not in tokens:
        raise ToolError(f"{name}: no {UNK} entry")
    _check_tokens(tokens, name)
    return Vocabulary(tokens, scores, name)


def load_vocab(path):
    """Reads our strict JSON, a SentencePiece `.model` or a `tokenizer.json`
    (told apart by content) and returns a Vocabulary. Bad files raise
    ToolError naming the file and what is wrong."""
    name = os.fspath(path)
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise ToolError(f"{name}: cannot read the vocabulary ({e.strerror})") from None
    head = data.lstrip(b" \t\r\n")[:1]
    if head == b"[":
        return _from_strict_json(data, name)
    if head == b"{":
        return from_pieces(hf.parse_tokenizer_json(data, name), name, zero_only=True)
    if not data:
        raise ToolError(f"{name}: empty file, not a vocabulary")
    try:
        pieces = spm.parse_sentencepiece_model(data, name)
    except ToolError as e:
        if name.endswith(".json"):
            raise ToolError(f"{name}: not a JSON document") from None
        raise ToolError(f"{e} (expected our JSON vocabulary, a SentencePiece .model "
                        f"or a tokenizer.json)") from None
    return from_pieces([(t, s, _SPM_KINDS[k]) for t, s, k in pieces], name)
