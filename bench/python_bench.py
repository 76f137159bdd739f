#!/usr/bin/python3
"""The Python package's speed (bench/README.md has the figures and how they
were taken):

  process  Compressor.process on stereo float32 against the machine alone on
           the same samples (klarvex_bench_floor: host-scale interleaved
           blocks through the embedded host, as klarvex-bench runs it), in
           interleaved pairs in one process, the smallest of each;
  batch    klarvex.distributed.render_many of FILES files of SECONDS seconds
           on a LocalCluster of 1 worker and one of 4, both started before
           the clock, a run on each in turn, the smallest of the runs each.

Run it pinned (taskset -c 0-4 python3 bench/python_bench.py: four cores
for the workers, one for the scheduler and the client) with
PYTHONPATH at the build's python/ folder. --smoke: a second of audio and two
tiny files, for CI, which checks that it runs and never judges the times.
"""

import argparse
import os
import tempfile
import time

import numpy

import klarvex
import klarvex_bench_floor
from klarvex.distributed import render_many

SETTINGS = dict(threshold=-22, ratio=4, attack=10, release=150)  # as klarvex-bench's cases


def material(seconds, rate=44100, seed=7):
    """Programme-like stereo: tones under bursts, noise, quiet stretches."""
    rng = numpy.random.default_rng(seed)
    t = numpy.arange(int(seconds * rate)) / rate
    rows = []
    for c in range(2):
        tone = sum(numpy.sin(2 * numpy.pi * f * t + rng.uniform(0, 6)) for f in rng.uniform(60, 3000, 5)) / 5
        bursts = 0.1 + (numpy.sin(2 * numpy.pi * (0.9 + 0.3 * c) * t) > 0).astype(float)
        signal = tone * bursts + 0.05 * rng.standard_normal(t.size)
        rows.append(0.9 * signal / numpy.abs(signal).max())
    return numpy.array(rows, dtype=numpy.float32)


def timed(work):
    start = time.perf_counter()
    result = work()
    return time.perf_counter() - start, result


def bench_process(seconds, repeats):
    samples = material(seconds)
    host_scale = numpy.ascontiguousarray((samples * 32768).T).reshape(-1)
    for follower in ("peak", "hilbert"):
        compressor = klarvex.Compressor(follower=follower, **SETTINGS)
        machine = [compressor._raw[e["option"]] for e in klarvex.settings()[:10]]
        ours, floor = [], []
        for _ in range(repeats):
            t, out = timed(lambda: compressor.process(samples, 44100))
            ours.append(t)
            t, alone = timed(lambda: klarvex_bench_floor.machine_alone(host_scale, 2, 44100, machine))
            floor.append(t)
        assert numpy.array_equal(out.T.reshape(-1) * 32768, alone), "process and the machine disagree"
        frames = samples.shape[1]
        print(f"process {follower:7s} {seconds:g} s stereo float32: {min(ours) / frames * 1e9:7.2f} ns/frame, "
              f"machine alone {min(floor) / frames * 1e9:7.2f} ns/frame, ratio {min(ours) / min(floor):.3f}")


def bench_batch(files, seconds, repeats, workers):
    from distributed import Client, LocalCluster
    import soundfile

    with tempfile.TemporaryDirectory() as folder:
        inputs = []
        for i in range(files):
            path = os.path.join(folder, f"in-{i:02d}.wav")
            soundfile.write(path, material(seconds, seed=i).T, 44100, subtype="PCM_16")
            inputs.append(path)
        clusters = {count: LocalCluster(n_workers=count, threads_per_worker=1, processes=True, host="127.0.0.1",
                                        dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0") for count in workers}
        clients = {count: Client(cluster) for count, cluster in clusters.items()}
        try:
            for count, client in clients.items():
                render_many(inputs[:count], os.path.join(folder, "warm"), client=client, **SETTINGS)
            runs = {count: [] for count in workers}
            for _ in range(repeats):  # the clusters in turn, so that both see the same load
                for count, client in clients.items():
                    out = os.path.join(folder, f"out-{count}")
                    runs[count].append(timed(lambda: render_many(inputs, out, client=client, **SETTINGS))[0])
        finally:
            for closing in [*clients.values(), *clusters.values()]:
                closing.close()
        for count in workers:
            print(f"render_many {files} files of {seconds:g} s, {count} worker(s): {min(runs[count]):.2f} s")
        first, last = workers[0], workers[-1]
        print(f"render_many speed-up {last} workers against {first}: {min(runs[first]) / min(runs[last]):.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--only", choices=["process", "batch"])
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--files", type=int, default=32)
    parser.add_argument("--repeats", type=int, default=5)
    arguments = parser.parse_args()
    if arguments.smoke:
        bench_process(1, 1)
        bench_batch(2, 1, 1, (1, 2))
        return
    print(f"cores this process may use: {sorted(os.sched_getaffinity(0))}")
    if arguments.only in (None, "process"):
        bench_process(arguments.seconds, arguments.repeats)
    if arguments.only in (None, "batch"):
        bench_batch(arguments.files, arguments.seconds, max(1, arguments.repeats // 2), (1, 4))


if __name__ == "__main__":
    main()
