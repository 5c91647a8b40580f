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

import numpy as np

from .errors import ToolError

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
    """A native tokenizer for flat batches, built from a Vocabulary."""

    def __init__(self, vocab):
        self._vocab = vocab
        self._lib = _library()
        handle = None
        if vocab.source_json is not None and b"\0" not in vocab.source_json:
            handle = self._lib.velmora_create(vocab.source_json)
        if not handle:
            handle = self._lib.velmora_create(vocab.strict_json().encode("utf-8"))
        if not handle:
            raise ToolError(f"{vocab.source}: the native library refused the vocabulary")
        self._handle = handle
        self._tokenizer = None  # for the message of a failing document only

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
            data = bytes(docs) if not isinstance(docs, bytes) else docs
            return self._call([data], _LINES, lambda i: self._doc_of_lines(data, i))
        if isinstance(docs, str):
            raise TypeError("give a list of documents or a bytes buffer of lines, not a str")
        docs = docs if isinstance(docs, list) else list(docs)
        joined = "\n".join(docs)
        if "\r" not in joined and joined.count("\n") == len(docs) - 1:
            # One buffer of lines: no object per document on the way in.
            data = (joined + "\n").encode("utf-8", "surrogatepass") if docs else b""
            return self._call([data], _LINES, lambda i: docs[i])
        encoded = [d.encode("utf-8", "surrogatepass") for d in docs]
        return self._call(encoded, 0, lambda i: docs[i])

    def encode_buffer(self, data, lines=True):
        """The same for a bytes object, read as lines or (lines=False) as
        one document."""
        if lines:
            return self._call([data], _LINES, lambda i: self._doc_of_lines(data, i))
        return self._call([data], 0, lambda i: data.decode("utf-8", "replace"))

    @staticmethod
    def _doc_of_lines(data, index):
        line = data.split(b"\n")[index]
        return (line[:-1] if line.endswith(b"\r") else line).decode("utf-8", "replace")

    def _call(self, buffers, flags, doc_text):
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
        if st != _OK:
            raise self._error(st, failed.value, doc_text)
        try:
            ids = (np.ctypeslib.as_array(ids_p, shape=(count.value,)).copy()
                   if count.value else np.zeros(0, dtype=np.uint32))
            ends = (np.ctypeslib.as_array(ends_p, shape=(ndocs.value,)).copy()
                    if ndocs.value else np.zeros(0, dtype=np.uint64))
        finally:
            lib.velmora_free_tokens(ids_p, count.value)
            lib.velmora_free_buffer(ends_p, ndocs.value * 8)
        return ids, ends

    def _error(self, status, index, doc_text):
        if status == _ERR_TEXT_NOT_UTF8:
            return EncodeError(f"document {index} is not valid UTF-8", index, "utf-8")
        if status == _ERR_MISSING_ID:
            # The message the tokenizer class gives for that document.
            if self._tokenizer is None:
                self._tokenizer = self._vocab.tokenizer()
            try:
                self._tokenizer.encode_ids(doc_text(index))
            except ValueError as e:
                return EncodeError(str(e), index, "missing id")
            return EncodeError(f"document {index}: a piece without an id", index, "missing id")
        return EncodeError(f"document {index}: encoding failed (status {status})", index, "encode")


def encode_batch_flat(vocab, docs):
    """(ids, ends) for `docs` with `vocab` (a Vocabulary or a FlatEncoder);
    see FlatEncoder.encode_batch_flat."""
    encoder = vocab if isinstance(vocab, FlatEncoder) else FlatEncoder(vocab)
    return encoder.encode_batch_flat(docs)
