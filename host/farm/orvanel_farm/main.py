"""orvanel-farm's run: the chunks still to render are handed to the cluster, watched, retried,
stopped on Ctrl-C, and joined."""

from __future__ import annotations

import json
import logging
import os
import re
import secrets
import sys
import time
import warnings
from contextlib import contextmanager
from pathlib import Path

from . import chunk as chunk_module
from .job import (BAD_OUTPUT, INTERRUPTED, OK, PANELS, RENDER_FAILED, FarmError, Job, parse,
                  parser, probe)
from .join import join_video
from .progress import Progress

PANEL_LINE = re.compile(r"^  frame (\d+): (.*)$")


def frames_present(job: Job) -> set[int]:
    folder = job.frame_path(job.start).parent
    try:
        names = {entry.name for entry in os.scandir(folder)}
    except FileNotFoundError:
        return set()
    return {f for f in range(job.start, job.end) if job.frame_path(f).name in names}


def remove_partial_frames(job: Job) -> None:
    """What killed renders left half-written under their frames' partial names (hidden,
    ".STEM.partial-TOKEN.EXT"), once every frame is there."""
    folder = job.frame_path(job.start).parent
    stems = {job.frame_path(f).stem for f in range(job.start, job.end)}
    for entry in os.scandir(folder):
        name = entry.name
        if name.startswith(".") and ".partial-" in name and name[1:name.index(".partial-")] in stems:
            Path(entry.path).unlink(missing_ok=True)


def prepare_output(job: Job) -> None:
    """Makes the folder the frames go to; a video's work folder keeps the job's description,
    so that a run again with other settings does not mix its frames with the earlier ones."""
    folder = job.frame_path(job.start).parent
    try:
        folder.mkdir(parents=True, exist_ok=True)
    except OSError as e:
        raise FarmError(BAD_OUTPUT, f"cannot create {folder}: {e.strerror}") from None
    if job.kind != "video":
        return
    description = {"input": str(job.input), "args": job.render_args, "start": job.start,
                   "end": job.end}
    record = job.work_folder / "job.json"
    if record.exists():
        try:
            earlier = json.loads(record.read_text())
        except (OSError, ValueError):
            earlier = None
        if earlier != description:
            raise FarmError(BAD_OUTPUT, f"{job.work_folder} holds the frames of another render "
                                        "of this output (other input, options or frames); "
                                        "remove it or choose another output")
    else:
        record.write_text(json.dumps(description))


@contextmanager
def cluster_client(job: Job):
    from distributed import Client, LocalCluster
    if job.scheduler:
        client = Client(job.scheduler, timeout="30s")
        try:
            workers = client.scheduler_info()["workers"].values()
            if not any(w.get("resources", {}).get("engine", 0) >= 1 for w in workers):
                raise FarmError(RENDER_FAILED, f"no worker of {job.scheduler} offers the "
                                               "resource engine (start each with dask-worker "
                                               f"{job.scheduler} --nthreads 1 --resources "
                                               "engine=1)")
            yield client
        finally:
            client.close()
        return
    # Workers in this process: a chunk's work is done by its orvanel-render, and threads start
    # in a moment where worker processes take seconds.
    with warnings.catch_warnings():
        # Dask looks for the address other machines would reach; a local cluster needs none.
        warnings.filterwarnings("ignore", "Couldn't detect a suitable IP address")
        cluster = LocalCluster(n_workers=job.workers, threads_per_worker=1, processes=False,
                               resources={"engine": 1}, dashboard_address=None,
                               silence_logs=logging.ERROR)
    client = Client(cluster)
    try:
        yield client
    finally:
        client.close()
        cluster.close()


def chunk_spec(job: Job, first: int, end: int, stop_event: str) -> dict:
    numbering = ["--start-number", str(job.start_number)] if job.kind != "video" else []
    return {"render": job.render, "args": [*numbering, *job.render_args], "input": str(job.input),
            "output": job.frames_target, "first": first, "end": end, "stop_event": stop_event}


