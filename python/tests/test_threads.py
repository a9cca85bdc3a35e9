"""Coding releases the GIL, so that threads with coders of their own run in parallel."""

import sys
import threading
from functools import partial

import numpy as np
import pytest

import kwcodec
import kwaudio

MODE = kwcodec.mode("kwa48v6hq")
PCM = kwaudio.speech_like(MODE.sample_rate, 200, MODE.samples_per_frame)
FRAMES = kwcodec.Encoder(MODE).encode(PCM)


@pytest.fixture
def no_forced_switches():
    """With a switch interval of an hour, a thread holding the GIL keeps it until it releases
    it itself: another thread runs only if the call under test lets it."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(3600)
    yield
    sys.setswitchinterval(interval)


# Each case makes its coder and its input before the worker starts, so that the worker runs
# nothing but the call under test: numpy's conversions and a coder's set-up may release the GIL
# themselves, and would let this thread in without the call's help.
CALLS = {
    "encode": lambda n: (kwcodec.Encoder(MODE).encode, np.tile(PCM, n)),
    "decode": lambda n: (kwcodec.Decoder(MODE).decode, FRAMES * n),
    "encode float32": lambda n: (kwcodec.Encoder(MODE).encode,
                                 np.tile(PCM.astype(np.float32) / 32768, n)),
    "decode float32": lambda n: (partial(kwcodec.Decoder(MODE).decode, dtype=np.float32),
                                 FRAMES * n),
}


def main_thread_runs_during_call(call, argument):
    """Starts `call(argument)` on a worker and answers whether this thread ran Python code
    while the worker was still inside the call.

    This thread holds the GIL until the worker has started; after that it can take the GIL back
    only when the worker gives it up, since the switch interval forces no hand-over. The worker
    gives it up at two points: inside the call, if the call releases it, and when it ends. So
    this thread finds the worker unfinished only if the call released the GIL."""
    started = threading.Event()
    finished = []

    def worker():
        started.set()
        call(argument)
        finished.append(True)

    thread = threading.Thread(target=worker)
    thread.start()
    started.wait()
    ran_while_coding = not finished
    thread.join()
    return ran_while_coding


@pytest.mark.parametrize("case", CALLS)
def test_other_threads_run_while_coding(no_forced_switches, case):
    # The verdict rests on what this thread can see, never on how long anything took. A call
    # that keeps the GIL throughout can never pass: this thread then runs only after the worker
    # has ended. A call that releases it lets this thread in as soon as the OS schedules it; on
    # a busy machine that may come only after a short call has already taken the GIL back, so
    # the call is tried again on longer inputs (up to 256 times the first, some seconds of
    # coding) before the test gives up.
    for repeats in (1, 4, 16, 64, 256):
        call, argument = CALLS[case](repeats)
        if main_thread_runs_during_call(call, argument):
            return
    pytest.fail(f"{case} kept the GIL for the whole call, on every input length tried")


def test_parallel_coders_give_the_sequential_results():
    results = [None] * 4

    def worker(index):
        frames = kwcodec.Encoder(MODE).encode(PCM)
        results[index] = (frames, kwcodec.Decoder(MODE).decode(frames))

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(len(results))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    expected = kwcodec.Decoder(MODE).decode(FRAMES)
    for frames, decoded in results:
        assert frames == FRAMES
        np.testing.assert_array_equal(decoded, expected)


def test_threads_sharing_one_encoder_take_turns():
    rows = PCM.reshape(-1, MODE.samples_per_frame)[:60]
    sequential = kwcodec.Encoder(MODE)
    expected = sorted(tuple(sequential.encode(rows)) for _ in range(3))
    shared = kwcodec.Encoder(MODE)
    outputs = []

    def worker():
        outputs.append(tuple(shared.encode(rows)))

    threads = [threading.Thread(target=worker) for _ in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    # The calls got the same input, so whole calls in any order give the sequential outputs.
    assert sorted(outputs) == expected
