"""One input file to its pair of shard files: the unit of work of an
encode run, in the driver's process or as a task on a Dask worker.

Both the driver (encode.py) and the Dask side (cluster.py) import this
module; it imports neither of them.
"""
import itertools
import os
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from . import shards
from .errors import ToolError
from .inputs import read_documents
from .vocab import load_vocab

CHUNK_BYTES = 4 << 20  # about a million ids in flight per chunk; see README
# Two helper threads: one chunk's native batch runs while the other's id
# lists are flattened, so the worker pool does not wait for the flattening.
_HELPERS = 2


def encode_file(tokenizer, ids_dtype, path, out_dir, stem, fmt="npy", doc_per_file=False,
                chunk_bytes=CHUNK_BYTES, on_bytes=None):
    """Encodes one input file into its two shard files and returns its
    record (documents, tokens, bytes). Documents are encoded in chunks with
    `encode_ids_batch` on helper threads; meanwhile this thread reads the
    next chunk and writes the finished ones in order. At most two chunks are
    submitted at a time, so memory stays at a few chunks."""
    ids_name, docs_name = shards.shard_names(stem, fmt)
    ids_out = shards.ArrayWriter(os.path.join(out_dir, ids_name), ids_dtype, fmt)
    docs_out = shards.ArrayWriter(os.path.join(out_dir, docs_name), shards.DOCS_DTYPE, fmt)
    nbytes = 0

    def encode(docs):
        # Runs on the helper thread: the native batch, then the id lists
        # flattened while they are still in this core's cache.
        result = tokenizer.encode_ids_batch(docs)
        lengths = np.fromiter(map(len, result), dtype=np.uint64, count=len(result))
        ids = np.fromiter(itertools.chain.from_iterable(result), dtype=ids_dtype,
                          count=int(lengths.sum()))
        return ids, np.cumsum(lengths, dtype=np.uint64)

    def write(job):
        future, size = job
        ids, ends = future.result()
        ends += ids_out.count
        ids_out.append(ids)
        docs_out.append(ends)
        if on_bytes:
            on_bytes(size)

    try:
        with ThreadPoolExecutor(_HELPERS) as pool:
            pending = None
            for docs, size in read_documents(path, doc_per_file, chunk_bytes):
                nbytes += size
                job = (pool.submit(encode, docs), size)
                del docs
                if pending:
                    write(pending)
                pending = job
            if pending:
                write(pending)
    except ValueError as e:
        ids_out.discard()
        docs_out.discard()
        raise ToolError(f"{path}: cannot encode: {e}") from None
    except BaseException:
        ids_out.discard()
        docs_out.discard()
        raise
    ids_out.commit()
    docs_out.commit()
    return {"input": path, "stem": stem, "ids": ids_name, "docs": docs_name,
            "documents": docs_out.count, "tokens": ids_out.count, "bytes": nbytes}



# A worker process builds each vocabulary's tokenizer once and keeps it.
_worker_tokenizers = {}


def encode_file_task(vocab_path, vocab_sha256, path, out_dir, stem, fmt, doc_per_file, chunk_bytes,
                     control_tokens=False):
    """The unit of work of a Dask worker: one input file. Only paths travel;
    the native tokenizer is built here (it cannot be pickled)."""
    st = os.stat(vocab_path)
    key = (vocab_path, st.st_size, st.st_mtime_ns, control_tokens)
    entry = _worker_tokenizers.get(key)
    if entry is None:
        vocab = load_vocab(vocab_path)
        entry = _worker_tokenizers[key] = (vocab.sha256, vocab.ids_dtype,
                                           vocab.tokenizer(control_tokens))
    sha, ids_dtype, tokenizer = entry
    if sha != vocab_sha256:
        raise ToolError(f"{vocab_path}: on this worker the file holds another vocabulary "
                        f"than on the driver")
    return encode_file(tokenizer, ids_dtype, path, out_dir, stem, fmt, doc_per_file, chunk_bytes)
