"""Encode runs on a local Dask cluster of two worker processes: the same
bytes as one process, and a worker killed mid-run never leaves a silently
incomplete manifest."""
import os
import signal
import subprocess
import sys
import time

import pytest

from conftest import SANITIZED
from tools_helpers import MODEL, SAMPLE

pytest.importorskip("dask.distributed", reason="Dask is not installed (pip install 'dask[distributed]')")
if SANITIZED:
    pytest.skip("worker processes of a Dask cluster under the preloaded sanitizer runtime are "
                "impractical (each starts a sanitized interpreter); the cluster runs in the "
                "plain test run", allow_module_level=True)

from dask.distributed import Client, LocalCluster  # noqa: E402

from velmora_core_tools import encode_corpus  # noqa: E402


def make_inputs(tmp_path, count, repeat):
    lines = open(SAMPLE, encoding="utf-8").read().split("\n")
    paths = []
    for i in range(count):
        p = tmp_path / "in" / f"part-{i:02d}.txt"
        p.parent.mkdir(exist_ok=True)
        # Each file a little different, so that a mix-up would show.
        p.write_text("\n".join(f"{i} {k} {s}" for k in range(repeat) for s in lines) + "\n",
                     encoding="utf-8")
        paths.append(str(p))
    return paths


def tree(path):
    return {name: open(os.path.join(path, name), "rb").read() for name in sorted(os.listdir(path))}


@pytest.fixture(scope="module")
def cluster():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=":0") as c:
        yield c


@pytest.mark.parametrize("fmt", ["npy", "bin"])
def test_cluster_output_is_the_single_process_output(tmp_path, cluster, fmt):
    paths = make_inputs(tmp_path, 5, 20)
    encode_corpus(MODEL, paths, str(tmp_path / "one"), fmt=fmt, progress=False)
    encode_corpus(MODEL, paths, str(tmp_path / "many"), fmt=fmt, dask_address=cluster.scheduler_address,
                  progress=False)
    one, many = tree(tmp_path / "one"), tree(tmp_path / "many")
    assert one == many and "manifest.json" in one and len(one) == 11


def test_workers_keep_a_tokenizer_per_control_setting(tmp_path, cluster):
    # The same vocabulary file with and without control tokens on the same
    # workers: each run gets the tokenizer of its own setting.
    paths = make_inputs(tmp_path, 2, 1)
    with open(paths[0], "a", encoding="utf-8") as f:
        f.write("a <|unk|> b\n")
    for allowed in (False, True):
        one, many = tmp_path / f"one{allowed}", tmp_path / f"many{allowed}"
        encode_corpus(MODEL, paths, str(one), progress=False, control_tokens=allowed)
        encode_corpus(MODEL, paths, str(many), dask_address=cluster.scheduler_address,
                      progress=False, control_tokens=allowed)
        assert tree(one) == tree(many)
    assert tree(tmp_path / "oneFalse") != tree(tmp_path / "oneTrue")


def test_local_cluster_of_processes(tmp_path):
    paths = make_inputs(tmp_path, 3, 5)
    encode_corpus(MODEL, paths, str(tmp_path / "one"), progress=False)
    encode_corpus(MODEL, paths, str(tmp_path / "many"), workers=2, progress=False)
    assert tree(tmp_path / "one") == tree(tmp_path / "many")


def kill_a_busy_worker(client, out_dir, proc):
    """Waits until shards are being written, then kills the process of a
    worker that is running a task. Returns False when the run ended first."""
    while proc.poll() is None:
        if os.path.isdir(out_dir) and any(".tmp-" in n for n in os.listdir(out_dir)):
            busy = [w for w, keys in client.processing().items() if keys]
            if busy:
                pid = client.run(os.getpid, workers=[busy[0]])[busy[0]]
                os.kill(pid, signal.SIGKILL)
                return True
        time.sleep(0.01)
    return False


@pytest.mark.parametrize("allowed_failures", [3, 0], ids=["retried", "given-up"])
def test_a_killed_worker_never_leaves_an_incomplete_manifest(tmp_path, allowed_failures):
    import dask

    paths = make_inputs(tmp_path, 8, 300)
    ref = tmp_path / "ref"
    encode_corpus(MODEL, paths, str(ref), progress=False)
    out = str(tmp_path / "out")
    with dask.config.set({"distributed.scheduler.allowed-failures": allowed_failures}):
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                          dashboard_address=":0") as c, Client(c) as client:
            proc = subprocess.Popen(
                [sys.executable, "-m", "velmora_core_tools", "encode", "--vocab", MODEL, *paths,
                 "--out", out, "--dask", c.scheduler_address],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            killed = kill_a_busy_worker(client, out, proc)
            stdout, stderr = proc.communicate(timeout=300)
    if proc.returncode == 0:
        # Dask ran the lost task again elsewhere: every document once.
        assert tree(out) == tree(ref)
    else:
        assert killed and allowed_failures == 0
        assert "velmora-core: error: " in stderr and "encoding failed on a Dask worker (KilledWorker" in stderr
        assert "run the same command again to resume" in stderr
        assert not os.path.exists(os.path.join(out, "manifest.json"))
        # The resume finishes the job with the same bytes.
        encode_corpus(MODEL, paths, out, progress=False)
        assert tree(out) == tree(ref)
    if allowed_failures == 0:
        assert proc.returncode == 1 or not killed, stdout + stderr
