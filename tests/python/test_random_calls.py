"""Random calls of the whole module surface from several threads (the
generator lives in fuzz/python_calls.py): no input may kill the process or
make a function return without a result and without an error."""
import os
import pathlib
import subprocess
import sys

import pytest

FUZZER = pathlib.Path(__file__).resolve().parents[2] / "fuzz" / "python_calls.py"


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_random_calls_never_crash(seed):
    out = subprocess.run(
        [sys.executable, str(FUZZER), "--seed", str(seed), "--calls", "3000", "--threads", "3"],
        capture_output=True, text=True, timeout=600, env=dict(os.environ),
    )
    assert out.returncode == 0, out.stderr[-4000:]
    # The generator must reach past argument checking into every area.
    for name in ("orvo_encode_text_native_ids_batch", "orvo_viterbi_decode_batch",
                 "OrvoTokenizer.encode_batch", "OrvoPrefixTrie.insert", "orvo_mine_ngrams"):
        assert name in out.stdout
