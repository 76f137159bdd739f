"""The compressor on numpy arrays: its settings are the entries of the
parameter table, named and read as the renderer's options."""

import numbers
from typing import NamedTuple

import numpy

from . import _klarvex

# The table, once: each entry's keyword is a Python name.
_TABLE = _klarvex.parameters()
_BY_KEYWORD = {entry["keyword"]: entry for entry in _TABLE}


def settings():
    """The settings a Compressor takes, in the table's order: one dict each,
    with its keyword, label, unit, range, choices, default and comment."""
    return [dict(entry) for entry in _TABLE]


def _as_text(keyword, value):
    """A value as the renderer reads an option's text: a name, or a number
    written so that it reads back exactly."""
    if isinstance(value, str):
        return value
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{keyword}: expected a number or a name, got {type(value).__name__}")
    try:
        return repr(float(value))
    except OverflowError:
        return "inf"


def _raw_of(keyword, value):
    entry = _BY_KEYWORD[keyword]
    try:
        return _klarvex.to_raw(entry["option"], _as_text(keyword, value))
    except ValueError as error:
        raise ValueError(f"{keyword}={value!r}: {error}") from None


def _describe(entry):
    """The docstring of a setting, from the table."""
    lines = [f"{entry['label']}: {entry['comment']}", ""]
    if entry["enumeration"]:
        lines.append("One of " + ", ".join(repr(c) for c in entry["choices"]) + ".")
    else:
        unit = f" ({entry['unit']})" if entry["unit"] and entry["unit"] != "ratio" else ""
        lines.append(f"Range{unit}: {entry['range']}.")
    lines.append(f"Default: {entry['default']!r}.")
    return "\n".join(lines)


def _setting(entry):
    option, keyword = entry["option"], entry["keyword"]

    def get(self):
        return _klarvex.user_value(option, self._raw[option])

    def set(self, value):
        self._raw[option] = _raw_of(keyword, value)

    return property(get, set, doc=_describe(entry))


def _sample_rate(sample_rate):
    if isinstance(sample_rate, bool) or not isinstance(sample_rate, numbers.Real):
        raise TypeError(f"sample_rate: expected a number of frames per second, got {type(sample_rate).__name__}")
    if not (0 < sample_rate < 2**31) or sample_rate != int(sample_rate):
        raise ValueError(f"sample_rate={sample_rate!r}: expected a whole number of frames per second, 1 or more")
    return int(sample_rate)


class Compressor:
    __slots__ = ("_raw", "_stream")

    def __init__(self, **settings):
        self._raw = {entry["option"]: entry["default_raw"] for entry in _TABLE}
        self._stream = _klarvex.Stream()
        for keyword, value in settings.items():
            if keyword not in _BY_KEYWORD:
                raise TypeError(
                    f"Compressor() got an unexpected keyword argument {keyword!r}; "
                    f"the settings are {', '.join(_BY_KEYWORD)}")
            setattr(self, keyword, value)

    @classmethod
    def from_preset(cls, name, **overrides):
        """A compressor with a factory preset's settings (by name or label, in
        any case, as klarvex-render's --preset), then the keywords given."""
        preset = _klarvex.find_preset(name)
        if preset is None:
            raise ValueError(f"unknown preset {name!r}; the presets are "
                             + ", ".join(p["name"] for p in _klarvex.presets()))
        compressor = cls()
        compressor._raw.update(preset["raw"])
        for keyword, value in overrides.items():
            if keyword not in _BY_KEYWORD:
                raise TypeError(f"from_preset() got an unexpected keyword argument {keyword!r}")
            setattr(compressor, keyword, value)
        return compressor

    @property
    def settings(self):
        """Every setting by keyword, as the machine applies it."""
        return {keyword: getattr(self, keyword) for keyword in _BY_KEYWORD}

    def latency(self, sample_rate):
        """The frames by which process() puts its output late at this rate:
        the lookahead, in whole frames (0 without one)."""
        return _klarvex.lookahead_frames(self._raw, _sample_rate(sample_rate))

    def __repr__(self):
        return "Compressor(" + ", ".join(f"{k}={v!r}" for k, v in self.settings.items()) + ")"

    def __eq__(self, other):
        return isinstance(other, Compressor) and self._raw == other._raw

    __hash__ = None

    def process(self, audio, sample_rate, key=None, reset=True, gain_reduction=False):
        """Compresses audio, a numpy array of float32 or float64 samples
        (full scale 1.0), shaped (frames,) or (channels, frames) with one or
        two channels; returns a new float32 array of the same shape. key, an
        array of as many frames (one or two channels, mixed to the audio's as
        klarvex-render --key mixes them), is what the detector listens to
        instead of the audio (a side chain).

        reset=True starts from a new machine, as a render does; reset=False
        goes on from where the last call stopped, exactly as one long call
        would (the same sample rate and channels). With a lookahead the
        output is latency(sample_rate) frames late, as a plug-in's is:
        process(numpy.pad(audio, ((0, 0), (0, n))))[:, n:] is klarvex.render's
        aligned output. A setting that works on whole files only must be at
        its neutral value here. gain_reduction=True returns
        (audio, reduction), the reduction per frame in dB as the renderer's
        meter counts it (NaN where the input frame is silent).
        """
        if not isinstance(audio, numpy.ndarray):
            raise TypeError(f"audio: expected a numpy array, got {type(audio).__name__}")
        rate = _sample_rate(sample_rate)
        if key is not None and not isinstance(key, numpy.ndarray):
            raise TypeError(f"key: expected a numpy array, got {type(key).__name__}")
        self._stream.configure(self._raw)
        return self._stream.process(audio, key, rate, bool(reset), bool(gain_reduction))


Compressor.__doc__ = "A Klarvex compressor, for numpy arrays.\n\nKeywords (and attributes), as klarvex-render's options:\n\n" + \
    "\n".join(f"    {e['keyword']}: {e['summary']}; {e['range'] if not e['enumeration'] else ', '.join(map(repr, e['choices']))}"
              f" (default {e['default']!r})" for e in _TABLE)
for _entry in _TABLE:
    setattr(Compressor, _entry["keyword"], _setting(_entry))


class Preset(NamedTuple):
    name: str
    label: str
    purpose: str
    settings: dict


def presets():
    """The factory presets, as klarvex-render --list-presets shows them."""
    result = []
    for preset in _klarvex.presets():
        values = {entry["keyword"]: _klarvex.user_value(entry["option"], preset["raw"][entry["option"]])
                  for entry in _TABLE}
        result.append(Preset(preset["name"], preset["label"], preset["purpose"], values))
    return result
