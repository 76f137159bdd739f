"""The Compressor's settings: the renderer's options, their units, their
messages and its presets."""

import re
import subprocess

import numpy
import pytest
import soundfile

import klarvex
from conftest import RENDER, music, same_bits


def renderer_error(option, value):
    """What klarvex-render says of --OPTION=VALUE."""
    run = subprocess.run([RENDER, "--quiet", f"--{option}={value}", "--demo", "/dev/null"],
                         capture_output=True, text=True)
    assert run.returncode != 0
    return run.stderr


def test_every_setting_of_the_table_is_a_keyword_and_an_attribute():
    names = [entry["keyword"] for entry in klarvex.settings()]
    listing = subprocess.run([RENDER, "--help"], capture_output=True, text=True, check=True).stdout
    for name in names:
        assert re.search(f"--{name.replace('_', '-')}[ ,]", listing)
        assert isinstance(getattr(klarvex.Compressor, name), property)
        assert getattr(klarvex.Compressor, name).__doc__
    assert list(klarvex.Compressor().settings) == names


BAD_SETTINGS = [
    ("threshold", -100), ("threshold", "loud"), ("ratio", 30), ("ratio", 0.5), ("attack", 0), ("release", 20000),
    ("deess", 10), ("deess", "3x"), ("follower", "rms"), ("bypass", "maybe"), ("makeup", float("nan")),
    ("knee", float("inf")),
]


@pytest.mark.parametrize("keyword, value", BAD_SETTINGS)
def test_a_bad_value_is_refused_with_the_renderers_words(keyword, value):
    with pytest.raises(ValueError) as refused:
        klarvex.Compressor(**{keyword: value})
    message = str(refused.value)
    assert message.startswith(f"{keyword}={value!r}: ")
    reason = message.split(": ", 1)[1]
    assert reason in renderer_error(keyword, value)


@pytest.mark.parametrize("keyword, value", [("ratio", True), ("threshold", None), ("attack", [5])])
def test_a_value_of_another_type_is_a_type_error(keyword, value):
    with pytest.raises(TypeError, match=keyword):
        klarvex.Compressor(**{keyword: value})


def test_an_unknown_keyword_names_the_settings():
    with pytest.raises(TypeError, match="unexpected keyword argument 'treshold'.*threshold"):
        klarvex.Compressor(treshold=-20)


def test_values_read_back_as_the_machine_applies_them():
    c = klarvex.Compressor(threshold=-20.3, ratio="4:1", deess="5 kHz", attack="0.02s", follower="HILBERT")
    assert (c.threshold, c.ratio, c.attack, c.follower) == (-20.5, 4.0, 20, "hilbert")
    assert abs(c.deess - 5000) < 150 and isinstance(c.deess, float)
    c.deess = "off"
    assert c.deess == "off"
    assert eval(repr(c), {"Compressor": klarvex.Compressor}) == c


def test_presets_are_the_renderers(render, tmp_path):
    listing = subprocess.run([RENDER, "--list-presets"], capture_output=True, text=True, check=True).stdout
    samples = music(seconds=1)
    source = tmp_path / "music.wav"
    soundfile.write(source, samples.T, 44100, subtype="FLOAT")
    for preset in klarvex.presets():
        assert preset.name in listing
        compressor = klarvex.Compressor.from_preset(preset.name)
        assert compressor.settings == preset.settings
        # Whole, loudness target and all, through klarvex.render; the stream
        # without what works on whole files only.
        ours, theirs = tmp_path / "ours.wav", tmp_path / "theirs.wav"
        klarvex.render(source, ours, preset=preset.name, float=True)
        subprocess.run([RENDER, "-q", "--float", f"--preset={preset.name}", str(source), str(theirs)], check=True)
        assert ours.read_bytes() == theirs.read_bytes()
        stream = klarvex.Compressor.from_preset(preset.name, loudness_target="off")
        # The stream is its lookahead late, as a plug-in is; the renderer takes it back.
        late = stream.latency(44100)
        out = stream.process(samples, 44100)
        aligned = render(samples, 44100, [f"--preset={preset.name}", "--loudness=off"])
        assert not out[:, :late].any()
        assert same_bits(out[:, late:], aligned[:, :aligned.shape[1] - late])


def test_process_refuses_what_works_on_whole_files_only():
    compressor = klarvex.Compressor.from_preset("spoken-word")
    with pytest.raises(ValueError, match=r"loudness_target=-16.0: works on whole files, in klarvex.render; "
                                         r"process\(\) takes it at 'off' only"):
        compressor.process(music(seconds=0.1), 44100)
    compressor.loudness_target = "off"
    compressor.process(music(seconds=0.1), 44100)


def test_a_preset_takes_overrides_and_its_label():
    compressor = klarvex.Compressor.from_preset("Vocal with de-esser", makeup=9)
    assert compressor.makeup == 9 and compressor.deess != "off"
    with pytest.raises(ValueError, match="unknown preset 'loud'.*gentle-vocal"):
        klarvex.Compressor.from_preset("loud")


def test_the_stub_offers_the_tables_keywords():
    import ast
    import os

    stub = ast.parse(open(os.path.join(os.path.dirname(klarvex.__file__), "__init__.pyi")).read())
    compressor = next(node for node in stub.body if isinstance(node, ast.ClassDef) and node.name == "Compressor")
    init = next(node for node in compressor.body if isinstance(node, ast.FunctionDef) and node.name == "__init__")
    names = [entry["keyword"] for entry in klarvex.settings()]
    assert [argument.arg for argument in init.args.kwonlyargs] == names
    properties = {node.name for node in compressor.body if isinstance(node, ast.FunctionDef)}
    assert set(names) <= properties


def test_the_command_line_offers_every_setting():
    import sys

    shown = subprocess.run([sys.executable, "-m", "klarvex", "render-many", "--help"], capture_output=True, text=True)
    assert shown.returncode == 0, shown.stderr
    for entry in klarvex.settings():
        for spelling in entry["spellings"]:
            assert f"--{spelling} " in shown.stdout
    assert "--key FILE" in shown.stdout and "--scheduler ADDRESS" in shown.stdout
