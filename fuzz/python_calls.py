"""Random calls of every function and method of the module, with arguments
that are mostly well formed and sometimes not (wrong types, lone
surrogates, raising sequences, generators, lying lengths, huge and
negative numbers, NaN scores, unknown keywords), from several threads at
once over shared tries (so that inserts meet running batches).

    PYTHONPATH=build python3 fuzz/python_calls.py [--seed N] [--calls N] [--threads N]

Any exception a call raises is its answer; the run fails only when the
process dies or a call raises SystemError (a function that returned
nothing without setting an error, or an error with a result). The test
suite runs a few short seeds; `make fuzz` runs longer ones.
"""
import argparse
import gc
import random
import sys
import threading

import velmora_core as v

TOKENS = ["a", "b", "ab", "\u2581", "\u2581a", "<0x61>", "<0xE6>", "<0x97>", "x", "日", "日本",
          "\u2581the", "e\u0301"]
TEXTS = ["", "a", "ab ab", "\ud800", "a\udfff b", "\u2581a", "<|x|>", "\ue000", "\ue001x", "x" * 3000,
         "ab" * 700, "a\u0301", "\U0001F600\u200d\U0001F600", "  ", "\r\n", "\x00", "http://a.b",
         "a@b.c", "0x1f", "日本語テキスト", "\ufb01", "\u2581" * 5, "a'b c\u2019d", "١٢٣",
         "e\u0301\u0301\u0301"]
OPTIONS = ["lowercase", "normalize_unicode", "normalize_punctuation", "normalize_unicode_spaces",
           "collapse_whitespaces", "strip_whitespace", "space_char"]


class Str(str):
    pass


class RaisingSequence:
    """A sequence whose element 35 raises."""

    def __len__(self):
        return 40

    def __getitem__(self, i):
        if i == 35:
            raise RuntimeError("element 35")
        if i >= 40:
            raise IndexError(i)
        return "ab"


class LyingList(list):
    def __len__(self):
        return 10**6


class Hostile:
    """Raises from every conversion hook."""

    def _no(self, *args):
        raise ValueError("no")

    __index__ = __float__ = __bool__ = __hash__ = __eq__ = __str__ = __len__ = _no


ATOMS = [None, 0, 1, -1, 2, 31, 32, 1024, 2**31, 2**32, 2**63, 2**64, -2**63 - 1, 1.5,
         float("nan"), float("inf"), -0.0, True, False, b"abc", bytearray(b"ab"), object(),
         Hostile(), {}, set(), 3j, Str("ab")]


