"""Files through klarvex-render's own job, in this process."""

import builtins
import json
import os

from . import _klarvex
from ._compressor import Compressor


class RenderError(RuntimeError):
    """A render that failed: the message says why; summary is the JSON
    summary that records it ({"ok": False, "error": ...})."""

    def __init__(self, message, summary):
        super().__init__(message)
        self.summary = summary


def compressor_of(preset=None, **settings):
    """The settings of a render: a preset's (if any), then the keywords."""
    return Compressor.from_preset(preset, **settings) if preset is not None else Compressor(**settings)


def job_arguments(preset=None, float=False, type=None, quality=None, **settings):
    """What a render takes besides its files, checked: the raw settings, the
    float flag, the type and the quality."""
    raw = compressor_of(preset, **settings)._raw
    if quality is not None and not (0 <= quality <= 1):
        raise ValueError(f"quality={quality!r}: expected 0 to 1")
    if type is not None and type.lower() not in _klarvex.output_types():
        raise ValueError(f"type={type!r}: not a type of output; the types are {', '.join(_klarvex.output_types())}")
    return raw, bool(float), type or "", -1.0 if quality is None else builtins.float(quality)


def render(input, output, *, key=None, preset=None, float=False, type=None, quality=None, plot=None, threads=None,
           **settings):
    """Renders the file input into output as klarvex-render does, and returns
    its JSON summary as a dict.

    The output's format comes from its extension (or type=, as --type), with
    the input's sample type where the format holds it (float=True: 32-bit
    float samples); quality is that of lossy outputs, 0 to 1. The output
    appears only when it is complete, replacing a file of that name. The
    settings are Compressor's keywords, after a preset's if one is named;
    key= names a sound file the detector listens to (as --key), and the
    output stays aligned with the input whatever the lookahead;
    plot= also draws the render's picture. threads: the cores the render may
    keep busy (default: those this process may use). A file that cannot be
    rendered raises RenderError; a bad setting or type, ValueError.
    """
    arguments = job_arguments(preset=preset, float=float, type=type, quality=quality, **settings)
    try:
        summary = _klarvex.render(os.fspath(input), os.fspath(output), os.fspath(key) if key is not None else "",
                                  *arguments,
                                  os.fspath(plot) if plot is not None else "", int(threads or 0))
    except _klarvex.RenderError as failure:
        raise RenderError(str(failure), json.loads(failure.summary)) from None
    return json.loads(summary)


def analyze(input, *, key=None, preset=None, threads=None, **settings):
    """Measures the file input as klarvex-render --analyze does, and what the
    machine makes of it with these settings (its loudness, levels, gain
    reduction, and what a loudness target would apply), writing nothing;
    returns the JSON summary as a dict. Raises as render does."""
    raw = compressor_of(preset, **settings)._raw
    try:
        summary = _klarvex.analyze(os.fspath(input), os.fspath(key) if key is not None else "", raw, int(threads or 0))
    except _klarvex.RenderError as failure:
        raise RenderError(str(failure), json.loads(failure.summary)) from None
    return json.loads(summary)
