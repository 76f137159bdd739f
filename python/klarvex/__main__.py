"""python3 -m klarvex render-many [--scheduler ADDRESS] -o DIR FILES... [settings]

Renders FILES into DIR on a Dask cluster, one task per file (klarvex.distributed).
The settings are klarvex-render's: --preset, --float, --type, --quality and
every parameter option (--threshold -24, --deess 5k, ...)."""

import argparse
import sys

from ._compressor import settings as table


def _parser():
    parser = argparse.ArgumentParser(prog="python3 -m klarvex", description="Klarvex from the shell.")
    commands = parser.add_subparsers(dest="command", required=True)
    many = commands.add_parser(
        "render-many", help="render files on a Dask cluster",
        description="Renders FILES into DIR, one Dask task per file, each output complete or absent; "
                    "the summaries go to DIR/klarvex-summaries.jsonl. The files and DIR must be on storage "
                    "every worker sees.")
    many.add_argument("files", nargs="+", metavar="FILES")
    many.add_argument("-o", "--output-dir", required=True, metavar="DIR")
    many.add_argument("--scheduler", metavar="ADDRESS",
                      help="a Dask scheduler, tcp://HOST:PORT (default: a cluster on this machine)")
    many.add_argument("--key", metavar="FILE", help="a sound file the detector listens to, for every file")
    many.add_argument("--preset", metavar="NAME")
    many.add_argument("--float", action="store_true", help="write 32-bit float samples")
    many.add_argument("-t", "--type", metavar="TYPE")
    many.add_argument("--quality", type=float, metavar="Q")
    for entry in table():
        many.add_argument(*(f"--{spelling}" for spelling in entry["spellings"]), dest=entry["keyword"],
                          metavar=entry["metavar"],
                          help=f"{entry['summary']}: {entry['range']}".replace("%", "%%"))
    return parser


def main(argv=None):
    arguments = vars(_parser().parse_args(argv))
    from .distributed import SUMMARIES, render_many

    keywords = {name: value for name, value in arguments.items()
                if name not in ("command", "files", "output_dir", "scheduler") and value not in (None, False)}
    try:
        summaries = render_many(arguments["files"], arguments["output_dir"], client=arguments["scheduler"], **keywords)
    except (ValueError, TypeError) as error:
        print(f"python3 -m klarvex: {error}", file=sys.stderr)
        return 2
    failed = [s for s in summaries if not s["ok"]]
    for summary in summaries:
        state = "ok" if summary["ok"] else summary["error"]
        print(f"{summary['input_file']} -> {summary['output_file']}: {state}")
    print(f"{len(summaries) - len(failed)} of {len(summaries)} rendered; summaries in "
          f"{arguments['output_dir']}/{SUMMARIES}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
