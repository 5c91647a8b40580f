"""Demo: load the bundled 32k vocabulary into a trie and query it."""
import json
import os
import sys
import time

import velmora_core as vc

HERE = os.path.dirname(os.path.abspath(__file__))


def load_trie(path):
    with open(path, encoding="utf-8") as f:
        entries = json.load(f)
    trie = vc.OrvoPrefixTrie()
    for token, log_p, token_id in entries:
        trie.insert(token, log_p, token_id)
    return trie, len(entries)


def main():
    t0 = time.perf_counter()
    trie, n = load_trie(os.path.join(HERE, "data", "vocab-strict.json"))
    print(f"loaded {n} tokens in {time.perf_counter() - t0:.2f} s from examples/data/vocab-strict.json")
    with open(os.path.join(HERE, "data", "sample.txt"), encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f]
    for line in lines:
        word = "\u2581" + line.split(" ")[0]
        matches = trie.common_prefix_search(word)
        shown = ", ".join(f"{tok!r} (id {tid}, {log_p:.2f})" for tok, tid, log_p, _ in matches)
        print(f"{word!r:>24}: {shown or 'no prefix in the vocabulary'}")
    print("contains('\u2581the'):", trie.contains("\u2581the"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
