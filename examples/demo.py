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
    tool_demo(lines)
    return 0


def tool_demo(lines):
    """The companion tool: a model file imported, a corpus encoded to shards
    with progress, documents decoded back."""
    import tempfile

    from velmora_core_tools import Shard, decode_ids, encode_corpus, load_vocab, write_gguf

    repo = os.path.dirname(HERE)
    print("\n== velmora-core, the companion tool")
    with tempfile.TemporaryDirectory() as tmp:
        model = os.path.join(repo, "tests", "python", "data", "unigram-sample.model")
        small = load_vocab(model)
        small.write_json(os.path.join(tmp, "small.json"))
        size = write_gguf(os.path.join(tmp, "small.json"), os.path.join(tmp, "small.gguf"))
        print(f"$ velmora-core vocab convert tests/python/data/unigram-sample.model small.json --gguf small.gguf")
        print(f"  SentencePiece model read: {len(small)} pieces, {small.tokens[:3]} ..., "
              f"GGUF metadata {size} bytes")

        # The sample, repeated, as a corpus of two files.
        corpus = []
        for name, copies in (("part-a.txt", 1500), ("part-b.txt", 500)):
            path = os.path.join(tmp, name)
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(lines * copies) + "\n")
            corpus.append(path)
        out = os.path.join(tmp, "shards")
        print("$ velmora-core encode --vocab examples/data/vocab-strict.json part-a.txt part-b.txt "
              "--out shards", flush=True)
        t0 = time.perf_counter()
        manifest = encode_corpus(os.path.join(HERE, "data", "vocab-strict.json"), corpus, out,
                                 progress=True)
        secs = time.perf_counter() - t0
        print(f"  {len(manifest['files'])} shards, {manifest['documents']} documents, "
              f"{manifest['tokens']} tokens ({manifest['ids_dtype']}), {manifest['bytes'] / 1e6:.2f} MB "
              f"in {secs:.2f} s (vocabulary loading included): {manifest['bytes'] / secs / 1e6:.1f} MB/s")
        print(f"  files: {', '.join(sorted(os.listdir(out)))}")

        vocab = load_vocab(os.path.join(HERE, "data", "vocab-strict.json"))
        shard = Shard(os.path.join(out, "part-b"), vocab)
        for k in (0, 4, 6):
            ids = shard.document(k)
            text = decode_ids(vocab, ids)
            print(f"$ velmora-core decode --vocab examples/data/vocab-strict.json --shard shards/part-b --doc {k}")
            print(f"  {len(ids)} ids -> {text[:60]}{'...' if len(text) > 60 else ''}"
                  f"  (same as the input line: {text == lines[k]})")


if __name__ == "__main__":
    sys.exit(main())
