"""Input files: which files a command reads, and their documents in chunks."""
import glob
import os
import sys

from .errors import ToolError

STDIN = "-"


def expand_inputs(patterns):
    """Paths in the order given; a pattern that is not an existing file is
    expanded as a glob (sorted). "-" stands for standard input."""
    out = []
    for p in patterns:
        if p == STDIN or os.path.isfile(p):
            out.append(p)
            continue
        matches = sorted(m for m in glob.glob(p, recursive=True) if os.path.isfile(m))
        if not matches:
            if os.path.isdir(p):
                raise ToolError(f"{p}: a directory; give the files (or a glob such as '{p}/*.txt')")
            raise ToolError(f"{p}: no such file" + (" (the glob matches no file)" if glob.has_magic(p) else ""))
        out.extend(matches)
    if not out:
        raise ToolError("no input files")
    return out


def stem_of(path):
    if path == STDIN:
        return "stdin"
    base = os.path.basename(path)
    stem, _ = os.path.splitext(base)
    return stem or base


def stems_of(paths):
    """One output stem per input, refusing two inputs with the same stem."""
    seen = {}
    for p in paths:
        s = stem_of(p)
        if s in seen:
            raise ToolError(f"{seen[s]} and {p} would both write the shards {s!r}; rename one")
        seen[s] = p
    return [stem_of(p) for p in paths]


def _open(path):
    if path == STDIN:
        return sys.stdin.buffer
    try:
        return open(path, "rb")
    except OSError as e:
        raise ToolError(f"{path}: cannot read ({e.strerror})") from None


def _decode(block, path, offset):
    try:
        return block.decode("utf-8")
    except UnicodeDecodeError as e:
        raise ToolError(f"{path}: not valid UTF-8 at byte {offset + e.start}") from None


def read_chunks(path, doc_per_file=False, chunk_bytes=1 << 20):
    """Yields the raw bytes of a file in chunks of about `chunk_bytes` that
    hold whole lines (each chunk ends with a line feed, but the file's last
    when the file does not), and their offset in the file: what
    read_documents decodes and splits. With `doc_per_file`, the whole file
    once."""
    f = _open(path)
    try:
        if doc_per_file:
            yield f.read(), 0
            return
        offset = 0
        pending = []  # blocks of a line longer than one block; joined once
        while True:
            block = f.read(chunk_bytes)
            if not block:
                break
            cut = block.rfind(b"\n") + 1
            if cut == 0:
                pending.append(block)
                continue
            chunk = b"".join(pending + [block[:cut]]) if pending else (block[:cut] if cut < len(block) else block)
            pending = [block[cut:]] if cut < len(block) else []
            yield chunk, offset
            offset += len(chunk)
        if pending:
            yield b"".join(pending), offset
    finally:
        if f is not sys.stdin.buffer:
            f.close()


def check_utf8(chunk, path, offset):
    """Raises the ToolError that names the first byte of `chunk` that is not
    UTF-8 (at `offset` in the file), if there is one."""
    _decode(chunk, path, offset)


def read_documents(path, doc_per_file=False, chunk_bytes=1 << 20):
    """Yields (documents, number of input bytes) in chunks of about
    `chunk_bytes`. By default a document is a line: the text between two
    line feeds, without the line feed and without a carriage return before
    it; a last line without a line feed counts, an empty line is an empty
    document. With `doc_per_file` the whole file is one document."""
    for chunk, offset in read_chunks(path, doc_per_file, chunk_bytes):
        text = _decode(chunk, path, offset)
        if doc_per_file:
            yield [text], len(chunk)
            continue
        lines = text.split("\n")
        if lines[-1] == "":
            lines.pop()  # the chunk's final line feed
        if "\r" in text:
            lines = [s[:-1] if s.endswith("\r") else s for s in lines]
        yield lines, len(chunk)