def render_chunks(job: Job, chunks: list[tuple[int, int]], progress: Progress) -> dict:
    """Runs the chunks; returns {"panels": [...], "failure": (status, message) or None,
    "interrupted": bool}."""
    import cloudpickle
    from distributed import Event
    cloudpickle.register_pickle_by_value(chunk_module)
    outcome = {"panels": [], "failure": None, "interrupted": False}
    with cluster_client(job) as client:
        stop_name = f"orvanel-farm-stop-{secrets.token_hex(8)}"
        stop = Event(stop_name, client=client)
        futures = [client.submit(chunk_module.run_chunk, chunk_spec(job, first, end, stop_name),
                                 key=f"orvanel-chunk-{first}-{end}-{stop_name[-16:]}",
                                 resources={"engine": 1}, retries=job.retries, pure=False)
                   for first, end in chunks]
        pending = list(futures)

        def collect() -> None:
            for future in [f for f in pending if f.done()]:
                pending.remove(future)
                if future.status != "finished":
                    if outcome["failure"] is None and not outcome["interrupted"]:
                        error = future.exception() if future.status == "error" else "cancelled"
                        outcome["failure"] = (RENDER_FAILED, f"{error} (tried {job.retries + 1} "
                                                             "times)")
                    stop.set()
                    continue
                result = future.result()
                for line in result["stderr"].splitlines():
                    match = PANEL_LINE.match(line)
                    if match:
                        outcome["panels"].append((int(match.group(1)), match.group(2)))
                if result["status"] not in (0, 130) and outcome["failure"] is None:
                    lines = [l for l in result["stderr"].splitlines() if l.strip()]
                    reason = lines[-1].removeprefix("orvanel-render: ") if lines else ""
                    outcome["failure"] = (result["status"], f"frames {result['first']}:"
                                                            f"{result['end']}: {reason}")
                    stop.set()

        try:
            while pending:
                time.sleep(0.5)
                collect()
                progress.update(len(frames_present(job)), sum(f.status == "pending" for f in pending))
        except KeyboardInterrupt:
            outcome["interrupted"] = True
            progress.finish()
            print("orvanel-farm: stopping: the chunks running end through the effect's cancel "
                  "path (Ctrl-C again ends at once)", file=sys.stderr, flush=True)
            stop.set()
            deadline = time.monotonic() + 120
            while pending and time.monotonic() < deadline:
                time.sleep(0.2)
                collect()
    return outcome


def run(job: Job) -> int:
    probe(job)
    prepare_output(job)
    present = frames_present(job)
    total = job.end - job.start
    chunks = [(first, end) for first, end in job.chunks
              if any(f not in present for f in range(first, end))]
    progress = Progress(total, len(present), not job.quiet)
    started = time.monotonic()
    outcome = {"panels": [], "failure": None, "interrupted": False}
    if chunks:
        outcome = render_chunks(job, chunks, progress)
    progress.finish()
    done = frames_present(job)
    written = len(done) - len(present)
    elapsed = time.monotonic() - started
    if outcome["interrupted"]:
        print(f"orvanel-farm: interrupted; {len(done)} of {total} frames are done: the same "
              "command renders the rest", file=sys.stderr)
        return INTERRUPTED
    if outcome["failure"]:
        status, message = outcome["failure"]
        print(f"orvanel-farm: {message}", file=sys.stderr)
        return status
    if len(done) < total:
        first_missing = min(set(range(job.start, job.end)) - done)
        raise FarmError(RENDER_FAILED, f"{total - len(done)} frames are missing after every "
                                       f"chunk ended (the first is frame {first_missing})")
    remove_partial_frames(job)
    if job.kind == "video":
        join_video(job)
    print(f"orvanel-farm: {written} frame{'s' if written != 1 else ''} written to {job.output} "
          f"({written / elapsed if elapsed > 0 else 0:.2f} fps, {len(chunks)} chunk"
          f"{'s' if len(chunks) != 1 else ''})", file=sys.stderr)
    if present:
        print(f"orvanel-farm: {len(present)} frames there already, not rendered again",
              file=sys.stderr)
    panels = sorted(set(outcome["panels"]))
    if panels:
        print(f"orvanel-farm: {len(panels)} frame{'s' if len(panels) != 1 else ''} carry a "
              "message panel:", file=sys.stderr)
        for frame, reason in panels:
            print(f"  frame {frame}: {reason}", file=sys.stderr)
        if job.fail_on_panel:
            return PANELS
    return OK


def main(argv: list[str] | None = None, program_dir: Path | None = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if any(a in ("-h", "--help") for a in argv):
        parser().print_help()
        return OK
    try:
        job = parse(argv, program_dir or Path(sys.argv[0]).resolve().parent)
        return run(job)
    except FarmError as e:
        print(f"orvanel-farm: {e}", file=sys.stderr)
        return e.status
    except KeyboardInterrupt:
        print("orvanel-farm: interrupted", file=sys.stderr)
        return INTERRUPTED
    except (OSError, RuntimeError) as e:  # the cluster: a scheduler unreachable, a start failed
        print(f"orvanel-farm: {e}", file=sys.stderr)
        return RENDER_FAILED
