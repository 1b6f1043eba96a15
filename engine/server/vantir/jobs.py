"""Queued plug-in calls: a small worker pool, progress, abort and expiry.

A job lives in the table from `submit` until its result is collected, it is
aborted, or its finished result has waited longer than `result_ttl` seconds.
Removing a job drops every reference the table holds to its arguments and
result, so an aborted or forgotten frame does not keep its pixels alive.
"""

from __future__ import annotations

import threading
import time
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass, field
from typing import Any, Callable

from .log import log

PENDING = "pending"
DONE = "done"
FAILED = "failed"

# A client with several frames in flight over one connection sends one
# request at a time, so a held poll keeps its other requests waiting. Two of
# them are likely: the poll for a result that is ready, and the next frame,
# which follows a delivered result. Polls are not held while a job finished
# within FINISHED_RECENTLY seconds waits to be collected (an older one was
# probably given up by its client), nor for NEXT_CALL_WINDOW seconds after a
# delivery unless a new call has come.
FINISHED_RECENTLY = 1.0
NEXT_CALL_WINDOW = 0.02

# Jobs in the table (queued, running, or finished and waiting to be
# collected) at most, and the request bytes they may hold together: every
# job keeps its frame until it is collected, so these bound what clients can
# make the engine hold. A client with a frame per core in flight stays far
# below both; one job is always taken, however large its request.
MAX_JOBS = 64
MAX_JOB_BYTES = 2 << 30


class Cancelled(Exception):
    """Raised inside a job function once its request has been aborted."""


class UnknownRequest(KeyError):
    def __str__(self) -> str:
        return f"No queued request with id '{self.args[0]}'"


class DuplicateRequest(ValueError):
    pass


class EngineBusy(Exception):
    """A call refused because the engine holds as many jobs as it takes; the
    text says why, for the client's log."""


class JobContext:
    """What a plug-in function sees of its job: progress and cancellation."""

    def __init__(self, cancel: threading.Event | None = None) -> None:
        self._cancel = cancel or threading.Event()
        self._progress = 0
        self._lock = threading.Lock()

    def cancel(self) -> None:
        self._cancel.set()

    @property
    def cancelled(self) -> bool:
        return self._cancel.is_set()

    def check_cancel(self) -> None:
        if self._cancel.is_set():
            raise Cancelled()

    def progress(self, percent: float) -> None:
        """Report progress; 100 is reserved for a finished job."""
        self.check_cancel()
        value = max(0, min(99, int(percent)))
        with self._lock:
            if value > self._progress:
                self._progress = value

    @property
    def current_progress(self) -> int:
        with self._lock:
            return self._progress


@dataclass
class Timeline:
    """Where a job's time went, in seconds, for the engine's own log.

    `receive` and `decode` belong to the call that queued the job; the other
    marks are `time.perf_counter()` readings.
    """

    label: str = ""
    receive: float = 0.0
    decode: float = 0.0
    submitted: float = 0.0
    started: float = 0.0
    ended: float = 0.0


@dataclass
class Job:
    request_id: str
    label: str
    function: Callable[[Any, JobContext], Any] | None
    args: Any
    context: JobContext
    state: str = PENDING
    result: Any = None
    error: str = ""
    finished_at: float = 0.0
    future: Future | None = field(default=None, repr=False)
    timeline: Timeline = field(default_factory=Timeline)
    held_bytes: int = 0


