"""The job table: progress, results, abort, failures and expiry."""

import gc
import logging
import re
import time
import weakref

import pytest

from conftest import LogLines, wait_for
from probe_plugin import Stepper
from vantir.jobs import DONE, FAILED, PENDING, DuplicateRequest, JobManager, UnknownRequest


class Frame:
    """Stands in for a frame's pixels, so the test can see when they are freed."""


@pytest.fixture
def jobs():
    manager = JobManager(workers=2)
    yield manager
    manager.shutdown()


def test_progress_rises_step_by_step_and_the_result_is_collected_once(jobs):
    stepper = Stepper()
    jobs.submit("r1", "probe", stepper, {"n": 1})
    assert jobs.poll("r1") == (PENDING, None)
    seen = [jobs.progress("r1")]
    for _ in range(3):
        stepper.advance()
        stepper.wait_step()
        seen.append(jobs.progress("r1"))
    assert seen == [0, 25, 50, 75]
    assert jobs.poll("r1") == (PENDING, None)
    stepper.advance()
    assert stepper.finished.wait(10)
    # The worker stores the result right after the function returns.
    wait_for(lambda: jobs.progress("r1") == 100)
    assert jobs.poll("r1") == (DONE, {"echo": {"n": 1}})
    with pytest.raises(UnknownRequest):
        jobs.poll("r1")


def test_abort_stops_a_running_job_and_frees_its_arguments(jobs):
    stepper = Stepper()
    frame = Frame()
    watch = weakref.ref(frame)
    jobs.submit("r1", "probe", stepper, frame)
    del frame
    stepper.advance()
    stepper.wait_step()
    assert jobs.abort("r1") is True
    assert stepper.finished.wait(10), "the aborted job kept running"
    assert jobs.job_count() == 0
    with pytest.raises(UnknownRequest):
        jobs.progress("r1")
    gc.collect()
    assert watch() is None, "the aborted job's arguments are still referenced"
    assert jobs.abort("r1") is False


def test_abort_of_a_queued_job_means_it_never_starts():
    manager = JobManager(workers=1)
    try:
        first, second = Stepper(), Stepper()
        manager.submit("a", "probe", first, None)
        manager.submit("b", "probe", second, None)
        assert first.started.wait(10)
        assert manager.abort("b") is True
        for _ in range(4):
            first.advance()
        assert first.finished.wait(10)
        assert manager.poll("a")[0] in (PENDING, DONE)
        assert not second.started.is_set()
    finally:
        manager.shutdown()


def test_a_failing_function_becomes_an_error_text(jobs):
    def broken(args, ctx):
        raise ZeroDivisionError("division by zero")

    jobs.submit("r1", "Probe.fail", broken, None)
    def finished():
        answer = jobs.poll("r1")
        return answer if answer[0] != PENDING else None

    assert wait_for(finished) == (FAILED, "Probe.fail failed: ZeroDivisionError: division by zero")


def test_a_request_id_cannot_be_queued_twice(jobs):
    stepper = Stepper()
    jobs.submit("r1", "probe", stepper, None)
    with pytest.raises(DuplicateRequest, match="Request 'r1' is already queued"):
        jobs.submit("r1", "probe", stepper, None)
    jobs.abort("r1")


def test_uncollected_results_are_dropped_after_their_time():
    now = [1000.0]
    manager = JobManager(workers=1, result_ttl=60, clock=lambda: now[0])
    try:
        manager.submit("done", "echo", lambda args, ctx: args, 7)
        stepper = Stepper()
        manager.submit("running", "probe", stepper, None)
        assert stepper.started.wait(10)
        assert manager.progress("done") == 100
        now[0] += 60
        assert manager.drop_expired() == 0
        now[0] += 1
        assert manager.drop_expired() == 1
        with pytest.raises(UnknownRequest):
            manager.poll("done")
        assert manager.poll("running") == (PENDING, None)  # still working: never dropped
        manager.abort("running")
    finally:
        manager.shutdown()


