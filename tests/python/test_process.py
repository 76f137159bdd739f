"""Compressor.process: the renderer's audio, bit for bit, on numpy arrays in
any layout and in any pieces."""

import sys
import threading

import numpy
import pytest
import soundfile

import klarvex
from conftest import music, options_of, same_bits

COMPRESSING = dict(threshold=-30, ratio=4, knee=24.5, attack=5, release=80, smoothing=8, makeup=6)

# Each row exercises another path of the machine: the two followers, the
# de-esser on the detector, mono and stereo, the bypass settings, and
# samples the machine must survive (NaN, infinities, beyond full scale).
CASES = {
    "stereo-hilbert-deess": (2, dict(COMPRESSING, follower="hilbert", deess="5k")),
    "mono-hilbert-deess": (1, dict(COMPRESSING, follower="hilbert", deess=3000)),
    "stereo-peak-deess": (2, dict(COMPRESSING, follower="peak", deess="8k")),
    "mono-peak": (1, dict(COMPRESSING, follower="peak", deess="off")),
    "stereo-envelope-deess": (2, dict(COMPRESSING, bypass="envelope", deess="4k")),
    "mono-defaults": (1, {}),
    # The effect around the machine: each stereo mode, a mix, a lookahead.
    "stereo-dual-mix": (2, dict(COMPRESSING, stereo_mode="dual", mix=60)),
    "stereo-mid-side": (2, dict(COMPRESSING, stereo_mode="ms", follower="hilbert", deess="5k")),
    "mono-mix": (1, dict(COMPRESSING, mix=30, follower="peak")),
}


@pytest.mark.parametrize("channels, settings", CASES.values(), ids=CASES.keys())
def test_process_is_the_renderers_audio(render, channels, settings):
    samples = music(channels=channels)
    expected = render(samples, 44100, options_of(settings))
    got = klarvex.Compressor(**settings).process(samples if channels == 2 else samples[0], 44100)
    assert same_bits(got, expected if channels == 2 else expected[0])


@pytest.mark.parametrize("channels, settings", [
    (2, dict(COMPRESSING, lookahead=5)),
    (2, dict(COMPRESSING, lookahead=2.5, mix=50, stereo_mode="ms")),
    (1, dict(COMPRESSING, lookahead=20, follower="hilbert")),
], ids=["stereo", "stereo-mix-ms", "mono-longest"])
def test_a_lookahead_puts_the_output_latency_late_and_the_renderer_takes_it_back(render, channels, settings):
    samples = music(channels=channels)
    compressor = klarvex.Compressor(**settings)
    late = compressor.latency(44100)
    assert late == int(settings["lookahead"] * 44100 / 1000 + 0.5)  # the nearest frame, halves up
    padded = numpy.pad(samples, ((0, 0), (0, late)))
    got = compressor.process(padded, 44100)[:, late:]
    assert same_bits(got, render(samples, 44100, options_of(settings)))
    # In pieces, the stream is the one long call's.
    pieces = [compressor.process(padded[:, a:a + 3001], 44100, reset=(a == 0)) for a in range(0, padded.shape[1], 3001)]
    assert same_bits(numpy.concatenate(pieces, axis=1)[:, late:], got)


def test_the_key_is_the_renderers_key(render, tmp_path):
    samples = music(seconds=1.5)
    voice = music(seconds=1.5, channels=1, seed=9)[0]
    key = tmp_path / "key.wav"
    soundfile.write(key, voice, 44100, subtype="FLOAT")
    settings = dict(COMPRESSING, threshold=-40, lookahead=3, stereo_mode="dual")
    compressor = klarvex.Compressor(**settings)
    late = compressor.latency(44100)
    got = compressor.process(numpy.pad(samples, ((0, 0), (0, late))), 44100, key=numpy.pad(voice, (0, late)))
    assert same_bits(got[:, late:], render(samples, 44100, [*options_of(settings), f"--key={key}"]))


def test_non_finite_and_loud_samples_go_to_the_machine_as_in_the_plug_in(render):
    # The renderer reads a NaN or an infinity in a file as silence; a stream,
    # like the plug-in, hands them to the machine, which passes them on: every
    # other sample is the renderer's, bit for bit.
    samples = music(seconds=0.5)
    bad = numpy.zeros(samples.shape, dtype=bool)
    bad[0, 1000] = bad[1, 5000] = True
    bad[0, 9000:9010] = True
    samples[0, 1000] = numpy.nan
    samples[1, 5000] = numpy.inf
    samples[0, 9000:9010] = -numpy.inf
    samples[1, 12000:12100] = 40.0
    settings = dict(COMPRESSING, follower="hilbert", deess="5k")
    got = klarvex.Compressor(**settings).process(samples, 44100)
    expected = render(numpy.where(bad, numpy.float32(0), samples), 44100, options_of(settings))
    assert same_bits(got[~bad], expected[~bad])
    assert not numpy.isfinite(got[bad]).any()


