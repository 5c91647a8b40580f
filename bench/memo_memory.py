"""Resident memory of one trie's word memo filled with 100,000 words.

    python bench/memo_memory.py [--build DIR ...] [--rounds N]

Each case runs in a fresh interpreter: the trie is built and the words are
made first, then the memo is filled through orvo_encode_ids_batch
(orvo_encode_tokens_batch for the letters; each text one word, 100 a call) and the growth of VmRSS is reported, with the
words' own UTF-8 bytes for scale; malloc_trim(0) runs before both readings,
so that freed blocks of the results do not count. Several --build directories are measured in turn,
round after round, so that old and new builds share one run.

Cases:
  letters      26 one-letter tokens, random lowercase words of 40 letters
               (40 pieces a word)
  letters-fb   the same with byte fallback and two accented letters
  vocab-lower  the 32k vocabulary (byte fallback on, as in the encode road),
               random lowercase words of 40 letters
  vocab-corpus the 32k vocabulary, 40-character stretches of the corpus
               ("\u2581" for spaces)
  cjk          the 32k vocabulary with byte fallback, words of 340 CJK
               ideographs (mostly byte pieces: the largest lists the entry
               and word-size rules allow)
"""

import argparse
import os
import statistics
import subprocess
import sys
import textwrap

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHARED = os.path.join(REPO, "..", "shared", "bench-data")


def data_file(name, fallback):
    path = os.path.join(SHARED, name)
    return path if os.path.exists(path) else os.path.join(REPO, fallback)


SCRIPT = textwrap.dedent(
    """
    import ctypes, gc, json, random, sys, velmora_core as vc

    def rss():
        with open("/proc/self/status") as f:
            return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))

    case, vocab_path, corpus_path = sys.argv[1:4]
    rng = random.Random(1)
    trie = vc.OrvoPrefixTrie()
    fb = case != "letters"
    lower = "abcdefghijklmnopqrstuvwxyz"
    if case.startswith("letters"):
        for c in lower:
            trie.insert(c, -1.0, ord(c))
        letters = lower + ("\\u00e9\\u00fc" if fb else "")
        words = ["".join(rng.choice(letters) for _ in range(40)) for _ in range(100000)]
    else:
        with open(vocab_path, encoding="utf-8") as f:
            for t, p, i in json.load(f):
                trie.insert(t, p, i)
        if case == "vocab-lower":
            words = ["".join(rng.choice(lower) for _ in range(40)) for _ in range(100000)]
        elif case == "vocab-corpus":
            with open(corpus_path, encoding="utf-8") as f:
                text = f.read().replace(" ", "\\u2581").replace("\\n", "\\u2581")
            seen, words = set(), []
            for at in range(0, len(text) - 40, 7):
                w = text[at:at + 40]
                if w not in seen:
                    seen.add(w)
                    words.append(w)
                if len(words) == 100000:
                    break
        else:
            words = ["".join(chr(rng.randrange(0x4E00, 0xA000)) for _ in range(340))
                     for _ in range(100000)]
    raw = sum(len(w.encode()) for w in words)
    for w in words:
        trie.contains(w)  # each str caches its UTF-8 form now, not while measured
    trie.common_prefix_search("a")  # the search structure, before measuring
    vc.orvo_encode_tokens_batch(["warm"], trie, fb)
    trie.clear_seg_cache()
    # (the byte pieces of letters-fb have no ids)
    fill = vc.orvo_encode_tokens_batch if case.startswith("letters") else vc.orvo_encode_ids_batch
    trim = ctypes.CDLL("libc.so.6").malloc_trim
    gc.collect()
    trim(0)
    before = rss()
    for i in range(0, len(words), 100):
        fill(words[i:i + 100], trie, fb)
    gc.collect()
    trim(0)  # what the results and other passing blocks left free goes back
    print(trie.seg_cache_len(), rss() - before, raw)
    """
)

CASES = ["letters", "letters-fb", "vocab-lower", "vocab-corpus", "cjk"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", action="append", help="directory of velmora_core (repeatable)")
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--cases", default=",".join(CASES))
    args = ap.parse_args()
    builds = args.build or [os.path.join(REPO, "build")]
    vocab = data_file("vocab-strict.json", "examples/data/vocab-strict.json")
    corpus = data_file("dev.txt", "tests/data/corpus.txt")
    results = {}
    for _ in range(args.rounds):
        for case in args.cases.split(","):
            for build in builds:
                env = dict(os.environ, PYTHONPATH=build)
                out = subprocess.run([sys.executable, "-c", SCRIPT, case, vocab, corpus],
                                     capture_output=True, text=True, env=env)
                if out.returncode != 0:
                    sys.exit(f"{case} with {build} failed:\n{out.stderr}")
                n, kib, raw = map(int, out.stdout.split())
                results.setdefault((case, build), []).append((n, kib, raw))
    for case in args.cases.split(","):
        for build in builds:
            runs = results[(case, build)]
            n, raw = runs[0][0], runs[0][2]
            mib = statistics.median(k for _, k, _ in runs) / 1024
            print(f"{case:13s} {build}: {n} entries, +{mib:.1f} MiB resident "
                  f"({mib * 1048576 / raw:.2f}x the words' {raw / 1048576:.1f} MiB)")


if __name__ == "__main__":
    main()
