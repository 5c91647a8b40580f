"""Batches with failing texts at random places, for every batch function of
the module and of the tokenizer class: every call must return (a watchdog
ends the process with the threads' tracebacks when one does not), and its
answer must be the one the rules give.

    PYTHONPATH=build python3 fuzz/batch_failures.py [--seed N] [--batches N]
        [--threads N] [--watchdog SECONDS]

A batch holds 1 to 64 texts, 1 to 3 of them failing in one of the ways its
function can fail (a piece without an id, a word that cannot be decoded, a
text the fused encoders refuse, an element that is not a string or not
encodable); some batches hold no failure at all. The failure raised must be
that of one of the failing texts, alone in the same batch (the first in
order where the texts run on the calling thread, and always for elements,
which are read before any text is encoded); a batch without failures must
give each text's own result. With --threads, that many threads run batches
at once on the shared pool.
"""
import argparse
import faulthandler
import random
import sys
import threading

import velmora_core as v

OK_TEXTS = ["ok", "o k", "", "ok ok", "o ko", "kk o", "ko", "  ok  "]

# What each kind of failing text is, per function family.
MISSING_ID = "x"          # a token without an id
UNCOVERED = "oz"          # no piece covers "z" (its byte pieces have no id either)
CONTROL = "o<|k"          # refused by the fused encoders
ESCAPE = "o\ue000"        # refused by the fused encoders
ELEMENTS = [5, None, "\ud800", b"ok"]


def make_trie():
    trie = v.OrvoPrefixTrie()
    for i, token in enumerate(["o", "k", "ok", "\u2581", " ", "\u2581ok", "\u2581o", "<", "|", "\ue000"]):
        trie.insert(token, -1.0 - i / 10, i)
    trie.insert("x", -1.0, None)
    return trie


def make_tokenizer(byte_fallback):
    vocab = [(t, -1.0 - i / 10, i) for i, t in enumerate(["o", "k", "ok", "\u2581", "\u2581ok", "\u2581o"])]
    return v.OrvoTokenizer(vocab, byte_fallback=byte_fallback)


def functions(trie, tok_bf, tok_strict):
    """(name, call, failing texts, on_pool(n) -> bool)."""
    pool32 = lambda n: n >= 32  # noqa: E731
    always = lambda n: True  # noqa: E731
    never = lambda n: False  # noqa: E731
    return [
        ("orvo_viterbi_decode_batch", lambda t: v.orvo_viterbi_decode_batch(t, trie, False),
         [UNCOVERED], pool32),
        ("orvo_encode_ids_batch bf", lambda t: v.orvo_encode_ids_batch(t, trie, True),
         [MISSING_ID, UNCOVERED], pool32),
        ("orvo_encode_ids_batch", lambda t: v.orvo_encode_ids_batch(t, trie, False),
         [MISSING_ID, UNCOVERED], pool32),
        ("orvo_encode_tokens_batch", lambda t: v.orvo_encode_tokens_batch(t, trie, False),
         [UNCOVERED], pool32),
        ("orvo_encode_text_batch bf", lambda t: v.orvo_encode_text_batch(t, trie, True, " "),
         [MISSING_ID, UNCOVERED], always),
        ("orvo_encode_text_batch", lambda t: v.orvo_encode_text_batch(t, trie, False, " "),
         [MISSING_ID, UNCOVERED], always),
        ("orvo_encode_text_native_batch", lambda t: v.orvo_encode_text_native_batch(t, trie, False),
         [UNCOVERED, CONTROL, ESCAPE], pool32),
        ("orvo_encode_text_native_ids_batch bf", lambda t: v.orvo_encode_text_native_ids_batch(t, trie, True),
         [MISSING_ID, UNCOVERED, CONTROL, ESCAPE], pool32),
        ("orvo_encode_text_native_ids_batch", lambda t: v.orvo_encode_text_native_ids_batch(t, trie, False),
         [MISSING_ID, UNCOVERED, CONTROL, ESCAPE], pool32),
        ("orvo_diagnostic_batch", lambda t: v.orvo_diagnostic_batch(t, trie, False),
         [UNCOVERED], never),
        ("OrvoTokenizer.encode_batch", lambda t: tok_strict.encode_batch(t),
         [UNCOVERED], always),
        ("OrvoTokenizer.encode_ids_batch bf", lambda t: tok_bf.encode_ids_batch(t),
         [UNCOVERED], always),
        ("OrvoTokenizer.encode_ids_batch", lambda t: tok_strict.encode_ids_batch(t),
         [UNCOVERED], always),
    ]


