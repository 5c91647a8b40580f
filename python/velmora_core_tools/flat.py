"""Many documents in one native call, flat: the C face's
`velmora_encode_batch`, reached through ctypes on the module file, gives
one id array and one array of document ends (the shard layout) without a
Python object per id or per document.

    enc = FlatEncoder(load_vocab("vocab.json"))
    ids, ends = enc.encode_batch_flat(["first document", "second"])
    ids, ends = enc.encode_batch_flat(b"first document\\nsecond\\n")  # lines
    # document i: ids[ends[i - 1] if i else 0 : ends[i]]

The ids are exactly those of `OrvoTokenizer(vocab.triples()).encode_ids`
for each document. The call runs on the library's worker pool with the
interpreter lock released (VELMORA_NUM_THREADS sets the pool's size).
"""
import ctypes
import unicodedata
import weakref

import numpy as np

from .errors import ToolError
from .vocab import UNK, Vocabulary

_OK = 0
_ERR_TEXT_NOT_UTF8 = -6
_ERR_MISSING_ID = -8
_TOKENIZER_ROAD = 1
_LINES = 2

_lib = None


def _library():
    """The module file's C functions (the module is loaded already, so this
    opens the same copy)."""
    global _lib
    if _lib is None:
        import velmora_core

        lib = ctypes.CDLL(velmora_core.__file__)
        lib.velmora_create.argtypes = [ctypes.c_char_p]
        lib.velmora_create.restype = ctypes.c_void_p
        lib.velmora_destroy.argtypes = [ctypes.c_void_p]
        lib.velmora_destroy.restype = None
        lib.velmora_encode_batch.argtypes = [
            ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t),
            ctypes.c_size_t, ctypes.c_uint32, ctypes.POINTER(ctypes.POINTER(ctypes.c_uint32)),
            ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.POINTER(ctypes.c_uint64)),
            ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_size_t)]
        lib.velmora_encode_batch.restype = ctypes.c_int32
        lib.velmora_free_tokens.argtypes = [ctypes.POINTER(ctypes.c_uint32), ctypes.c_size_t]
        lib.velmora_free_tokens.restype = None
        lib.velmora_free_buffer.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
        lib.velmora_free_buffer.restype = None
        _lib = lib
    return _lib


class EncodeError(ValueError):
    """A document the batch could not encode: `index` is the first failing
    document in input order, `kind` "utf-8" or "missing id"."""

    def __init__(self, message, index, kind):
        super().__init__(message)
        self.index = index
        self.kind = kind