def test_a_waiting_poll_answers_when_the_job_finishes_or_its_wait_is_over(jobs):
    import threading
    import time

    stepper = Stepper()
    jobs.submit("r9", "probe", stepper, {"n": 9})
    started = time.monotonic()
    assert jobs.poll("r9", wait=0.05) == (PENDING, None)
    assert time.monotonic() - started >= 0.05

    # A long wait ends as soon as the job is done, not when the wait is over.
    def finish():
        for _ in range(4):
            stepper.advance()

    threading.Timer(0.1, finish).start()
    started = time.monotonic()
    assert jobs.poll("r9", wait=30) == (DONE, {"echo": {"n": 9}})
    assert time.monotonic() - started < 10

    # An abort wakes a waiting poll, which then finds no such request.
    other = Stepper()
    jobs.submit("r10", "probe", other, {})
    threading.Timer(0.1, lambda: jobs.abort("r10")).start()
    with pytest.raises(UnknownRequest):
        jobs.poll("r10", wait=30)


def test_a_finished_job_logs_its_own_duration_and_a_failed_one_does_not(jobs):
    lines = LogLines()
    logger = logging.getLogger("vantir")
    logger.addHandler(lines)
    old_level = logger.level
    logger.setLevel(logging.INFO)
    try:
        jobs.submit("r1", "Probe.sleep", lambda args, ctx: time.sleep(0.03) or "ok", None)
        jobs.submit("r2", "Probe.fail", lambda args, ctx: 1 / 0, None)
        assert wait_for(lambda: jobs.poll("r1", wait=1)[0] == DONE)
        assert wait_for(lambda: jobs.poll("r2", wait=1)[0] == FAILED)
    finally:
        logger.removeHandler(lines)
        logger.setLevel(old_level)
    took = [line for line in lines.lines if " took " in line]
    assert len(took) == 1, lines.lines
    match = re.fullmatch(r"Probe\.sleep r1 took (\d+\.\d) ms", took[0])
    assert match, took[0]
    # The figure covers the function's own run: at least its sleep.
    assert float(match.group(1)) >= 30.0


def test_a_waiting_poll_gives_way_when_another_job_ends(jobs):
    """A client that sends one request at a time may have the ended job's
    poll queued behind this one: the hold ends with the other job."""
    import threading

    slow, quick = Stepper(), Stepper()
    jobs.submit("slow", "probe", slow, None)
    jobs.submit("quick", "probe", quick, None)

    def finish_quick():
        for _ in range(4):
            quick.advance()

    threading.Timer(0.1, finish_quick).start()
    started = time.monotonic()
    assert jobs.poll("slow", wait=30) == (PENDING, None)
    assert time.monotonic() - started < 10
    assert jobs.poll("quick") == (DONE, {"echo": None})
    jobs.abort("slow")


def test_a_collected_job_carries_where_its_time_went(jobs):
    from vantir.jobs import Timeline

    jobs.submit("r1", "Probe.sleep", lambda args, ctx: time.sleep(0.02) or "ok", None,
                Timeline(receive=0.004, decode=0.001))
    state, value, timeline = wait_for(lambda: (lambda got: got if got[0] != PENDING else None)(
        jobs.collect("r1", wait=1)))
    assert (state, value) == (DONE, "ok")
    assert (timeline.label, timeline.receive, timeline.decode) == ("Probe.sleep", 0.004, 0.001)
    assert timeline.submitted <= timeline.started < timeline.ended
    assert timeline.ended - timeline.started >= 0.02


def test_a_poll_is_not_held_while_the_client_probably_has_another_request_to_send():
    """A finished job waiting for its poll, or a delivery whose client has not
    sent its next frame yet: a held poll would keep that request waiting on
    the client's one connection."""
    now = [1000.0]
    jobs = JobManager(workers=2, clock=lambda: now[0], next_call_window=30.0)
    try:
        slow, quick = Stepper(), Stepper()
        jobs.submit("slow", "probe", slow, None)
        jobs.submit("quick", "probe", quick, None)
        for _ in range(4):
            quick.advance()
        assert wait_for(lambda: jobs.progress("quick") == 100)

        def held(wait=30.0):
            started = time.monotonic()
            assert jobs.poll("slow", wait=wait) == (PENDING, None)
            return time.monotonic() - started

        # "quick" waits for its poll: no hold.
        assert held() < 5
        # Long unclaimed, "quick" looks given up: polls are held again.
        now[0] += 2.0
        assert held(wait=0.05) >= 0.05
        # Delivered: no hold until the client's next call has come.
        assert jobs.poll("quick") == (DONE, {"echo": None})
        assert held() < 5
        jobs.submit("next", "probe", Stepper(), None)
        assert held(wait=0.05) >= 0.05
        jobs.abort("next")
        jobs.abort("slow")
    finally:
        jobs.shutdown()
