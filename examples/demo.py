"""Demo: encode the bundled sample text with the bundled 32k vocabulary."""
import json
import os
import sys
import time

import velmora_core as vc

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    t0 = time.perf_counter()
    with open(os.path.join(HERE, "data", "vocab-strict.json"), encoding="utf-8") as f:
        vocab = [tuple(entry) for entry in json.load(f)]
    tokenizer = vc.OrvoTokenizer(vocab)
    trie = vc.OrvoPrefixTrie()
    for token, log_p, token_id in vocab:
        trie.insert(token, log_p, token_id)
    print(f"vocabulary: {len(vocab)} tokens from examples/data/vocab-strict.json "
          f"({time.perf_counter() - t0:.2f} s)")

    with open(os.path.join(HERE, "data", "sample.txt"), encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f]

    for line in lines:
        shown = line[:60]
        tokens = vc.orvo_encode_text_native(shown, trie)
        ids = vc.orvo_encode_text_native_ids(shown, trie)
        print(f"\n{shown}")
        print(f"  {len(tokens)} tokens: {' '.join(tokens)}")
        print(f"  ids: {ids}")

    # Throughput: the sample repeated, one batch on all cores.
    batch = lines * 400
    nbytes = sum(len(s.encode("utf-8")) for s in batch)
    t0 = time.perf_counter()
    ids = tokenizer.encode_ids_batch(batch)
    secs = time.perf_counter() - t0
    ntokens = sum(map(len, ids))
    print(f"\nthroughput: {len(batch)} texts, {nbytes / 1e6:.2f} MB, {ntokens} tokens in "
          f"{secs * 1000:.0f} ms: {nbytes / secs / 1e6:.1f} MB/s, {ntokens / secs / 1e6:.2f} M tokens/s "
          f"(batch on {os.cpu_count()} CPUs, word memo warming up)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
