"""klarvex.distributed.render_many on a cluster of this machine's loopback:
one task per file, a worker killed while it renders, every output complete
and the same as a single machine's, nothing left behind."""

import json
import os
import signal
import subprocess
import sys
import threading
import time

import pytest
import soundfile
from distributed import Client, LocalCluster
from distributed.diagnostics.plugin import WorkerPlugin

from klarvex.distributed import SUMMARIES, render_many
from conftest import RENDER, music

FILES = 24
VICTIM = 11  # the file whose worker is killed, long enough to be caught rendering
SETTINGS = dict(threshold=-30, ratio=3, release=120, follower="hilbert")
OPTIONS = ["--threshold=-30", "--ratio=3", "--release=120", "--follower=hilbert"]
BOUND = 240  # seconds a batch may take before the test gives up on it


class KillWhileRendering(WorkerPlugin):
    """Kills its worker's process with SIGKILL, once in the whole cluster,
    while the worker renders the victim: when the output is open in the
    batch's staging folder. The marker file says which happened."""

    def __init__(self, output_dir, marker):
        self.output_dir, self.marker = output_dir, marker

    def transition(self, key, start, finish, **kwargs):
        if finish == "executing" and str(key).endswith(f"-{VICTIM}"):
            threading.Thread(target=self._watch, daemon=True).start()

    def _watch(self):
        try:
            fd = os.open(self.marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY)
        except FileExistsError:
            return
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self._writing():
                os.write(fd, b"killed while rendering")
                os.close(fd)
                os.kill(os.getpid(), signal.SIGKILL)
            time.sleep(0.0005)
        os.write(fd, b"missed")

    def _writing(self):
        staging = os.path.join(self.output_dir, ".klarvex-batch-")
        for name in os.listdir("/proc/self/fd"):
            try:
                if os.readlink(f"/proc/self/fd/{name}").startswith(staging):
                    return True
            except OSError:
                pass
        return False


@pytest.fixture(scope="module")
def batch(tmp_path_factory):
    """24 files, one of them a minute long, and what klarvex-render makes of
    them on this machine alone."""
    folder = tmp_path_factory.mktemp("batch")
    inputs = []
    for i in range(FILES):
        path = folder / "in" / f"take-{i:02d}.wav"
        path.parent.mkdir(exist_ok=True)
        soundfile.write(path, music(seconds=60 if i == VICTIM else 2, seed=i).T, 44100, subtype="PCM_16")
        inputs.append(str(path))
    reference = folder / "reference"
    report = folder / "reference.json"
    subprocess.run([RENDER, "--quiet", "--json", str(report), *OPTIONS, "-o", str(reference), *inputs], check=True)
    return inputs, reference, json.loads(report.read_text())


def bounded(work):
    """work() in a thread, for at most BOUND seconds."""
    outcome = {}
    thread = threading.Thread(target=lambda: outcome.update(value=work()), daemon=True)
    thread.start()
    thread.join(BOUND)
    assert not thread.is_alive(), f"the batch took more than {BOUND} s"
    assert "value" in outcome, "the batch failed"
    return outcome["value"]


def check_batch(output_dir, marker, batch, summaries=None):
    inputs, reference, expected = batch
    names = [os.path.basename(p) for p in inputs]
    assert open(marker).read() == "killed while rendering"
    assert sorted(os.listdir(output_dir)) == sorted(names + [SUMMARIES])  # no temporary, no staging folder
    for name in names:
        assert (output_dir / name).read_bytes() == (reference / name).read_bytes(), name
    lines = [json.loads(line) for line in (output_dir / SUMMARIES).read_text().splitlines()]
    if summaries is not None:
        assert lines == summaries
    assert [line["output_file"] for line in lines] == [str(output_dir / name) for name in names]
    strip = lambda s: {k: v for k, v in s.items() if k not in ("input_file", "output_file")}
    assert [strip(line) for line in lines] == [strip(s) for s in expected]