@pytest.mark.parametrize("channels", [1, 2])
def test_a_stream_in_random_pieces_is_one_long_call(channels):
    samples = music(seconds=3, channels=channels)[:channels]
    settings = dict(COMPRESSING, follower="hilbert", deess="5k")
    whole = klarvex.Compressor(**settings).process(samples, 44100)
    rng = numpy.random.default_rng(channels)
    for _ in range(3):
        # Pieces shorter, as long as and longer than the machine's blocks.
        sizes = rng.choice([0, 1, 7, 255, 256, 257, 511, 512, 513, 4096, 30000], size=200)
        bounds = numpy.minimum(numpy.cumsum(numpy.concatenate([[0], sizes])), samples.shape[1])
        bounds[-1] = samples.shape[1]
        compressor = klarvex.Compressor(**settings)
        pieces = [compressor.process(samples[:, a:b], 44100, reset=(i == 0))
                  for i, (a, b) in enumerate(zip(bounds[:-1], bounds[1:]))]
        assert same_bits(numpy.concatenate(pieces, axis=1), whole)


def test_reset_starts_over_as_a_new_compressor():
    samples = music(seconds=1)
    compressor = klarvex.Compressor(follower="hilbert", deess="5k", threshold=-30)
    first = compressor.process(samples, 44100)
    compressor.process(samples[:, ::-1].copy(), 44100, reset=False)
    assert same_bits(compressor.process(samples, 44100), first)


def test_a_change_of_setting_reaches_a_continuing_stream():
    samples = music(seconds=1, channels=1)[0]
    compressor = klarvex.Compressor(threshold=-10)
    compressor.process(samples, 44100)
    compressor.threshold = -40
    changed = compressor.process(samples, 44100, reset=False)
    unchanged = klarvex.Compressor(threshold=-10)
    unchanged.process(samples, 44100)
    assert not numpy.array_equal(changed, unchanged.process(samples, 44100, reset=False))


def test_layouts_and_precisions_give_the_same_audio():
    samples = music(seconds=0.5)
    compressor = klarvex.Compressor(**COMPRESSING)
    expected = compressor.process(samples, 48000)
    wide = numpy.zeros((2, samples.shape[1] * 3), dtype=numpy.float64)
    wide[:, ::3] = samples
    # A strided view, a Fortran-ordered copy and double precision holding the
    # same values.
    assert same_bits(compressor.process(wide[:, ::3], 48000), expected)
    assert same_bits(compressor.process(numpy.asfortranarray(samples), 48000), expected)
    assert same_bits(compressor.process(samples.astype(numpy.float64), 48000), expected)
    assert same_bits(compressor.process(samples[:1], 48000)[0], compressor.process(samples[0], 48000))


def test_the_result_is_a_new_array_and_the_input_is_untouched():
    samples = music(seconds=0.2)
    before = samples.copy()
    out = klarvex.Compressor(**COMPRESSING).process(samples, 44100)
    assert out.dtype == numpy.float32 and out.flags.c_contiguous and out.base is None
    assert not numpy.shares_memory(out, samples) and same_bits(samples, before)


@pytest.mark.parametrize("shape", [(0,), (1, 0), (2, 0)])
def test_no_frames_give_no_frames(shape):
    out = klarvex.Compressor().process(numpy.zeros(shape, dtype=numpy.float32), 44100)
    assert out.shape == shape and out.dtype == numpy.float32


BAD_AUDIO = {
    "int16": (numpy.zeros(100, dtype=numpy.int16), 44100, TypeError, "float32 or float64"),
    "float16": (numpy.zeros(100, dtype=numpy.float16), 44100, TypeError, "float32 or float64"),
    "big-endian": (numpy.zeros(100, dtype=">f4"), 44100, TypeError, "byte order"),
    "a list": ([0.0] * 100, 44100, TypeError, "numpy array"),
    "three channels": (numpy.zeros((3, 100), dtype=numpy.float32), 44100, ValueError, "1 or 2 channels"),
    "frames first": (numpy.zeros((100, 2), dtype=numpy.float32), 44100, ValueError, "shape (100, 2)"),
    "three axes": (numpy.zeros((2, 2, 100), dtype=numpy.float32), 44100, ValueError, "(channels, frames)"),
    "no channels": (numpy.zeros((0, 100), dtype=numpy.float32), 44100, ValueError, "1 or 2 channels"),
    "rate 0": (numpy.zeros(100, dtype=numpy.float32), 0, ValueError, "sample_rate=0"),
    "negative rate": (numpy.zeros(100, dtype=numpy.float32), -44100, ValueError, "sample_rate"),
    "fractional rate": (numpy.zeros(100, dtype=numpy.float32), 44100.5, ValueError, "whole number"),
    "NaN rate": (numpy.zeros(100, dtype=numpy.float32), float("nan"), ValueError, "sample_rate"),
    "rate as text": (numpy.zeros(100, dtype=numpy.float32), "44100", TypeError, "sample_rate"),
}


@pytest.mark.parametrize("audio, rate, error, words", BAD_AUDIO.values(), ids=BAD_AUDIO.keys())
def test_bad_input_is_a_clear_exception(audio, rate, error, words):
    with pytest.raises(error, match=words.replace("(", r"\(").replace(")", r"\)")):
        klarvex.Compressor().process(audio, rate)