class JobManager:
    def __init__(
        self,
        workers: int = 2,
        result_ttl: float = 300.0,
        clock: Callable[[], float] = time.monotonic,
        next_call_window: float = NEXT_CALL_WINDOW,
        max_jobs: int = MAX_JOBS,
        max_job_bytes: int = MAX_JOB_BYTES,
    ) -> None:
        self._executor = ThreadPoolExecutor(max_workers=workers, thread_name_prefix="vantir-job")
        self._jobs: dict[str, Job] = {}
        self._lock = threading.Lock()
        # Signalled whenever a job leaves the pending state or the table, for
        # waiting polls; `_endings` counts those events.
        self._changed = threading.Condition(self._lock)
        self._endings = 0
        self._result_ttl = result_ttl
        self._clock = clock
        self._next_call_window = next_call_window
        # When the last result was delivered, while no call has come since.
        self._delivered_at: float | None = None
        self._max_jobs = max_jobs
        self._max_job_bytes = max_job_bytes
        self._held_bytes = 0

    def submit(
        self,
        request_id: str,
        label: str,
        function: Callable[[Any, JobContext], Any],
        args: Any,
        timeline: Timeline | None = None,
        held_bytes: int = 0,
    ) -> None:
        """Queues the call. `held_bytes`: the size of the request its
        arguments live in, which the job keeps until it is collected.

        EngineBusy when the table is full.
        """
        job = Job(request_id, label, function, args, JobContext(), timeline=timeline or Timeline(),
                  held_bytes=held_bytes)
        job.timeline.label = label
        job.timeline.submitted = time.perf_counter()
        with self._lock:
            if request_id in self._jobs:
                raise DuplicateRequest(f"Request '{request_id}' is already queued")
            self._check_room(held_bytes)
            self._jobs[request_id] = job
            self._held_bytes += held_bytes
            self._delivered_at = None
            job.future = self._executor.submit(self._run, job)

    def _check_room(self, held_bytes: int) -> None:
        """Called with the lock held."""
        if not self._jobs:
            return
        if len(self._jobs) >= self._max_jobs:
            raise EngineBusy(
                f"the engine holds {len(self._jobs)} jobs (queued, running or not yet collected), "
                f"as many as it takes; try again once results are collected"
            )
        if self._held_bytes + held_bytes > self._max_job_bytes:
            raise EngineBusy(
                f"the engine's jobs hold {self._held_bytes} bytes of requests; this one of "
                f"{held_bytes} would pass {self._max_job_bytes}; try again once results are collected"
            )

    def _remove(self, request_id: str) -> Job | None:
        """Takes the job out of the table; called with the lock held."""
        job = self._jobs.pop(request_id, None)
        if job is not None:
            self._held_bytes -= job.held_bytes
        return job

    def _run(self, job: Job) -> None:
        if job.context.cancelled:
            return
        function, args = job.function, job.args
        started = job.timeline.started = time.perf_counter()
        try:
            result = function(args, job.context)
        except Cancelled:
            log.info("%s %s aborted while running", job.label, job.request_id)
            return
        except Exception as error:  # a plug-in fault must not take the worker down
            log.exception("%s %s failed", job.label, job.request_id)
            job.timeline.ended = time.perf_counter()
            self._finish(job, FAILED, None, f"{job.label} failed: {type(error).__name__}: {error}")
            return
        finally:
            del function, args
        # The function's own time, without the body's decoding, the queue or
        # the transport: what a client's overhead is measured against.
        ended = job.timeline.ended = time.perf_counter()
        log.info("%s %s took %.1f ms", job.label, job.request_id, (ended - started) * 1000.0)
        self._finish(job, DONE, result, "")

    def _finish(self, job: Job, state: str, result: Any, error: str) -> None:
        with self._lock:
            job.function = None
            job.args = None
            if job.context.cancelled or self._jobs.get(job.request_id) is not job:
                return
            job.state, job.result, job.error = state, result, error
            job.finished_at = self._clock()
            self._ended()

    def _ended(self) -> None:
        """Wakes every waiting poll; called with the lock held."""
        self._endings += 1
        self._changed.notify_all()

    def poll(self, request_id: str, wait: float = 0.0) -> tuple[str, Any]:
        """(PENDING, None), (DONE, result) or (FAILED, error text); see `collect`."""
        state, value, _timeline = self.collect(request_id, wait)
        return state, value

    def collect(self, request_id: str, wait: float = 0.0) -> tuple[str, Any, Timeline | None]:
        """The job's state and result, and its timeline once it is collected.

        A pending job is waited for up to `wait` seconds, and the answer goes
        back the moment it ends. The wait also ends when any other job ends
        or leaves the table: a client that sends its requests one at a time
        may have another request waiting behind this one (the result of the
        job that just ended, most likely), and it should not wait for this
        job. For the same reason there is no wait while another finished job
        waits to be collected or right after a delivery (see
        FINISHED_RECENTLY). A finished job leaves the table when it is
        collected.
        """
        deadline = time.monotonic() + wait
        with self._lock:
            endings = self._endings
            while True:
                job = self._jobs.get(request_id)
                if job is None:
                    raise UnknownRequest(request_id)
                remaining = deadline - time.monotonic()
                if (job.state != PENDING or remaining <= 0 or self._endings != endings
                        or self._client_has_more_to_send()):
                    break
                self._changed.wait(remaining)
            if job.state == PENDING:
                return PENDING, None, None
            self._remove(request_id)
            self._delivered_at = time.monotonic()
            if job.state == DONE:
                return DONE, job.result, job.timeline
            return FAILED, job.error, job.timeline

    def _client_has_more_to_send(self) -> bool:
        """Whether a client is likely to have a request queued behind a held
        poll; called with the lock held."""
        if (self._delivered_at is not None
                and time.monotonic() - self._delivered_at < self._next_call_window):
            return True
        recent = self._clock() - FINISHED_RECENTLY
        return any(job.state != PENDING and job.finished_at >= recent
                   for job in self._jobs.values())

    def progress(self, request_id: str) -> int:
        with self._lock:
            job = self._jobs.get(request_id)
            if job is None:
                raise UnknownRequest(request_id)
            return 100 if job.state != PENDING else job.context.current_progress

    def abort(self, request_id: str) -> bool:
        with self._lock:
            job = self._remove(request_id)
            if job is None:
                return False
            job.context.cancel()
            self._ended()
            job.args = None
            job.result = None
            if job.future is not None:
                job.future.cancel()
        log.info("%s %s aborted", job.label, request_id)
        return True

    def active_count(self) -> int:
        with self._lock:
            return sum(1 for job in self._jobs.values() if job.state == PENDING)

    def job_count(self) -> int:
        with self._lock:
            return len(self._jobs)

    def drop_expired(self) -> int:
        now = self._clock()
        with self._lock:
            expired = [
                request_id
                for request_id, job in self._jobs.items()
                if job.state != PENDING and now - job.finished_at > self._result_ttl
            ]
            for request_id in expired:
                self._remove(request_id)
        for request_id in expired:
            log.info("dropped the uncollected result of %s", request_id)
        return len(expired)

    def shutdown(self) -> None:
        with self._lock:
            for job in self._jobs.values():
                job.context.cancel()
            self._jobs.clear()
            self._held_bytes = 0
            self._ended()
        self._executor.shutdown(wait=True, cancel_futures=True)