def outcome(call, texts):
    try:
        return ("ok", call(texts))
    except ValueError as e:
        return ("error", str(e))


def comparable(result):
    """Results to compare: spans by their fields, diagnostics by their counts."""
    kind, value = result
    if kind != "ok" or not isinstance(value, (list, dict)):
        return result
    if isinstance(value, dict):
        return kind, sorted((k, x) for k, x in value.items() if k not in ("norm", "pre", "viterbi", "alloc", "total"))
    return kind, [[(s.token, s.start, s.end, s.token_id) if hasattr(s, "token_id") else s for s in row]
                  for row in value]


def one_batch(rng, name, call, failing_kinds, on_pool):
    n = rng.randint(1, 64)
    texts = [rng.choice(OK_TEXTS) for _ in range(n)]
    places = sorted(rng.sample(range(n), min(n, rng.randint(1, 3)))) if rng.random() < 0.9 else []
    use_element = rng.random() < 0.1
    for p in places:
        texts[p] = rng.choice(ELEMENTS) if use_element and p == places[-1] else rng.choice(failing_kinds)
    got = outcome(call, texts)

    elements = [p for p in places if not isinstance(texts[p], str) or texts[p] == "\ud800"]
    if elements:
        # Read before any text is encoded: the first element's message.
        want = outcome(call, [texts[elements[0]]])
        return got == want, (texts, got, want)
    if not places:
        if name == "orvo_diagnostic_batch":
            want = comparable(outcome(call, texts))
        else:
            rows = [outcome(call, [t]) for t in texts]
            want = ("ok", [r[1][0] for r in rows]) if all(r[0] == "ok" for r in rows) else None
            want = comparable(want) if want else want
        return comparable(got) == want, (texts, got, want)
    # Each failing text alone among the passing ones, at its own place.
    alone = []
    for p in places:
        single = [t if i == p or i not in places else "ok" for i, t in enumerate(texts)]
        alone.append(outcome(call, single))
    if any(a[0] != "error" for a in alone) or got[0] != "error":
        return False, (texts, got, alone)
    if on_pool(n):
        return got in alone, (texts, got, alone)
    return got == alone[0], (texts, got, alone[0])


def run(seed, batches, out):
    rng = random.Random(seed)
    trie = make_trie()
    fns = functions(trie, make_tokenizer(True), make_tokenizer(False))
    for name, call, kinds, on_pool in fns:
        for _ in range(batches):
            ok, detail = one_batch(rng, name, call, kinds, on_pool)
            if not ok:
                out.append(f"{name}: {detail!r}"[:2000])
                return
        print(f"{name}: {batches} batches", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--batches", type=int, default=2000, help="batches per function and thread")
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--watchdog", type=float, default=600.0,
                    help="seconds before a call that has not returned ends the process")
    args = ap.parse_args()
    # Every thread's traceback, then exit 1: a batch that never returns
    # fails here instead of stalling the caller.
    faulthandler.dump_traceback_later(args.watchdog, exit=True)
    failures = []
    threads = [threading.Thread(target=run, args=(args.seed * 1000 + k, args.batches, failures))
               for k in range(args.threads)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    faulthandler.cancel_dump_traceback_later()
    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
