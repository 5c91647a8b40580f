"""velmora_core against SentencePiece, Hugging Face tokenizers and tokie on
the same vocabulary and corpus, in one run.

    PYTHONPATH=build python3 bench/compare.py [--data ../shared/bench-data] [--quick]
        [--baseline OTHER_BUILD]

Without the benchmark data beside the repository it falls back to the
repository's own vocabulary and corpus cut (tests/data/corpus.txt), without
SentencePiece (there is no .model for that vocabulary in the repository),
and says so.

Modes: (a) one call per corpus line, single thread, to ids, from a fresh
tokenizer (cold) and (a') again after one untimed pass over the corpus
(warm: every peer's caches filled); (a'') the same warm mode over the
corpus's first half, whose distinct words our memo holds whole (the full
corpus has more of them than the memo's 100,000 entries, so each pass
empties it once and (a') starts nearly cold); (b) the whole corpus as one batch on
all cores; (b') the same as one flat batch (numpy ids and document ends),
ours against tokie's, each in a fresh process; (c) the corpus cut into 64-byte pieces, one call each; (d) peak
RSS of a process with the vocabulary loaded.
Then N Python threads calling the single-text encoder against one batch
call, and the RSS of one trie's memo filled to 100,000 long words.
Every measurement starts from a fresh tokenizer object (so our word memo
starts cold, except in (a') and (a'')) and from a collected heap, and is
repeated (--repeat, default 3) with the peers taking turns, in reverse
order every other round; the best run of each counts, so that no peer is
judged by a spell in which the host happened to be slow.
Before any measurement every text's UTF-8 form is cached in its str object
(the peers read it through the same C API call, and whoever runs first
would otherwise pay for the encoding alone).
tokie reads a tokenizer.json: the one the Hugging Face model above saves.
With --baseline, the module of another build (say, of an older commit)
joins as one more peer, "baseline", so that a change is measured against
the code before it in the same run, round by round.
"""
import argparse
import atexit
import ctypes
import gc
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DATA = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "bench-data"))
REPO = os.path.normpath(os.path.join(HERE, ".."))


def in_repo_data():
    """A folder laid out like the benchmark data, made of the repository's own
    files: the corpus cut, the strict vocabulary and its lenient form."""
    folder = tempfile.mkdtemp(prefix="velmora-bench-")
    atexit.register(shutil.rmtree, folder, True)
    os.symlink(os.path.join(REPO, "tests", "data", "corpus.txt"), os.path.join(folder, "dev.txt"))
    strict = os.path.join(REPO, "examples", "data", "vocab-strict.json")
    os.symlink(strict, os.path.join(folder, "vocab-strict.json"))
    with open(strict, encoding="utf-8") as f:
        entries = sorted(json.load(f), key=lambda e: e[2])
    with open(os.path.join(folder, "vocab-lenient.json"), "w", encoding="utf-8") as f:
        json.dump({"vocab": [[t, p] for t, p, _ in entries]}, f)
    return folder


