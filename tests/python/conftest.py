"""What the Python package's tests share: the renderer to compare with, and
signals that make the machine work (loud bursts, quiet passages, sibilant
noise, a different signal in each channel)."""

import os
import subprocess

import numpy
import pytest
import soundfile

RENDER = os.environ.get("KLARVEX_RENDER", "klarvex-render")


def music(seconds=2.0, rate=44100, channels=2, seed=1):
    """Tones under a bursting envelope, with noise bursts and a quiet tail,
    each channel its own; full scale 1.0, peaks near 0.95."""
    rng = numpy.random.default_rng(seed)
    frames = int(seconds * rate)
    t = numpy.arange(frames) / rate
    rows = []
    for c in range(channels):
        tone = sum(numpy.sin(2 * numpy.pi * f * t + rng.uniform(0, 6)) for f in rng.uniform(80, 2000, 4)) / 4
        bursts = (numpy.sin(2 * numpy.pi * (1.5 + c) * t) > 0.3).astype(float)
        envelope = numpy.convolve(bursts, numpy.ones(200) / 200, mode="same")
        hiss = rng.standard_normal(frames) * (numpy.sin(2 * numpy.pi * 0.7 * t) > 0.8)
        signal = 0.9 * tone * (0.05 + envelope) + 0.2 * hiss
        signal[-frames // 8:] *= 0.001
        rows.append(signal / numpy.abs(signal).max() * 0.95)
    return numpy.array(rows, dtype=numpy.float32)


def options_of(settings):
    """A Compressor's keywords as the renderer's options."""
    return [f"--{keyword.replace('_', '-')}={value}" for keyword, value in settings.items()]


@pytest.fixture
def render(tmp_path):
    """Renders samples (channels, frames) through klarvex-render --float with
    the given options; returns the output's samples in the same layout."""

    def run(samples, rate, options):
        source, target = tmp_path / "in.wav", tmp_path / "out.wav"
        soundfile.write(source, samples.T, rate, subtype="FLOAT")
        subprocess.run([RENDER, "--quiet", "--float", *options, str(source), str(target)], check=True,
                       stdout=subprocess.DEVNULL)
        data, _ = soundfile.read(target, dtype="float32", always_2d=True)
        return numpy.ascontiguousarray(data.T)

    return run


def same_bits(a, b):
    """The same shape and the same float32 values, NaN where NaN."""
    return a.shape == b.shape and a.dtype == b.dtype and numpy.array_equal(a, b, equal_nan=True) and \
        numpy.array_equal(numpy.signbit(a), numpy.signbit(b))
