"""Coding releases the GIL, so that threads with coders of their own run in parallel."""

import sys
import threading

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


@pytest.mark.parametrize("code", [
    lambda: kwcodec.Encoder(MODE).encode(PCM),
    lambda: kwcodec.Decoder(MODE).decode(FRAMES),
    lambda: kwcodec.Encoder(MODE).encode(PCM.astype(np.float32) / 32768),
    lambda: kwcodec.Decoder(MODE).decode(FRAMES, dtype=np.float32),
], ids=["encode", "decode", "encode float32", "decode float32"])
def test_other_threads_run_while_coding(no_forced_switches, code):
    started = threading.Event()
    finished = []

    def worker():
        started.set()
        code()
        finished.append(True)

    thread = threading.Thread(target=worker)
    thread.start()
    started.wait()
    # This thread got the GIL back before the worker's call returned: the call released it.
    ran_while_coding = not finished
    thread.join()
    assert ran_while_coding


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
