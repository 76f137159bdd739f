"""Klarvex, the audio dynamics compressor, on numpy arrays.

    import klarvex
    compressor = klarvex.Compressor(threshold=-24, ratio=4, attack=10, release=150)
    louder = compressor.process(audio, 48000)   # (frames,) or (channels, frames)
    vocal = klarvex.Compressor.from_preset("vocal-deess", makeup=4)
    summary = klarvex.render("in.flac", "out.flac", preset="spoken-word")
    figures = klarvex.analyze("in.flac", loudness_target=-16)

The settings are the renderer's options, in its units; the audio comes out as
klarvex-render computes it, bit for bit.
"""

from ._compressor import Compressor, Preset, presets, settings
from ._render import RenderError, analyze, render

__all__ = ["Compressor", "Preset", "RenderError", "analyze", "presets", "render", "settings"]