class Caller:
    def __init__(self, rnd, tries):
        self.rnd = rnd
        self.tries = tries
        self.answered = {}

    # --- argument makers: the right kind of value, now and then anything --
    def any(self, depth=0):
        r = self.rnd.random()
        if r < 0.4:
            return self.rnd.choice(TEXTS)
        if r < 0.7 or depth > 1:
            return self.rnd.choice(ATOMS)
        return [self.any(depth + 1) for _ in range(self.rnd.choice([0, 1, 3]))]

    def text(self):
        return self.rnd.choice(TEXTS) if self.rnd.random() < 0.9 else self.any()

    def batch(self):
        rnd = self.rnd
        r = rnd.random()
        k = rnd.choice([0, 1, 2, 31, 32, 33, 64])
        if r < 0.5:
            return [self.text() if rnd.random() < 0.97 else self.any() for _ in range(k)]
        if r < 0.65:
            return tuple(self.text() for _ in range(k))
        if r < 0.75:
            return (self.text() for _ in range(k))
        if r < 0.85:
            return RaisingSequence()
        if r < 0.9:
            return LyingList(["a"] * k)
        return self.any()

    def trie(self):
        return self.rnd.choice(self.tries) if self.rnd.random() < 0.95 else self.any()

    def flag(self):
        return self.rnd.choice([True, False]) if self.rnd.random() < 0.9 else self.any()

    def number(self):
        return self.rnd.choice([0, 1, 2, 3, 5, 64, 2**40]) if self.rnd.random() < 0.9 else self.any()

    def score(self):
        if self.rnd.random() < 0.9:
            return self.rnd.choice([-1.0, 0.0, -3.5, float("nan"), float("inf"), float("-inf"),
                                    1e308, -1e-310])
        return self.any()

    def vocab(self):
        rnd = self.rnd
        out = []
        for _ in range(rnd.choice([0, 1, 3, 8])):
            r = rnd.random()
            if r < 0.6:
                out.append((self.text(), self.score(), self.number()))
            elif r < 0.9:
                out.append((self.text(), self.score()))
            else:
                out.append(self.any())
        return out

    def counts(self):
        if self.rnd.random() < 0.9:
            return {self.rnd.choice(TEXTS): self.rnd.choice([1, 2, 0, -1, 2**62, 2**64])
                    for _ in range(self.rnd.choice([0, 1, 3, 10]))}
        return self.any()

    def space(self):
        if self.rnd.random() < 0.9:
            return self.rnd.choice(["\u2581", " ", "_", "\ud800", "ab", ""])
        return self.any()

    def options(self):
        kw = {o: (self.space() if o == "space_char" else self.flag())
              for o in OPTIONS if self.rnd.random() < 0.3}
        if self.rnd.random() < 0.05:
            kw["unknown"] = 1
        return kw

    # --- calls ---------------------------------------------------------------
    def call(self, name, f, makers):
        args, kw = [], {}
        k = len(makers) if self.rnd.random() < 0.8 else self.rnd.randrange(len(makers) + 2)
        for make in (makers + [self.any, self.any])[:k]:
            if make == self.options:
                kw.update(self.options())
            else:
                args.append(make() if self.rnd.random() < 0.93 else self.any())
        try:
            repr(f(*args, **kw))
        except SystemError:
            raise
        except Exception:
            return
        self.answered[name] = self.answered.get(name, 0) + 1

    def functions(self):
        c = self
        return {
            "orvo_viterbi_decode": [c.text, c.trie, c.flag, c.number],
            "orvo_viterbi_decode_batch": [c.batch, c.trie, c.flag, c.number],
            "orvo_encode_ids_batch": [c.batch, c.trie, c.flag],
            "orvo_encode_tokens_batch": [c.batch, c.trie, c.flag],
            "orvo_encode_text_batch": [c.batch, c.trie, c.flag, c.space],
            "orvo_encode_text_native": [c.text, c.trie, c.flag, c.options],
            "orvo_encode_text_native_ids": [c.text, c.trie, c.flag, c.options],
            "orvo_encode_text_native_batch": [c.batch, c.trie, c.flag, c.options],
            "orvo_encode_text_native_ids_batch": [c.batch, c.trie, c.flag, c.options],
            "orvo_diagnostic_batch": [c.batch, c.trie, c.flag],
            "orvo_diagnostic_viterbi": [c.text, c.trie, c.flag],
            "orvo_forward_backward_expectations": [c.text, c.trie, c.number],
            "orvo_mine_ngrams": [c.counts, c.number, c.batch],
            "orvo_normalize": [c.text, c.space, c.options],
            "orvo_normalize_with_alignment": [c.text, c.options],
            "orvo_pre_tokenize": [c.text],
        }

    def tokenizer_calls(self):
        try:
            tok = v.OrvoTokenizer(self.vocab())
        except Exception:
            return
        makers = {"encode": self.text, "encode_ids": self.text, "encode_batch": self.batch,
                  "encode_ids_batch": self.batch, "from_vocab": self.vocab}
        for _ in range(5):
            m = self.rnd.choice(list(makers))
            self.call("OrvoTokenizer." + m, getattr(tok, m), [makers[m]])

    def trie_call(self):
        t = self.rnd.choice(self.tries)
        makers = {"insert": [self.text, self.score, self.number], "contains": [self.text],
                  "common_prefix_search": [self.text], "max_subword_len": [],
                  "clear_seg_cache": [], "seg_cache_len": []}
        m = self.rnd.choice(["insert"] + list(makers))
        self.call("OrvoPrefixTrie." + m, getattr(t, m), makers[m])

    def run(self, calls):
        functions = self.functions()
        names = sorted(functions)
        for i in range(calls):
            r = self.rnd.random()
            if r < 0.1:
                self.tokenizer_calls()
            elif r < 0.25:
                self.trie_call()
            else:
                name = self.rnd.choice(names)
                self.call(name, getattr(v, name), functions[name])
            if i % 1000 == 0:
                gc.collect()


def make_tries(rnd):
    tries = []
    for _ in range(3):
        t = v.OrvoPrefixTrie()
        for token in TOKENS:
            if rnd.random() < 0.8:
                score = rnd.choice([-1.0, -2.5, 0.0, -1e300, float("-inf"), -5.0])
                extra = [rnd.randrange(50)] if rnd.random() < 0.8 else []
                try:
                    t.insert(token, score, *extra)
                except Exception:
                    pass
        tries.append(t)
    return tries + [v.OrvoPrefixTrie()]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--calls", type=int, default=20000, help="calls per thread")
    ap.add_argument("--threads", type=int, default=3)
    args = ap.parse_args()
    tries = make_tries(random.Random(args.seed))
    callers = [Caller(random.Random(args.seed * 1000 + k), tries) for k in range(args.threads)]
    failures = []

    def work(caller):
        try:
            caller.run(args.calls)
        except SystemError as e:
            failures.append(e)

    threads = [threading.Thread(target=work, args=(c,)) for c in callers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    answered = {}
    for c in callers:
        for name, n in c.answered.items():
            answered[name] = answered.get(name, 0) + n
    print(f"seed {args.seed}: calls answered without error:",
          ", ".join(f"{name} {n}" for name, n in sorted(answered.items())))
    if failures:
        print("SystemError:", failures[0], file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
