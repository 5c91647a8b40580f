"""The cost of one call from Python into velmora_core, for one or more
builds of the module, in one run.

    python3 bench/call_cost.py [--samples 301] [BUILD_DIR ...]

Each BUILD_DIR holds a velmora_core*.so (default: build). All the builds
are loaded into this one interpreter, each as its own module object, and
take turns sample by sample (in an order that alternates), so that a busy
spell of the host falls on all of them alike. A figure is the median over
the samples, in nanoseconds per call (per id for the long text). Run it
with each interpreter to compare on.
"""
import argparse
import json
import os
import statistics
import sys
import timeit

# Several builds side by side, each kept out of sys.modules.
from compare import load_build as load

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, ".."))

# name, statement, calls per sample, unit ("call", or "id" for per id)
CASES = [
    ("native_ids('a', trie)", "native(t1, trie)", 2000, "call"),
    ("native_ids('a', trie, lowercase=False)", "native(t1, trie, lowercase=False)", 2000, "call"),
    ("native_ids(text='a', trie=trie)", "native(text=t1, trie=trie)", 2000, "call"),
    ("tok.encode_ids('a')", "enc(t1)", 2000, "call"),
    ("trie.seg_cache_len()", "scl()", 5000, "call"),
    ("tok.encode_ids(text), per id", "enc(text)", 10, "id"),
]


def setup(vc, vocab, text):
    trie = vc.OrvoPrefixTrie()
    for token, log_p, token_id in vocab:
        trie.insert(token, log_p, token_id)
    tok = vc.OrvoTokenizer(vocab)
    env = dict(native=vc.orvo_encode_text_native_ids, enc=tok.encode_ids,
               scl=trie.seg_cache_len, trie=trie, t1="a", text=text)
    return env, len(tok.encode_ids(text))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--samples", type=int, default=301)
    ap.add_argument("builds", nargs="*", default=[os.path.join(REPO, "build")])
    args = ap.parse_args()
    with open(os.path.join(REPO, "examples", "data", "vocab-strict.json"), encoding="utf-8") as f:
        vocab = [tuple(e) for e in json.load(f)]
    with open(os.path.join(REPO, "examples", "data", "sample.txt"), encoding="utf-8") as f:
        text = f.read()

    runs = []
    for b in args.builds:
        env, n_ids = setup(load(b), vocab, text)
        timers = [timeit.Timer(stmt, globals=env) for _, stmt, _, _ in CASES]
        for t, (_, _, number, _) in zip(timers, CASES):
            t.timeit(number)  # the memo filled, caches warm
        runs.append((timers, n_ids))

    samples = [[[] for _ in CASES] for _ in args.builds]
    for s in range(args.samples):
        # The order alternates: the build timed second runs a little faster.
        order = list(enumerate(runs))
        if s % 2:
            order.reverse()
        for k, (_, _, number, unit) in enumerate(CASES):
            for j, (timers, n_ids) in order:
                per = timers[k].timeit(number) / number * 1e9
                samples[j][k].append(per / n_ids if unit == "id" else per)

    print(f"Python {sys.version.split()[0]}, {args.samples} samples, median ns")
    width = max(len(c[0]) for c in CASES)
    names = [os.path.basename(os.path.normpath(b)) for b in args.builds]
    print(f"{'case':<{width}}" + "".join(f"{n:>14}" for n in names)
          + ("  first/second" if len(names) == 2 else ""))
    for k, (name, _, _, _) in enumerate(CASES):
        meds = [statistics.median(samples[j][k]) for j in range(len(args.builds))]
        line = f"{name:<{width}}" + "".join(f"{m:>14.1f}" for m in meds)
        if len(meds) == 2:
            line += f"{meds[0] / meds[1]:>14.2f}"
        print(line)


if __name__ == "__main__":
    main()