def test_a_local_cluster_survives_a_killed_worker(tmp_path, batch):
    output_dir, marker = tmp_path / "out", str(tmp_path / "killed")
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0") as cluster, Client(cluster) as client:
        client.register_worker_plugin(KillWhileRendering(str(output_dir), marker), name="kill")
        summaries = bounded(lambda: render_many(batch[0], output_dir, client=client, **SETTINGS))
    check_batch(output_dir, marker, batch, summaries)


def start(command, log):
    return subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, start_new_session=True,
                            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))


def stop(process):
    """The process and everything it started (its session), gently first."""
    for sent in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sent)
        except ProcessLookupError:
            return
        try:
            process.wait(timeout=20)
            return
        except subprocess.TimeoutExpired:
            pass


def scheduler_address(path):
    """The address in the scheduler's file, once it is written whole."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            return json.loads(path.read_text())["address"]
        except (OSError, ValueError, KeyError):
            time.sleep(0.1)
    raise AssertionError("the scheduler wrote no address")


def test_a_scheduler_and_workers_started_as_commands(tmp_path, batch):
    output_dir, marker = tmp_path / "out", str(tmp_path / "killed")
    address_file = tmp_path / "scheduler.json"
    log = open(tmp_path / "cluster.log", "w")
    processes = []
    try:
        processes.append(start(["dask", "scheduler", "--host", "127.0.0.1", "--port", "0", "--dashboard-address", "127.0.0.1:0",
                                "--scheduler-file", str(address_file)], log))
        address = scheduler_address(address_file)
        assert address.startswith("tcp://127.0.0.1:")
        processes.append(start(["dask", "worker", address, "--nworkers", "2", "--nthreads", "1",
                                "--host", "127.0.0.1", "--no-dashboard", "--dashboard-address", "127.0.0.1:0"], log))
        with Client(address, timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
            client.register_worker_plugin(KillWhileRendering(str(output_dir), marker), name="kill")
            shell = bounded(lambda: subprocess.run(
                [sys.executable, "-m", "klarvex", "render-many", "--scheduler", address, "-o", str(output_dir),
                 *batch[0], *OPTIONS], capture_output=True, text=True, timeout=BOUND))
        assert shell.returncode == 0, shell.stderr
        assert f"{FILES} of {FILES} rendered" in shell.stdout
    finally:
        for process in reversed(processes):
            stop(process)
        log.close()
    check_batch(output_dir, marker, batch)


def test_without_a_client_a_cluster_of_this_machine_renders_and_reports_failures(tmp_path):
    good = [tmp_path / f"good-{i}.flac" for i in range(2)]
    for i, path in enumerate(good):
        soundfile.write(path, music(seconds=1, seed=i).T, 44100)
    broken = tmp_path / "broken.wav"
    broken.write_bytes(b"RIFF, but nothing else")
    existing = tmp_path / "out" / "broken.wav"
    existing.parent.mkdir()
    existing.write_bytes(b"an older file")
    summaries = bounded(lambda: render_many([good[0], broken, good[1]], tmp_path / "out", preset="bass"))
    assert [s["ok"] for s in summaries] == [True, False, True]
    assert "broken.wav" in summaries[1]["error"] and existing.read_bytes() == b"an older file"
    assert sorted(os.listdir(tmp_path / "out")) == ["broken.wav", "good-0.flac", "good-1.flac", SUMMARIES]
    assert summaries[0]["output_format"].startswith("FLAC")


@pytest.mark.parametrize("inputs, keywords, words", [
    (["a/x.wav", "b/x.wav"], {}, "would both be rendered into 'x.wav'"),
    (["a.wav"], dict(ratio=50), "ratio=50: outside the range"),
    (["a.wav"], dict(type="zip"), "type='zip'"),
])
def test_a_batch_that_cannot_be_right_is_refused_before_any_task(tmp_path, inputs, keywords, words):
    with pytest.raises(ValueError, match=words):
        render_many(inputs, tmp_path / "out", client="tcp://127.0.0.1:1", **keywords)
    assert not (tmp_path / "out").exists()
