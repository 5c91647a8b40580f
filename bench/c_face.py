"""The C face against the Python module, in one run: a plain C host
(bench/c_host.c) encoding the corpus line by line with velmora_encode, and
whole with velmora_encode_batch (both roads, one thread and the pool),
beside OrvoTokenizer.encode_ids per line and encode_ids_batch from Python.

    python3 bench/c_face.py [--build build] [--data ../shared/bench-data] [--rounds 5]

Every measurement is a fresh process with a fresh tokenizer: a first pass
over the corpus (cold word memo), then a second on the same tokenizer
(warm). The modes take turns for --rounds rounds; medians of MB/s (bytes of
the lines) are printed, with the ratios that the C face is held to.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

PYTHON_CHILD = r"""
import json, sys, time
sys.path.insert(0, sys.argv[1])
import velmora_core as vc
with open(sys.argv[3], encoding="utf-8") as f:
    lines = f.read().split("\n")
if lines and lines[-1] == "":
    lines.pop()
lines = [s[:-1] if s.endswith("\r") else s for s in lines]
nbytes = sum(len(s.encode("utf-8")) for s in lines)
with open(sys.argv[2], encoding="utf-8") as f:
    vocab = [tuple(e) for e in json.load(f)]
tok = vc.OrvoTokenizer(vocab)
mode = sys.argv[4]
out = {}
for name in ("cold", "warm"):
    t0 = time.perf_counter()
    if mode == "lines":
        ids = [tok.encode_ids(s) for s in lines]
    else:
        ids = tok.encode_ids_batch(lines)
    out[name] = nbytes / (time.perf_counter() - t0) / 1e6
    out["ids"] = sum(map(len, ids))
    del ids
print(json.dumps(out))
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--data", default=os.path.normpath(os.path.join(HERE, "..", "..", "shared", "bench-data")))
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    corpus = os.path.join(args.data, "dev.txt")
    vocab = os.path.join(args.data, "vocab-strict.json")
    if not os.path.exists(corpus):
        corpus = os.path.join(HERE, "..", "tests", "data", "corpus.txt")
        vocab = os.path.join(HERE, "..", "examples", "data", "vocab-strict.json")
    host = os.path.join(build, "c_host")
    cpus = os.cpu_count()
    modes = {
        "C velmora_encode per line": ([host, vocab, corpus, "lines"], {}),
        "Python encode_ids per line": ([sys.executable, "-c", PYTHON_CHILD, build, vocab, corpus, "lines"], {}),
        "C batch, C road, 1 thread": ([host, vocab, corpus, "batch"], {"VELMORA_NUM_THREADS": "1"}),
        f"C batch, C road, {cpus} threads": ([host, vocab, corpus, "batch"], {}),
        "C batch, tokenizer road, 1 thread": ([host, vocab, corpus, "batch-tokenizer"], {"VELMORA_NUM_THREADS": "1"}),
        f"C batch, tokenizer road, {cpus} threads": ([host, vocab, corpus, "batch-tokenizer"], {}),
        f"Python encode_ids_batch, {cpus} threads": (
            [sys.executable, "-c", PYTHON_CHILD, build, vocab, corpus, "batch"], {}),
    }
    got = {name: [] for name in modes}
    print(f"corpus {corpus}, {cpus} CPUs, {args.rounds} rounds", flush=True)
    for r in range(args.rounds):
        names = list(modes) if r % 2 == 0 else list(reversed(modes))
        for name in names:
            cmd, env = modes[name]
            out = subprocess.run(cmd, capture_output=True, text=True, check=True,
                                 env=dict(os.environ, **env)).stdout
            got[name].append(json.loads(out))
    med = {name: {k: statistics.median(x[k] for x in runs) for k in ("cold", "warm")}
           for name, runs in got.items()}
    for name, m in med.items():
        print(f"{name:40s} cold {m['cold']:7.2f} MB/s   warm {m['warm']:7.2f} MB/s")
    c, py = med["C velmora_encode per line"], med["Python encode_ids per line"]
    print(f"C per line / Python per line: cold {c['cold'] / py['cold']:.2f}x, warm {c['warm'] / py['warm']:.2f}x")
    one, many = med["C batch, tokenizer road, 1 thread"], med[f"C batch, tokenizer road, {cpus} threads"]
    print(f"C batch {cpus} threads / 1 thread (tokenizer road): cold {many['cold'] / one['cold']:.2f}x, "
          f"warm {many['warm'] / one['warm']:.2f}x")
    pyb = med[f"Python encode_ids_batch, {cpus} threads"]
    print(f"C batch / Python encode_ids_batch ({cpus} threads, tokenizer road): "
          f"cold {many['cold'] / pyb['cold']:.2f}x, warm {many['warm'] / pyb['warm']:.2f}x")
    ids = {name: {x.get("ids") for x in runs} for name, runs in got.items()}
    print("ids per road:", {name: sorted(v) for name, v in ids.items()})


if __name__ == "__main__":
    main()