class FlatEncoder:
    """A native tokenizer for flat batches, built from a Vocabulary: the ids
    of `vocab.tokenizer(control_tokens)`, control pieces included (see
    Vocabulary.tokenizer).

    The native reader needs every id, so control pieces cannot be left out
    of its vocabulary: they are renamed instead, to texts that hold a space
    (which the road's normalizer turns into U+2581, so no word ever holds
    one), except "<|unk|>", which the reader requires by name. A document
    that might spell "<|unk|>" (it holds "<" or a character whose NFKC form
    holds one) is encoded again by the tokenizer class, whose result
    replaces the native one. With `control_tokens` the native vocabulary
    is that of the tokenizer, control pieces at score 0.0."""

    def __init__(self, vocab, control_tokens=False):
        self._vocab = vocab
        self._control_tokens = bool(control_tokens)
        self._lib = _library()
        tokens, scores = list(vocab.tokens), list(vocab.scores)
        taken = set(tokens)
        for i in vocab.control_ids:
            if control_tokens:
                scores[i] = 0.0
            elif tokens[i] != UNK:
                renamed = " " + tokens[i]
                while renamed in taken:
                    renamed = " " + renamed
                taken.add(renamed)
                tokens[i] = renamed
        self._recheck = not control_tokens
        native = Vocabulary(tokens, scores, vocab.source).strict_json()
        handle = self._lib.velmora_create(native.encode("utf-8"))
        if not handle:
            raise ToolError(f"{vocab.source}: the native library refused the vocabulary")
        self._handle = handle
        self._tokenizer = None  # the tokenizer class, built when first needed

    def tokenizer(self):
        if self._tokenizer is None:
            self._tokenizer = self._vocab.tokenizer(self._control_tokens)
        return self._tokenizer

    def __del__(self):
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            self._lib.velmora_destroy(handle)

    def encode_batch_flat(self, docs):
        """(ids, ends): uint32 ids of all documents one after the other, and
        the uint64 end of each document's ids. `docs` is a list (or other
        iterable) of str, one document each, or a bytes-like buffer of UTF-8
        whose lines are the documents (between line feeds, without a
        carriage return before one; a last line without a line feed counts
        when it is not empty). A failing document raises EncodeError."""
        if isinstance(docs, (bytes, bytearray, memoryview)):
            return self.encode_buffer(bytes(docs) if not isinstance(docs, bytes) else docs)
        if isinstance(docs, str):
            raise TypeError("give a list of documents or a bytes buffer of lines, not a str")
        docs = docs if isinstance(docs, list) else list(docs)
        joined = "\n".join(docs)
        near = []  # the documents holding "<" or a compatibility form of it
        hits = _find_all(joined, _LT_FORMS) if self._recheck else []
        if hits:
            lengths = np.fromiter(map(len, docs), dtype=np.int64, count=len(docs))
            ends = np.cumsum(lengths + 1)  # each document with its line feed
            near = sorted(set(np.searchsorted(ends, hits, side="right").tolist()))
        if "\r" not in joined and joined.count("\n") == len(docs) - 1:
            # One buffer of lines: no object per document on the way in.
            data = (joined + "\n").encode("utf-8", "surrogatepass") if docs else b""
            buffers, flags = [data], _LINES
        else:
            buffers, flags = [d.encode("utf-8", "surrogatepass") for d in docs], 0
        del joined
        suspects = [i for i in near if _may_spell_unk(docs[i])]
        return self._run(buffers, flags, lambda i: docs[i], lambda: len(docs), suspects)

    def encode_buffer(self, data, lines=True):
        """The same for a bytes object, read as lines or (lines=False) as
        one document."""
        starts = []  # where each line starts, found only when needed

        def line_starts():
            if not starts:
                starts.append(_line_starts(data) if lines else np.zeros(1, dtype=np.int64))
            return starts[0]

        def doc_text(i):
            at = line_starts()
            end = int(at[i + 1]) - 1 if i + 1 < len(at) else len(data)
            line = data[int(at[i]):end]
            if lines and line.endswith(b"\r"):
                line = line[:-1]
            return line.decode("utf-8", "surrogateescape")

        def count():
            return len(line_starts()) - (1 if lines and (not data or data.endswith(b"\n")) else 0)

        suspects = []
        hits = _find_all(data, _LT_FORMS_UTF8) if self._recheck else []
        if hits:
            near = sorted(set((np.searchsorted(line_starts(), hits, side="right") - 1).tolist()))
            suspects = [i for i in near if _may_spell_unk(doc_text(i))]
        return self._run([data], _LINES if lines else 0, doc_text, count, suspects)

    def _run(self, buffers, flags, doc_text, count, suspects):
        """The native batch, then the suspect documents (in input order)
        encoded again by the tokenizer class; the first failing document
        in input order fails the call. `doc_text(i)` is document i's text,
        `count()` the number of documents."""
        try:
            ids, ends = self._call(buffers, flags)
            failed = None
        except EncodeError as e:
            failed = e
        redone = {}
        for i in suspects:
            # Documents before the first failing one are valid UTF-8.
            if failed is not None and (i > failed.index or (i == failed.index and failed.kind == "utf-8")):
                break
            try:
                redone[i] = self.tokenizer().encode_ids(doc_text(i))
            except ValueError as e:
                raise EncodeError(str(e), i, "missing id") from None
        if failed is None:
            return _splice(ids, ends, redone) if redone else (ids, ends)
        if failed.kind != "missing id":
            raise failed
        if failed.index not in redone:
            raise self._missing_id(failed.index, doc_text)
        # The native vocabulary failed a document that the tokenizer class
        # encodes (a renamed control piece changed its segmentation): the
        # documents after it were never encoded, so all go through the
        # tokenizer class.
        return self._by_tokenizer(count(), doc_text)

    def _by_tokenizer(self, count, doc_text):
        tok = self.tokenizer()
        rows = []
        for i in range(count):
            try:
                rows.append(tok.encode_ids(doc_text(i)))
            except ValueError as e:
                raise EncodeError(str(e), i, "missing id") from None
        lengths = np.fromiter(map(len, rows), dtype=np.uint64, count=len(rows))
        ids = np.fromiter((x for r in rows for x in r), dtype=np.uint32, count=int(lengths.sum()))
        return ids, np.cumsum(lengths, dtype=np.uint64)

    def _call(self, buffers, flags):
        lib = self._lib
        n = len(buffers)
        # The pointers into the bytes objects themselves (kept alive by
        # `buffers` for the whole call): no copy.
        ptrs = (ctypes.c_void_p * n)(*[ctypes.cast(ctypes.c_char_p(b), ctypes.c_void_p).value
                                       for b in buffers])
        lens = (ctypes.c_size_t * n)(*map(len, buffers))
        ids_p = ctypes.POINTER(ctypes.c_uint32)()
        ends_p = ctypes.POINTER(ctypes.c_uint64)()
        count, ndocs, failed = ctypes.c_size_t(), ctypes.c_size_t(), ctypes.c_size_t()
        st = lib.velmora_encode_batch(self._handle, ptrs, lens, n, flags | _TOKENIZER_ROAD,
                                      ctypes.byref(ids_p), ctypes.byref(count), ctypes.byref(ends_p),
                                      ctypes.byref(ndocs), ctypes.byref(failed))
        if st == _ERR_TEXT_NOT_UTF8:
            raise EncodeError(f"document {failed.value} is not valid UTF-8", failed.value, "utf-8")
        if st == _ERR_MISSING_ID:
            raise EncodeError("", failed.value, "missing id")
        if st != _OK:
            raise EncodeError(f"document {failed.value}: encoding failed (status {st})", failed.value,
                              "encode")
        ids = _owned_array(ids_p, count.value, ctypes.c_uint32, np.uint32,
                           lambda p, n: lib.velmora_free_tokens(p, n))
        ends = _owned_array(ends_p, ndocs.value, ctypes.c_uint64, np.uint64,
                            lambda p, n: lib.velmora_free_buffer(p, n * 8))
        return ids, ends

    def _missing_id(self, index, doc_text):
        """The error of a document with a piece without id: the message the
        tokenizer class gives for it."""
        try:
            self.tokenizer().encode_ids(doc_text(index))
        except ValueError as e:
            return EncodeError(str(e), index, "missing id")
        return EncodeError(f"document {index}: a piece without an id", index, "missing id")


