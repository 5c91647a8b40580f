"""Corpus statistics for a vocabulary: how many tokens per byte and per
word, how often byte fallback is used, the most frequent tokens and the
distribution of token lengths."""
import itertools
import json

import numpy as np

from .decode import Decoder
from .errors import ToolError, missing_package
from .inputs import expand_inputs, read_documents


def corpus_stats(vocab, inputs, doc_per_file=False, top=20, control_tokens=False):
    """Encodes the inputs with `vocab` (a Vocabulary) and returns a dict of
    counts. Token length is the number of characters of the token's text
    (U+2581 included); byte pieces are counted apart. `control_tokens` as
    for encode_corpus."""
    tokenizer = vocab.tokenizer(control_tokens)
    n = len(vocab)
    counts = np.zeros(n, dtype=np.int64)
    docs = nbytes = words = 0
    for path in expand_inputs(inputs):
        for chunk, _ in read_documents(path, doc_per_file):
            ids = tokenizer.encode_ids_batch(chunk)
            total = sum(map(len, ids))
            flat = np.fromiter(itertools.chain.from_iterable(ids), dtype=np.int64, count=total)
            counts += np.bincount(flat, minlength=n)
            docs += len(chunk)
            nbytes += sum(len(d.encode("utf-8")) for d in chunk)
            words += sum(len(d.split()) for d in chunk)
    tokens = int(counts.sum())
    byte_ids = np.array(sorted(Decoder(vocab.tokens).byte_of), dtype=np.int64)
    byte_tokens = int(counts[byte_ids].sum()) if len(byte_ids) else 0
    is_byte = np.zeros(n, dtype=bool)
    is_byte[byte_ids] = True
    lengths = np.array([len(t) for t in vocab.tokens], dtype=np.int64)
    by_length = np.bincount(lengths[~is_byte], weights=counts[~is_byte]).astype(np.int64) \
        if n > int(is_byte.sum()) else np.zeros(1, np.int64)
    order = np.argsort(-counts, kind="stable")[:top]
    return {
        "documents": docs, "bytes": nbytes, "words": words, "tokens": tokens,
        "tokens_per_byte": tokens / nbytes if nbytes else 0.0,
        "tokens_per_word": tokens / words if words else 0.0,
        "byte_fallback_tokens": byte_tokens,
        "byte_fallback_share": byte_tokens / tokens if tokens else 0.0,
        "top_tokens": [(int(i), vocab.tokens[i], int(counts[i])) for i in order if counts[i]],
        "length_counts": {int(k): int(v) for k, v in enumerate(by_length) if v},
    }


def format_stats(s):
    out = [f"documents        {s['documents']:,}",
           f"bytes            {s['bytes']:,}",
           f"words            {s['words']:,}",
           f"tokens           {s['tokens']:,}",
           f"tokens per byte  {s['tokens_per_byte']:.4f}",
           f"tokens per word  {s['tokens_per_word']:.4f}",
           f"byte fallback    {s['byte_fallback_tokens']:,} tokens "
           f"({100 * s['byte_fallback_share']:.2f} %)",
           "", "most frequent tokens:"]
    tokens = s["tokens"] or 1
    for rank, (i, t, c) in enumerate(s["top_tokens"], 1):
        out.append(f"  {rank:3d}. {json.dumps(t, ensure_ascii=False):<20} id {i:<7} "
                   f"{c:>12,}  {100 * c / tokens:6.2f} %")
    out += ["", "token length (characters; byte pieces apart):"]
    rows = list(s["length_counts"].items()) + [("byte", s["byte_fallback_tokens"])]
    peak = max([c for _, c in rows] + [1])
    for k, c in rows:
        out.append(f"  {k!s:>4} {c:>12,}  {100 * c / tokens:6.2f} %  {'#' * round(40 * c / peak)}")
    return "\n".join(out)


def plot_lengths(s, path):
    """Writes a PNG bar chart of the token length distribution."""
    try:
        import matplotlib
    except ImportError:
        raise missing_package("matplotlib", "plot", "--plot") from None
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    labels = [str(k) for k in s["length_counts"]] + ["byte"]
    values = list(s["length_counts"].values()) + [s["byte_fallback_tokens"]]
    fig, ax = plt.subplots(figsize=(8, 4))
    ax.bar(labels, values)
    ax.set_xlabel("token length (characters)")
    ax.set_ylabel("tokens")
    ax.set_title(f"{s['tokens']:,} tokens, {s['tokens_per_byte']:.3f} per byte")
    fig.tight_layout()
    try:
        fig.savefig(path, format="png")
    except OSError as e:
        raise ToolError(f"{path}: cannot write the plot ({e.strerror})") from None
    finally:
        plt.close(fig)
