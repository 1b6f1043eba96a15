"""A test plug-in whose queued function advances only when the test says so."""

from __future__ import annotations

import threading

from vantir.jobs import JobContext
from vantir.plugins import EnginePlugin, PluginFunction


class Stepper:
    """Reports 25, 50, 75 % one step at a time; each step waits for `advance`."""

    def __init__(self) -> None:
        self.go = threading.Semaphore(0)
        self.reached = threading.Semaphore(0)
        self.started = threading.Event()
        self.finished = threading.Event()

    def advance(self) -> None:
        self.go.release()

    def wait_step(self, timeout: float = 10) -> None:
        assert self.reached.acquire(timeout=timeout), "the job did not reach its next step"

    def __call__(self, args, ctx: JobContext):
        self.started.set()
        try:
            for percent in (25, 50, 75):
                while not self.go.acquire(timeout=0.01):
                    ctx.check_cancel()
                ctx.progress(percent)
                self.reached.release()
            while not self.go.acquire(timeout=0.01):
                ctx.check_cancel()
            return {"echo": args}
        finally:
            self.finished.set()


class Steppers(dict):
    """Named steppers, made on first use; a call picks one with args["stepper"]."""

    def __missing__(self, name: str) -> Stepper:
        self[name] = Stepper()
        return self[name]

    def __call__(self, args, ctx: JobContext):
        return self[args["stepper"]](args, ctx)


def failing(args, ctx):
    raise ZeroDivisionError("division by zero")


def create_probe(steppers: Steppers) -> EnginePlugin:
    return EnginePlugin(
        plugin_id="Probe",
        version="1",
        functions={
            "step": PluginFunction(steppers, queued=True),
            "fail": PluginFunction(failing, queued=True),
            "fail_now": PluginFunction(failing, queued=False),
            "echo": PluginFunction(lambda args, ctx: args, queued=False),
        },
    )
