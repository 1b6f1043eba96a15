"""Receive buffers: reused once free, never while a view of them lives."""

import numpy as np

from vantir.buffers import POOLED_BYTES, BodyBuffers


def test_a_buffer_is_reused_only_when_nothing_refers_to_it():
    pool = BodyBuffers(kept_buffers=2)
    size = POOLED_BYTES * 4
    first = pool.take(size)
    first_id = id(first)
    busy = np.frombuffer(first, np.uint8)[10:20]  # what a job keeps of its frame
    del first
    second = pool.take(size)
    assert id(second) != first_id
    second_id = id(second)
    del second
    for _ in range(3):
        taken = pool.take(size - 1)
        assert id(taken) == second_id  # never the busy one, and no new one
        del taken
    del busy
    # Both are free: two takes get the two kept buffers, a third is new and not kept.
    held = [pool.take(size), pool.take(size)]
    assert pool.kept() == 2 and held[0] is not held[1]
    extra = pool.take(size)
    assert all(extra is not h for h in held) and pool.kept() == 2


def test_small_bodies_and_a_full_pool_get_buffers_of_their_own():
    pool = BodyBuffers(kept_buffers=1, kept_bytes=POOLED_BYTES * 2)
    assert len(pool.take(10)) == 10 and pool.kept() == 0
    held = pool.take(POOLED_BYTES)
    other = pool.take(POOLED_BYTES)  # the kept one is busy
    assert other is not held and pool.kept() == 1
    del other
    bigger = pool.take(POOLED_BYTES * 3)  # beyond the byte budget: not kept
    assert len(bigger) == POOLED_BYTES * 3 and pool.kept() == 1
