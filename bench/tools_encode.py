"""End-to-end corpus encoding (velmora-core encode) against the raw
`encode_ids_batch` call on the same text, in one run.

    PYTHONPATH=build:python python3 bench/tools_encode.py [--data ../shared/bench-data] [--rounds 5]

raw:      lines already in memory, one `encode_ids_batch` over all of them.
file:     `encode_file`: read, split, encode in chunks, write the .npy shards.
command:  `encode_corpus` as the command runs it, also loading the
          vocabulary, building the tokenizer and hashing the vocabulary.
Each measurement starts from a fresh tokenizer (cold word memo); the modes
take turns for --rounds rounds and the medians of wall time and of process
CPU time (all threads) are printed. On a shared host the CPU ratio is the
steadier of the two.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python"))

from velmora_core_tools import encode_corpus, load_vocab  # noqa: E402
from velmora_core_tools.encode import encode_file  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default=os.path.normpath(os.path.join(HERE, "..", "..", "shared", "bench-data")))
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    corpus = os.path.join(args.data, "dev.txt")
    vocab_path = os.path.join(args.data, "vocab-strict.json")
    if not os.path.exists(corpus):
        corpus = os.path.join(HERE, "..", "tests", "data", "corpus.txt")
        vocab_path = os.path.join(HERE, "..", "examples", "data", "vocab-strict.json")
    print(f"corpus {corpus}, vocabulary {vocab_path}, {os.cpu_count()} CPUs")
    model = os.path.join(args.data, "spm-unigram-32k.model")
    if os.path.exists(model):
        # The import check on the real model: its conversion must give the
        # strict JSON beside it, but for the scores of the control pieces
        # (that file holds them at the byte pieces' score).
        from velmora_core_tools import load_vocab

        converted, stored = load_vocab(model), load_vocab(vocab_path)
        control = set(converted.control_ids)
        same = (converted.tokens == stored.tokens and control == set(stored.control_ids)
                and all(a == b for i, (a, b) in enumerate(zip(converted.scores, stored.scores))
                        if i not in control))
        print(f"{model} converted: identical to {vocab_path} but for the scores of the "
              f"control pieces {sorted(control)}: {same}")
    nbytes = os.path.getsize(corpus)
    with open(corpus, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    vocab = load_vocab(vocab_path)
    tmp = tempfile.mkdtemp()
    times = {"raw": [], "file": [], "command": []}
    cpu = {"raw": [], "file": [], "command": []}
    try:
        for _ in range(args.rounds):
            tok = vocab.tokenizer()
            c0, t0 = time.process_time(), time.perf_counter()
            ids = tok.encode_ids_batch(lines)
            times["raw"].append(time.perf_counter() - t0)
            cpu["raw"].append(time.process_time() - c0)
            del ids

            tok = vocab.tokenizer()
            out = os.path.join(tmp, "file")
            os.makedirs(out, exist_ok=True)
            c0, t0 = time.process_time(), time.perf_counter()
            encode_file(tok, vocab.ids_dtype, corpus, out, "dev")
            times["file"].append(time.perf_counter() - t0)
            cpu["file"].append(time.process_time() - c0)

            out = os.path.join(tmp, "command")
            shutil.rmtree(out, ignore_errors=True)
            c0, t0 = time.process_time(), time.perf_counter()
            encode_corpus(vocab_path, [corpus], out, progress=False)
            times["command"].append(time.perf_counter() - t0)
            cpu["command"].append(time.process_time() - c0)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    raw, raw_cpu = statistics.median(times["raw"]), statistics.median(cpu["raw"])
    for mode, ts in times.items():
        med, med_cpu = statistics.median(ts), statistics.median(cpu[mode])
        print(f"{mode:8s} wall {med * 1000:7.1f} ms  {nbytes / med / 1e6:6.1f} MB/s  "
              f"{raw / med * 100:5.1f} % of raw | CPU {med_cpu * 1000:7.1f} ms  "
              f"{raw_cpu / med_cpu * 100:5.1f} % of raw   (wall runs: "
              f"{', '.join(f'{t * 1000:.0f}' for t in ts)} ms)")


if __name__ == "__main__":
    main()
