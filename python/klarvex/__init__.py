"""Klarvex, the audio dynamics compressor, on numpy arrays.

    import klarvex
    compressor = klarvex.Compressor(threshold=-24, ratio=4, attack=10, release=150)
    louder = compressor.process(audio, 48000)   # (frames,) or (channels, frames)
    vocal = klarvex.Compressor.from_preset("vocal-deess", makeup=4)

The settings are the renderer's options, in its units; the audio comes out as
klarvex-render computes it, bit for bit.
"""

from ._compressor import Compressor, Preset, presets, settings

__all__ = ["Compressor", "Preset", "presets", "settings"]
