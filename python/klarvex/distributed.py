"""Batches of files on a Dask cluster: klarvex.render, one task per file.

    from klarvex.distributed import render_many
    summaries = render_many(files, "out/", preset="spoken-word")             # a cluster on this machine
    summaries = render_many(files, "out/", client="tcp://10.0.0.5:8786")     # any scheduler

The inputs and the output folder must be on storage every worker sees, under
the same paths.
"""

import json
import os
import shutil
import stat
import tempfile
import uuid

from ._render import RenderError, job_arguments, render

# The summaries of a batch, one JSON object a line in the inputs' order,
# beside the outputs.
SUMMARIES = "klarvex-summaries.jsonl"


def _render_task(source, target, staging, keywords):
    """On a worker: one file. It is rendered into the batch's own staging
    folder beside the output and renamed over the output once complete, so a
    worker that dies leaves nothing but in that folder, which the batch
    removes. An output that is not a plain file (a link, a device) is
    rendered to as the renderer does it."""
    try:
        kind = os.lstat(target).st_mode
    except FileNotFoundError:
        kind = None
    direct = kind is not None and not stat.S_ISREG(kind)
    staged = target if direct else os.path.join(staging, os.path.basename(target))
    try:
        summary = render(source, staged, threads=1, **keywords)
    except RenderError as failure:
        summary = failure.summary
    else:
        if not direct:
            if kind is not None:
                shutil.copymode(target, staged)
            os.replace(staged, target)
    summary["output_file"] = target
    return summary


def _outputs(inputs, output_dir):
    targets, seen = [], {}
    for source in inputs:
        name = os.path.basename(source)
        if name in seen:
            raise ValueError(f"{seen[name]!r} and {source!r} would both be rendered into {name!r}")
        seen[name] = source
        targets.append(os.path.join(output_dir, name))
    return targets


def _write_summaries(output_dir, summaries):
    """The JSON lines, as a complete new file."""
    with tempfile.NamedTemporaryFile("w", dir=output_dir, prefix=".klarvex-", delete=False, encoding="utf-8") as file:
        try:
            for summary in summaries:
                file.write(json.dumps(summary) + "\n")
            file.flush()
            os.fsync(file.fileno())
        except BaseException:
            os.unlink(file.name)
            raise
    os.chmod(file.name, 0o666 & ~_umask())
    os.replace(file.name, os.path.join(output_dir, SUMMARIES))


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def _local_client(workers):
    from distributed import Client, LocalCluster

    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0")
    return Client(cluster), cluster


def render_many(inputs, output_dir, client=None, **settings):
    """Renders every input file into output_dir under its own name, one Dask
    task per file, as klarvex.render does (the same keywords: preset, float,
    type, quality and the Compressor's settings). client: a
    dask.distributed Client, a scheduler's address, or None for a cluster of
    one process per core on this machine.

    Each output is published by the worker that rendered it, complete or not
    at all; a task whose worker dies is rendered again on another. Returns
    the summaries in the inputs' order (a file that could not be rendered
    has "ok": False and its "error") and writes them as JSON lines into
    output_dir/klarvex-summaries.jsonl.
    """
    job_arguments(**settings)  # a bad setting fails here, before any task
    inputs = [os.path.abspath(os.fspath(source)) for source in inputs]
    output_dir = os.path.abspath(os.fspath(output_dir))
    targets = _outputs(inputs, output_dir)
    os.makedirs(output_dir, exist_ok=True)
    if not inputs:
        _write_summaries(output_dir, [])
        return []

    own = []
    if client is None:
        client, cluster = _local_client(min(len(inputs), len(os.sched_getaffinity(0))))
        own = [client, cluster]
    elif isinstance(client, str):
        from distributed import Client

        client = Client(client)
        own = [client]
    batch = uuid.uuid4().hex
    staging = os.path.join(output_dir, f".klarvex-batch-{batch}")
    os.mkdir(staging)
    try:
        futures = client.map(_render_task, inputs, targets, [staging] * len(inputs), [settings] * len(inputs),
                             key=[f"klarvex-render-{batch}-{i}" for i in range(len(inputs))], pure=False)
        summaries = client.gather(futures)
    finally:
        shutil.rmtree(staging, ignore_errors=True)
        for closing in own:
            closing.close()
    _write_summaries(output_dir, summaries)
    return summaries
