"""klarvex.render: klarvex-render's own job, in-process: the same file, the
same summary, the same care for the output."""

import json
import os
import subprocess

import pytest
import soundfile

import klarvex
from conftest import RENDER, music


@pytest.fixture
def source(tmp_path):
    path = tmp_path / "music.wav"
    soundfile.write(path, music(seconds=1.5).T, 44100, subtype="PCM_24")
    return path


def cli_render(source, target, options, tmp_path):
    report = tmp_path / "cli.json"
    subprocess.run([RENDER, "--quiet", "--json", str(report), *options, str(source), str(target)], check=True)
    return json.loads(report.read_text())


def summary_without_names(summary):
    summary = summary[0] if isinstance(summary, list) else summary
    return {k: v for k, v in summary.items() if k not in ("input_file", "output_file")}


CASES = {
    "flac, a preset and an option": ("out.flac", dict(preset="spoken-word", makeup=3), ["--preset=spoken-word", "--makeup=3"]),
    "float wav": ("out.wav", dict(float=True, threshold=-30, follower="peak"), ["--float", "--threshold=-30", "--follower=peak"]),
    "ogg by type": ("out.audio", dict(type="ogg", quality=0.5), ["--type=ogg", "--quality=0.5"]),
}


@pytest.mark.parametrize("name, keywords, options", CASES.values(), ids=CASES.keys())
def test_render_writes_the_renderers_file_and_summary(tmp_path, source, name, keywords, options):
    ours, theirs = tmp_path / ("ours-" + name), tmp_path / ("cli-" + name)
    summary = klarvex.render(source, ours, **keywords)
    expected = cli_render(source, theirs, options, tmp_path)
    if keywords.get("type") == "ogg":  # each Ogg stream has a serial number of its own
        assert (soundfile.read(ours)[0] == soundfile.read(theirs)[0]).all()
    else:
        assert ours.read_bytes() == theirs.read_bytes()
    assert summary["ok"] and summary["output_file"] == str(ours)
    assert summary_without_names(summary) == summary_without_names(expected)


def test_a_key_and_a_lookahead_as_the_renderers(tmp_path, source):
    key = tmp_path / "voice.flac"
    soundfile.write(key, music(seconds=1, channels=1, seed=5)[0], 44100)
    ours, theirs = tmp_path / "ours.wav", tmp_path / "cli.wav"
    summary = klarvex.render(source, ours, key=key, lookahead=4, mix=80, threshold=-35)
    expected = cli_render(source, theirs, [f"--key={key}", "--lookahead=4", "--mix=80", "--threshold=-35"], tmp_path)
    assert ours.read_bytes() == theirs.read_bytes()
    assert summary_without_names(summary) == summary_without_names(expected)


@pytest.mark.parametrize("keywords, options", [
    ({}, []),
    (dict(preset="spoken-word", release=300), ["--preset=spoken-word", "--release=300"]),
])
def test_analyze_is_the_renderers_and_writes_nothing(tmp_path, source, keywords, options):
    figures = klarvex.analyze(source, **keywords)
    report = tmp_path / "cli.json"
    subprocess.run([RENDER, "--quiet", "--analyze", "--json", str(report), *options, str(source)], check=True)
    assert figures == json.loads(report.read_text())
    assert figures["ok"] and figures["output"]["integrated_lufs"] is not None
    assert sorted(os.listdir(tmp_path)) == ["cli.json", "music.wav"]


def test_analyze_of_a_missing_file_is_a_render_error(tmp_path):
    with pytest.raises(klarvex.RenderError, match="nothing.wav"):
        klarvex.analyze(tmp_path / "nothing.wav")


def test_a_failed_render_leaves_the_output_as_it_was(tmp_path, source):
    target = tmp_path / "kept.wav"
    target.write_bytes(b"an older file")
    broken = tmp_path / "broken.wav"
    broken.write_bytes(source.read_bytes()[:30])
    with pytest.raises(klarvex.RenderError) as failed:
        klarvex.render(broken, target)
    assert failed.value.summary["ok"] is False and str(failed.value) == failed.value.summary["error"]
    assert target.read_bytes() == b"an older file"
    assert sorted(os.listdir(tmp_path)) == ["broken.wav", "kept.wav", "music.wav"]


@pytest.mark.parametrize("keywords, error, words", [
    (dict(threshold=-99), ValueError, "threshold=-99: outside the range"),
    (dict(preset="loudest"), ValueError, "unknown preset"),
    (dict(type="zip"), ValueError, "type='zip': not a type of output; the types are wav"),
    (dict(quality=2), ValueError, "quality=2"),
])
def test_bad_settings_are_refused_before_anything_is_written(tmp_path, source, keywords, error, words):
    with pytest.raises(error, match=words):
        klarvex.render(source, tmp_path / "out.wav", **keywords)
    assert not (tmp_path / "out.wav").exists()


def test_an_unknown_extension_is_a_value_error(tmp_path, source):
    with pytest.raises(ValueError, match="extension '.xyz'"):
        klarvex.render(source, tmp_path / "out.xyz")
    assert sorted(os.listdir(tmp_path)) == ["music.wav"]
