"""Writes the package's type stub (klarvex/__init__.pyi) from the parameter
table: python3 -m klarvex._stub FILE."""

import sys

from ._compressor import settings


def _type(entry):
    choices = "Literal[" + ", ".join(repr(c) for c in entry["choices"]) + "]" if entry["choices"] else None
    if entry["enumeration"]:
        return choices
    number = "int" if entry["integer"] else "float"
    return f"{number} | {choices} | str" if choices else f"{number} | str"


def _doc(entry, indent):
    text = f"{entry['label']}: {entry['comment']} Range: {entry['range']}."
    return f'{indent}"""{text}"""\n'


def stub():
    entries = settings()
    keywords = ", ".join(f"{e['keyword']}: {_type(e)} = ..." for e in entries)
    out = ['"""Klarvex on numpy arrays (made from the parameter table)."""\n',
           "import os\nfrom typing import Any, Literal, NamedTuple, overload\n",
           "import numpy\nimport numpy.typing\n\n",
           "class Compressor:\n",
           f"    def __init__(self, *, {keywords}) -> None: ...\n",
           "    @classmethod\n",
           f"    def from_preset(cls, name: str, *, {keywords}) -> Compressor: ...\n"]
    for e in entries:
        kind = _type(e).replace(" | str", "")
        out.append(f"    @property\n    def {e['keyword']}(self) -> {kind}:\n{_doc(e, '        ')}        ...\n")
        out.append(f"    @{e['keyword']}.setter\n    def {e['keyword']}(self, value: {_type(e)}) -> None: ...\n")
    out.append("    @property\n    def settings(self) -> dict[str, Any]: ...\n")
    out.append("    def latency(self, sample_rate: int) -> int: ...\n")
    audio = "numpy.typing.NDArray[numpy.float32 | numpy.float64]"
    result = "numpy.typing.NDArray[numpy.float32]"
    for flag, returns in (("Literal[False] = ...", result), ("Literal[True]", f"tuple[{result}, {result}]")):
        out.append(f"    @overload\n    def process(self, audio: {audio}, sample_rate: int, key: {audio} | None = ..., "
                   f"reset: bool = ..., *, gain_reduction: {flag}) -> {returns}: ...\n")
    out.append("\nclass Preset(NamedTuple):\n    name: str\n    label: str\n    purpose: str\n    settings: dict[str, Any]\n\n")
    out.append("def presets() -> list[Preset]: ...\n")
    out.append("def settings() -> list[dict[str, Any]]: ...\n\n")
    out.append("class RenderError(RuntimeError):\n    summary: dict[str, Any]\n\n")
    path = "str | os.PathLike[str]"
    out.append(f"def render(input: {path}, output: {path}, *, key: {path} | None = ..., preset: str | None = ..., "
               f"float: bool = ..., "
               f"type: str | None = ..., quality: float | None = ..., plot: {path} | None = ..., "
               f"threads: int | None = ..., {keywords}) -> dict[str, Any]: ...\n")
    out.append(f"def analyze(input: {path}, *, key: {path} | None = ..., preset: str | None = ..., "
               f"threads: int | None = ..., {keywords}) -> dict[str, Any]: ...\n")
    return "".join(out)


if __name__ == "__main__":
    with open(sys.argv[1], "w", encoding="utf-8") as file:
        file.write(stub())
