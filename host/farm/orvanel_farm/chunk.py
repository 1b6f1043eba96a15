"""One chunk, run on a worker: orvanel-render for a range of frames.

This module is sent to the workers with the task (by value), so a node needs orvanel-render
and its engine, not orvanel-farm. It imports nothing of orvanel-farm's."""

from __future__ import annotations

import signal
import subprocess

# Statuses that running the chunk again cannot change: the command line, the input, the
# module, its PiPL, the output.
LASTING_FAILURES = (2, 4, 5, 6, 7)


class ChunkFailed(RuntimeError):
    """The chunk's process failed in a way a new try may not (Dask retries it)."""


class _StopFlag:
    """The driver's stop, a Dask event shared by every chunk of a run."""

    def __init__(self, name: str):
        try:
            from distributed import Event
            self.event = Event(name)
        except Exception:  # not on a worker (a chunk run by hand): nothing stops it
            self.event = None

    def is_set(self) -> bool:
        try:
            return self.event is not None and self.event.is_set()
        except Exception:  # the scheduler is gone: the driver has ended
            return True


def run_chunk(spec: dict) -> dict:
    """Renders frames spec["first"] to spec["end"] - 1 of spec["input"] into spec["output"],
    skipping those already there. Returns {"status", "stderr"} for an end that a retry would
    not change (done, interrupted, or a lasting failure); raises ChunkFailed otherwise."""
    stop = _StopFlag(spec["stop_event"])
    if stop.is_set():
        return {"status": 130, "stderr": "", "first": spec["first"], "end": spec["end"]}
    command = [spec["render"], "--quiet", "--skip-existing",
               "--frames", f"{spec['first']}:{spec['end']}", *spec["args"],
               spec["input"], spec["output"]]
    # A session of its own: a Ctrl-C at the driver's terminal reaches it only as the driver's
    # stop, through the effect's cancel path.
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               text=True, start_new_session=True)
    stopped = False
    while True:
        try:
            _, stderr = process.communicate(timeout=0.5)
            break
        except subprocess.TimeoutExpired:
            if not stopped and stop.is_set():
                process.send_signal(signal.SIGINT)
                stopped = True
        except BaseException:
            process.kill()
            process.wait()
            raise
    status = process.returncode
    if status == 0 or status in LASTING_FAILURES or (stopped and status == 130):
        return {"status": status, "stderr": stderr, "first": spec["first"], "end": spec["end"]}
    lines = [line for line in stderr.splitlines() if line.strip()]
    reason = lines[-1] if lines else "no message"
    ended = f"killed by signal {-status}" if status < 0 else f"status {status}"
    raise ChunkFailed(f"frames {spec['first']}:{spec['end']}: orvanel-render ended with "
                      f"{ended}: {reason}")