# "<" and the characters whose NFKC form holds it: a document without any
# of them cannot spell "<|unk|>".
_LT_FORMS = ("<", "\ufe64", "\uff1c")
_LT_FORMS_UTF8 = tuple(c.encode("utf-8") for c in _LT_FORMS)


def _find_all(text, needles):
    """Every offset in `text` (str or bytes) where one of `needles` starts
    (str.find runs far faster than a regular expression's scan)."""
    out = []
    for needle in needles:
        at = text.find(needle)
        while at >= 0:
            out.append(at)
            at = text.find(needle, at + 1)
    return out


def _may_spell_unk(doc):
    """False when the road's normalized form of `doc` cannot hold
    "<|unk|>": it holds none of "<" and its compatibility forms, or its NFKC
    form does not hold "<|unk|>" and every character of it is assigned in
    this interpreter's Unicode data (NFKC maps of assigned characters never
    change between versions, so the library's NFKC agrees; an unassigned
    one might be mapped by the library's newer data)."""
    if not any(c in doc for c in _LT_FORMS):
        return False
    if doc.isascii():
        return UNK in doc
    if UNK in unicodedata.normalize("NFKC", doc):
        return True
    return any(unicodedata.category(c) == "Cn" for c in set(doc))


def _owned_array(ptr, n, ctype, dtype, free):
    """A numpy array over the `n` items at `ptr`, which the library handed
    out: `free(ptr, n)` runs once nothing refers to them any more (the
    array, its slices and views all keep the buffer alive)."""
    if n == 0:
        free(ptr, 0)
        return np.zeros(0, dtype=dtype)
    buf = (ctype * n).from_address(ctypes.addressof(ptr.contents))
    weakref.finalize(buf, free, ctypes.cast(ptr, ctypes.POINTER(ctype)), n)
    return np.frombuffer(buf, dtype=dtype)


def _line_starts(data):
    """The byte offset where each line of `data` starts."""
    lf = np.flatnonzero(np.frombuffer(data, dtype=np.uint8) == 10)
    return np.concatenate([[0], lf + 1])


def _splice(ids, ends, rows):
    """`ids` and `ends` with the rows of the documents in `rows` (index ->
    list of ids) replaced."""
    lengths = np.diff(ends.astype(np.int64), prepend=0)
    starts = ends.astype(np.int64) - lengths
    pieces, at = [], 0
    for i in sorted(rows):
        pieces.append(ids[at:starts[i]])
        pieces.append(np.asarray(rows[i], dtype=np.uint32))
        at = int(ends[i])
        lengths[i] = len(rows[i])
    pieces.append(ids[at:])
    return np.concatenate(pieces).astype(np.uint32, copy=False), np.cumsum(lengths, dtype=np.uint64)


def encode_batch_flat(vocab, docs, control_tokens=False):
    """(ids, ends) for `docs` with `vocab` (a Vocabulary or a FlatEncoder);
    see FlatEncoder.encode_batch_flat."""
    encoder = vocab if isinstance(vocab, FlatEncoder) else FlatEncoder(vocab, control_tokens)
    return encoder.encode_batch_flat(docs)