def test_the_detector_listens_to_the_key():
    samples = music(seconds=1)
    compressor = klarvex.Compressor(threshold=-40, ratio=10, attack=1)
    alone = compressor.process(samples, 44100)
    assert same_bits(compressor.process(samples, 44100, key=samples), alone)
    # A silent key: nothing to compress, the audio passes at unity gain.
    unkeyed = compressor.process(samples, 44100, key=numpy.zeros_like(samples))
    assert numpy.allclose(unkeyed, samples, rtol=1e-4, atol=0) and not numpy.allclose(alone, samples, rtol=0.1)
    # The key's precision and layout are the audio's business alone.
    assert same_bits(compressor.process(samples, 44100, key=numpy.asfortranarray(samples.astype(numpy.float64))), alone)


def test_a_key_of_other_channels_is_mixed_to_the_audios():
    samples = music(seconds=1)
    compressor = klarvex.Compressor(threshold=-40, ratio=10, attack=1)
    mono = samples[0]
    both = numpy.stack([mono, mono])
    assert same_bits(compressor.process(samples, 44100, key=mono), compressor.process(samples, 44100, key=both))
    mean = ((samples[0].astype(numpy.float64) + samples[1]) / 2).astype(numpy.float32)
    assert same_bits(compressor.process(mono, 44100, key=samples), compressor.process(mono, 44100, key=mean))


BAD_KEYS = {
    "shorter": (numpy.zeros((2, 999), dtype=numpy.float32), ValueError, r"key: expected as many frames as audio, 1000, got 999"),
    "three channels": (numpy.zeros((3, 1000), dtype=numpy.float32), ValueError, "key: expected .* 1 or 2 channels"),
    "int16": (numpy.zeros((2, 1000), dtype=numpy.int16), TypeError, "key: expected float32"),
    "a list": ([[0.0] * 1000] * 2, TypeError, "key: expected a numpy array"),
}


@pytest.mark.parametrize("key, error, words", BAD_KEYS.values(), ids=BAD_KEYS.keys())
def test_a_bad_key_is_a_clear_exception(key, error, words):
    with pytest.raises(error, match=words):
        klarvex.Compressor().process(numpy.zeros((2, 1000), dtype=numpy.float32), 44100, key=key)


def test_a_stream_continues_only_at_its_rate_and_channels():
    compressor = klarvex.Compressor()
    compressor.process(numpy.zeros((2, 100), dtype=numpy.float32), 44100)
    for audio, rate in [(numpy.zeros((2, 100), dtype=numpy.float32), 48000), (numpy.zeros(100, dtype=numpy.float32), 44100)]:
        with pytest.raises(ValueError, match="reset=False"):
            compressor.process(audio, rate, reset=False)
    compressor.process(numpy.zeros(100, dtype=numpy.float32), 48000)  # reset=True starts another


@pytest.mark.parametrize("lookahead", [0, 10])
def test_gain_reduction_counts_from_the_makeup_gain(lookahead):
    rate = 44100
    t = numpy.arange(rate) / rate
    quiet_then_loud = numpy.where(t < 0.5, 0.01, 0.9) * numpy.sin(2 * numpy.pi * 440 * t)
    quiet_then_loud[:100] = 0
    compressor = klarvex.Compressor(threshold=-20, ratio=10, knee=17.4, attack=1, release=10, makeup=6,
                                    lookahead=lookahead)
    late = compressor.latency(rate)
    out, reduction = compressor.process(quiet_then_loud, rate, gain_reduction=True)
    assert reduction.shape == (rate,) and reduction.dtype == numpy.float32
    assert numpy.isnan(reduction[:100 + late]).all()  # silence in, or the delay line's silence out
    # Each output frame against the input frame it came from: below the
    # threshold the makeup gain alone, far above it 10:1.
    assert numpy.abs(reduction[1000 + late:rate // 2]).max() < 0.01
    assert reduction[-rate // 4:].min() > 10
    assert same_bits(out, klarvex.Compressor(**compressor.settings).process(quiet_then_loud, rate))


def test_the_machine_runs_without_the_interpreters_lock():
    # With a switch interval longer than the test, a thread that holds the
    # lock keeps it until it blocks or lets go: the main thread can see the
    # call still running only if process lets go of it.
    samples = music(seconds=30, seed=3)
    compressor = klarvex.Compressor(follower="hilbert", deess="5k")
    running, finished = threading.Event(), threading.Event()

    def work():
        running.set()
        compressor.process(samples, 44100)
        finished.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        running.wait()
        seen_running = not finished.is_set()
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert seen_running


def test_compressors_on_threads_give_what_they_give_alone():
    signals = [music(seconds=2, seed=s) for s in range(4)]
    settings = dict(COMPRESSING, follower="hilbert", deess="5k")
    alone = [klarvex.Compressor(**settings).process(s, 44100) for s in signals]
    shared = klarvex.Compressor(**settings)  # one instance from two threads: one call at a time
    results = {}

    def work(i):
        results[i] = klarvex.Compressor(**settings).process(signals[i], 44100)
        shared.process(signals[i], 44100)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(same_bits(results[i], alone[i]) for i in range(4))
