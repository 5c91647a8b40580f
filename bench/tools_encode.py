"""End-to-end corpus encoding (velmora-core encode) against the raw batch
calls on the same text, in one run.

    PYTHONPATH=build:python python3 bench/tools_encode.py [--data ../shared/bench-data] [--rounds 5]

raw:      lines already in memory, one `encode_ids_batch` over all of them
          (lists of ints).
flat:     the same lines, one `encode_batch_flat` (numpy ids and ends).
file:     `encode_file`: read, encode in chunks, write the .npy shards.
command:  `encode_corpus` as the command runs it, also loading the
          vocabulary, building the encoder and hashing the vocabulary.
Each measurement runs in a fresh process from a fresh tokenizer (cold word
memo; no heap left behind by another mode); the modes take turns for
--rounds rounds and the medians of wall time and of process CPU time (all
threads) are printed. On a shared host the CPU ratio is the steadier of the
two.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

CHILD = r"""
import json, os, sys, time
mode, corpus, vocab_path, out = sys.argv[1:5]
from velmora_core_tools import FlatEncoder, encode_corpus, load_vocab
from velmora_core_tools.encode import encode_file
if mode in ("raw", "flat"):
    with open(corpus, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
vocab = load_vocab(vocab_path) if mode != "command" else None
if mode == "raw":
    tok = vocab.tokenizer()
    run = lambda: tok.encode_ids_batch(lines)
elif mode == "flat":
    enc = FlatEncoder(vocab)
    run = lambda: enc.encode_batch_flat(lines)
elif mode == "file":
    enc = FlatEncoder(vocab)
    run = lambda: encode_file(enc, vocab.ids_dtype, corpus, out, "dev")
else:
    run = lambda: encode_corpus(vocab_path, [corpus], out, progress=False)
c0, t0 = time.process_time(), time.perf_counter()
result = run()
print(json.dumps([time.perf_counter() - t0, time.process_time() - c0]))
"""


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
        sys.path.insert(0, os.path.join(HERE, "..", "python"))
        from velmora_core_tools import load_vocab

        converted, stored = load_vocab(model), load_vocab(vocab_path)
        control = set(converted.control_ids)
        same = (converted.tokens == stored.tokens and control == set(stored.control_ids)
                and all(a == b for i, (a, b) in enumerate(zip(converted.scores, stored.scores))
                        if i not in control))
        print(f"{model} converted: identical to {vocab_path} but for the scores of the "
              f"control pieces {sorted(control)}: {same}")
    nbytes = os.path.getsize(corpus)
    modes = ("raw", "flat", "file", "command")
    times = {m: [] for m in modes}
    cpu = {m: [] for m in modes}
    tmp = tempfile.mkdtemp()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.join(HERE, "..", "python")] + os.environ.get("PYTHONPATH", "").split(os.pathsep)))
    try:
        for r in range(args.rounds):
            for mode in modes if r % 2 == 0 else reversed(modes):
                out = os.path.join(tmp, mode)
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                res = subprocess.run([sys.executable, "-c", CHILD, mode, corpus, vocab_path, out],
                                     capture_output=True, text=True, check=True, env=env)
                wall, proc = json.loads(res.stdout)
                times[mode].append(wall)
                cpu[mode].append(proc)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    raw, raw_cpu = statistics.median(times["raw"]), statistics.median(cpu["raw"])
    for mode, ts in times.items():
        med, med_cpu = statistics.median(ts), statistics.median(cpu[mode])
        print(f"{mode:8s} wall {med * 1000:7.1f} ms  {nbytes / med / 1e6:6.1f} MB/s  "
              f"{raw / med:5.2f}x raw | CPU {med_cpu * 1000:7.1f} ms  "
              f"{raw_cpu / med_cpu:5.2f}x raw   (wall runs: "
              f"{', '.join(f'{t * 1000:.0f}' for t in ts)} ms)")


if __name__ == "__main__":
    main()
