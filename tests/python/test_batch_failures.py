"""Batches with failing texts at random places never hang and report the
failure the rules give (the generator lives in fuzz/batch_failures.py; its
own watchdog ends a call that does not return, and the timeout here backs
it up)."""
import os
import pathlib
import subprocess
import sys

import pytest

GENERATOR = pathlib.Path(__file__).resolve().parents[2] / "fuzz" / "batch_failures.py"


@pytest.mark.parametrize("seed, batches, threads", [(1, 2000, 1), (2, 500, 3)])
def test_every_batch_with_failures_returns(seed, batches, threads):
    out = subprocess.run(
        [sys.executable, str(GENERATOR), "--seed", str(seed), "--batches", str(batches),
         "--threads", str(threads), "--watchdog", "300"],
        capture_output=True, text=True, timeout=420, env=dict(os.environ),
    )
    assert out.returncode == 0, out.stderr[-4000:]
    assert out.stdout.count(" batches") == 13 * threads