def load_lines(data, quick):
    with open(os.path.join(data, "dev.txt"), encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f]
    return lines[: len(lines) // 8] if quick else lines


def pieces_of(lines, size=64):
    """The corpus cut into pieces of at most `size` UTF-8 bytes, at
    character boundaries."""
    out = []
    for line in lines:
        b = line.encode("utf-8")
        i = 0
        while i < len(b):
            j = min(i + size, len(b))
            while j < len(b) and (b[j] & 0xC0) == 0x80:
                j -= 1
            out.append(b[i:j].decode("utf-8"))
            i = j
    return out


# --- the tokenizers -------------------------------------------------------------


def load_build(build):
    """The module in the build folder `build`, loaded under its own name but
    kept out of sys.modules, so that it lives beside the one on the path."""
    import glob
    import importlib.machinery
    import importlib.util

    paths = glob.glob(os.path.join(build, "velmora_core*.so"))
    if not paths:
        sys.exit(f"no velmora_core*.so in {build}")
    loader = importlib.machinery.ExtensionFileLoader("velmora_core", paths[0])
    spec = importlib.util.spec_from_file_location("velmora_core", paths[0], loader=loader)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def make_ours(data, build=None):
    if build is None:
        import velmora_core as vc
    else:
        vc = load_build(build)

    with open(os.path.join(data, "vocab-strict.json"), encoding="utf-8") as f:
        vocab = [tuple(e) for e in json.load(f)]
    return vc.OrvoTokenizer(vocab)


def make_spm(data):
    import sentencepiece as spm

    return spm.SentencePieceProcessor(model_file=os.path.join(data, "spm-unigram-32k.model"))


def make_hf(data):
    from tokenizers import Tokenizer, models, normalizers, pre_tokenizers

    with open(os.path.join(data, "vocab-lenient.json"), encoding="utf-8") as f:
        vocab = [(t, s) for t, s, *_ in json.load(f)["vocab"]]
    tk = Tokenizer(models.Unigram(vocab, unk_id=0, byte_fallback=True))
    tk.normalizer = normalizers.NFKC()
    tk.pre_tokenizer = pre_tokenizers.Metaspace(replacement="\u2581")
    return tk


_TOKIE_JSON = {}


def make_tokie(data):
    import tokie

    if data not in _TOKIE_JSON:
        folder = tempfile.mkdtemp(prefix="velmora-tokie-")
        atexit.register(shutil.rmtree, folder, True)
        path = os.path.join(folder, "tokenizer.json")
        make_hf(data).save(path)
        _TOKIE_JSON[data] = path
    return tokie.Tokenizer.from_json(_TOKIE_JSON[data])


def count_lists(out):
    return sum(len(ids) for ids in out)


# name: (make, one text to ids, a batch of texts on n threads, tokens in a
# batch's result)
PEERS = {
    "velmora_core": (
        make_ours,
        lambda t, s: t.encode_ids(s),
        lambda t, ss, n: t.encode_ids_batch(ss),
        count_lists,
    ),
    "sentencepiece": (
        make_spm,
        lambda t, s: t.encode(s),
        lambda t, ss, n: t.encode(ss, num_threads=n),
        count_lists,
    ),
    "hf_tokenizers": (
        make_hf,
        lambda t, s: t.encode(s).ids,
        lambda t, ss, n: [e.ids for e in t.encode_batch(ss)],
        count_lists,
    ),
    # Its flat batch: all ids in one array and the per-text counts.
    "tokie": (
        make_tokie,
        lambda t, s: t.encode(s, add_special_tokens=False).ids,
        lambda t, ss, n: t.encode_batch_flat(ss, add_special_tokens=False),
        lambda out: int(out[1].sum()),
    ),
}


def memo_words(data, texts):
    """How many distinct words one pass over `texts` leaves in our memo, or
    None when the pass fills it and it empties (the memo is cleared whole
    at its limit)."""
    import velmora_core as vc

    with open(os.path.join(data, "vocab-strict.json"), encoding="utf-8") as f:
        vocab = json.load(f)
    trie = vc.OrvoPrefixTrie()
    for token, log_p, token_id in vocab:
        trie.insert(token, log_p, token_id)
    held = 0
    for s in texts:
        vc.orvo_encode_text_native_ids(s, trie)
        now = trie.seg_cache_len()
        if now < held:
            return None
        held = now
    return held


# Set by --baseline, and passed on to the RSS subprocesses by environment.
BASELINE = os.environ.get("VELMORA_COMPARE_BASELINE")
if BASELINE:
    PEERS["baseline"] = (lambda data: make_ours(data, BASELINE),) + PEERS["velmora_core"][1:]


def cache_utf8(texts):
    """Makes CPython cache the UTF-8 form of every text in the str object."""
    as_utf8 = ctypes.pythonapi.PyUnicode_AsUTF8AndSize
    as_utf8.argtypes = [ctypes.py_object, ctypes.c_void_p]
    as_utf8.restype = ctypes.c_void_p
    for t in texts:
        as_utf8(t, None)


def timed(fn):
    t0 = time.perf_counter()
    out = fn()
    return time.perf_counter() - t0, out


def run_once(name, data, texts, batch, threads, warm=False):
    make, one, many, count = PEERS[name]
    tok = make(data)
    if batch:
        gc.collect()
        secs, out = timed(lambda: many(tok, texts, threads))
        ntok = count(out)
    else:
        if warm:
            for s in texts:
                one(tok, s)
        gc.collect()
        secs, out = timed(lambda: [one(tok, s) for s in texts])
        ntok = count_lists(out)
    del tok, out
    return secs, ntok


def measure_all(data, texts, nbytes, batch, threads, repeat, warm=False):
    """Every peer, `repeat` rounds taking turns (so that a slow spell of the
    host falls on all of them alike); the best round of each counts."""
    best = {}
    for round_ in range(repeat):
        # Every other round in reverse order, so that no peer always runs
        # first or last (the heap and the collector's state that a peer
        # leaves behind slow the next one down).
        order = list(PEERS) if round_ % 2 == 0 else list(reversed(PEERS))
        for name in order:
            secs, ntok = run_once(name, data, texts, batch, threads, warm)
            if name not in best or secs < best[name][0]:
                best[name] = (secs, ntok)
    return {name: {"secs": secs, "mbps": nbytes / secs / 1e6, "tokps": ntok / secs, "tokens": ntok}
            for name, (secs, ntok) in best.items()}


def report(title, results):
    print(f"\n{title}")
    ours = results["velmora_core"]
    for name, r in results.items():
        ratio = "" if name == "velmora_core" else f"   velmora_core is {ours['mbps'] / r['mbps']:.2f}x"
        print(f"  {name:14s} {r['mbps']:8.2f} MB/s {r['tokps'] / 1e6:8.2f} Mtok/s "
              f"({r['tokens']} tokens){ratio}")


RSS_SCRIPT = textwrap.dedent(
    """
    import gc, sys
    sys.path[:0] = sys.argv[3:]
    import compare as peers

    def status(key):
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])

    base = status("VmRSS")
    tok = peers.PEERS[sys.argv[1]][0](sys.argv[2])
    peers.PEERS[sys.argv[1]][1](tok, "warm up the structures once")
    gc.collect()
    print(base, status("VmRSS"), status("VmHWM"))
    """
)


def rss(name, data):
    """RSS (KiB) of a fresh interpreter: before loading, after loading, and
    its peak."""
    out = subprocess.run(
        [sys.executable, "-c", RSS_SCRIPT, name, data, HERE] + sys.path,
        capture_output=True, text=True, check=True,
    )
    return tuple(map(int, out.stdout.split()))


def threads_vs_batch(data, texts, nbytes, nthreads):
    import velmora_core as vc

    tok = make_ours(data)
    trie = vc.OrvoPrefixTrie()
    with open(os.path.join(data, "vocab-strict.json"), encoding="utf-8") as f:
        for t, p, i in json.load(f):
            trie.insert(t, p, i)
    safe = [t for t in texts if "<|" not in t and "\ue000" not in t and "\ue001" not in t]
    vc.orvo_encode_text_native_ids_batch(safe, trie)  # same warm memo for both
    parts = [safe[i::nthreads] for i in range(nthreads)]

    def work(part):
        for s in part:
            vc.orvo_encode_text_native_ids(s, trie)

    t0 = time.perf_counter()
    ths = [threading.Thread(target=work, args=(p,)) for p in parts]
    for th in ths:
        th.start()
    for th in ths:
        th.join()
    t_threads = time.perf_counter() - t0
    t_batch, _ = timed(lambda: vc.orvo_encode_text_native_ids_batch(safe, trie))
    del tok
    print(f"\n{nthreads} Python threads, one orvo_encode_text_native_ids call per text: "
          f"{nbytes / t_threads / 1e6:.2f} MB/s; one orvo_encode_text_native_ids_batch call: "
          f"{nbytes / t_batch / 1e6:.2f} MB/s (warm memo)")


FLAT_SCRIPT = textwrap.dedent(
    """
    import ctypes, gc, json, os, sys, time
    sys.path[:0] = sys.argv[4:]
    import compare as peers

    data, name, quick = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
    lines = peers.load_lines(data, quick)
    peers.cache_utf8(lines)
    if name == "tokie":
        tok = peers.make_tokie(data)
        run = lambda: tok.encode_batch_flat(lines, add_special_tokens=False)
        count = lambda out: int(out[1].sum())
    else:
        from velmora_core_tools import FlatEncoder, load_vocab
        enc = FlatEncoder(load_vocab(os.path.join(data, "vocab-strict.json")))
        run = lambda: enc.encode_batch_flat(lines)
        count = lambda out: len(out[0])
    gc.collect()
    t0 = time.perf_counter()
    out = run()
    print(json.dumps([time.perf_counter() - t0, count(out)]))
    """
)


def flat_batches(data, nbytes, quick, repeat):
    """Our flat batch (velmora_core_tools.encode_batch_flat: ids and ends as
    numpy arrays) against tokie's encode_batch_flat, each in a fresh
    process: tokie's objects share one cache of whole texts, so a second
    pass in one process, even from a new object, would be warm. The best of
    `repeat` rounds, taking turns."""
    names = ["velmora_core"] + (["tokie"] if "tokie" in PEERS else [])
    best = {}
    for round_ in range(repeat):
        for name in names if round_ % 2 == 0 else reversed(names):
            out = subprocess.run(
                [sys.executable, "-c", FLAT_SCRIPT, data, name, "1" if quick else "0", HERE,
                 os.path.join(REPO, "python")] + sys.path,
                capture_output=True, text=True, check=True)
            secs, ntok = json.loads(out.stdout)
            if name not in best or secs < best[name][0]:
                best[name] = (secs, ntok)
    return {name: {"secs": secs, "mbps": nbytes / secs / 1e6, "tokps": ntok / secs, "tokens": ntok}
            for name, (secs, ntok) in best.items()}


MEMO_SCRIPT = textwrap.dedent(
    """
    import gc, random, sys, velmora_core as vc

    def rss():
        with open("/proc/self/status") as f:
            return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))

    trie = vc.OrvoPrefixTrie()
    for c in "abcdefghijklmnopqrstuvwxyz":
        trie.insert(c, -1.0, ord(c))
    fb = sys.argv[1] == "1"
    rng = random.Random(1)
    letters = "abcdefghijklmnopqrstuvwxyz" if not fb else "abcdefghijklmnopqrstuvwxyz\u00e9\u00fc"
    words = ["".join(rng.choice(letters) for _ in range(40)) for _ in range(100000)]
    gc.collect()
    before = rss()
    for i in range(0, len(words), 1000):
        vc.orvo_encode_tokens_batch(words[i:i + 1000], trie, fb)
    gc.collect()
    print(trie.seg_cache_len(), rss() - before)
    """
)


def memo_rss():
    for fb in ("0", "1"):
        out = subprocess.run([sys.executable, "-c", MEMO_SCRIPT, fb], capture_output=True,
                             text=True, check=True)
        n, kib = map(int, out.stdout.split())
        print(f"  memo with {n} words of 40 characters, byte_fallback={fb == '1'}: "
              f"+{kib / 1024:.1f} MiB resident")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default=DEFAULT_DATA)
    ap.add_argument("--quick", action="store_true", help="an eighth of the corpus")
    ap.add_argument("--threads", type=int, default=os.cpu_count())
    ap.add_argument("--repeat", type=int, default=3, help="runs per measurement; the best counts")
    ap.add_argument("--baseline", help="another build folder whose module joins as a peer")
    args = ap.parse_args()
    if args.baseline:
        global BASELINE
        BASELINE = os.environ["VELMORA_COMPARE_BASELINE"] = os.path.abspath(args.baseline)
        PEERS["baseline"] = (lambda data: make_ours(data, BASELINE),) + PEERS["velmora_core"][1:]

    if not os.path.exists(os.path.join(args.data, "dev.txt")):
        print(f"no benchmark data at {args.data}: using the repository's own corpus cut "
              "(tests/data/corpus.txt) and vocabulary")
        args.data = in_repo_data()
    else:
        print(f"benchmark data: {args.data}")
    if not os.path.exists(os.path.join(args.data, "spm-unigram-32k.model")):
        print("sentencepiece left out: no .model for this vocabulary")
        del PEERS["sentencepiece"]

    try:
        import tokie  # noqa: F401
    except ImportError:
        print("tokie left out: not installed")
        del PEERS["tokie"]

    lines = load_lines(args.data, args.quick)
    nbytes = sum(len(s.encode("utf-8")) for s in lines)
    pieces = pieces_of(lines)
    cache_utf8(lines)
    cache_utf8(pieces)
    print(f"corpus: {len(lines)} lines, {nbytes / 1e6:.2f} MB; {args.threads} threads for batches; "
          f"best of {args.repeat} runs each")

    r = args.repeat
    single = measure_all(args.data, lines, nbytes, False, 1, r)
    report("(a) one call per line, single thread, to ids, from a fresh tokenizer", single)
    report("(a') the same after one untimed pass (warm)",
           measure_all(args.data, lines, nbytes, False, 1, r, warm=True))
    half = lines[: len(lines) // 2]
    held = memo_words(args.data, half)
    half_bytes = sum(len(s.encode("utf-8")) for s in half)
    fits = f"{held} distinct words, all in the memo" if held is not None else "more words than the memo holds"
    report(f"(a'') warm, over the corpus's first half ({len(half)} lines, {half_bytes / 1e6:.2f} MB; "
           f"{fits})", measure_all(args.data, half, half_bytes, False, 1, r, warm=True))
    batch = measure_all(args.data, lines, nbytes, True, args.threads, r)
    report(f"(b) the whole corpus as one batch ({args.threads} threads)", batch)
    for name in ("velmora_core", "baseline"):
        if name in batch:
            print(f"  {name} batch / single thread: "
                  f"{batch[name]['mbps'] / single[name]['mbps']:.2f}x")
    report(f"(b') the whole corpus as one flat batch, ids and ends as arrays "
           f"({os.cpu_count()} threads, each from a fresh process)",
           flat_batches(args.data, nbytes, args.quick, r))
    report(f"(c) {len(pieces)} pieces of at most 64 bytes, one call each",
           measure_all(args.data, pieces, nbytes, False, 1, r))
    print("\n(d) RSS with the vocabulary loaded (fresh interpreter)")
    for n in PEERS:
        base, loaded, peak = rss(n, args.data)
        print(f"  {n:14s} {loaded / 1024:7.1f} MiB resident ({(loaded - base) / 1024:+.1f} MiB for "
              f"the tokenizer), peak {peak / 1024:.1f} MiB")
    threads_vs_batch(args.data, lines, nbytes, args.threads)
    print("\nmemo of one trie filled to 100,000 entries")
    memo_rss()


if __name__ == "__main__":
    main()
