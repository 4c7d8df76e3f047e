"""python -m mpenc batch: many inputs encoded by the mpenc tool as tasks of a Dask cluster.

    python -m mpenc batch --scheduler ADDRESS|local [--workers N] [--tool PATH] [--force]
                          [tool options] -o OUTDIR INPUT...

Each input is one task, which runs the tool on a worker: `mpenc [tool options] -o
OUTDIR/NAME.mp2 -- INPUT`, so that every output is byte for byte what the tool writes for that
input and those options (every format, resampling and mix it reads, the same code), and is
written complete or not at all by the tool's own temporary-and-rename. NAME is the input's name
without its extension, and .mp1 for Layer I, as the tool names outputs. An output that exists is
skipped unless --force is given. The tool is the --tool program, else an `mpenc` program beside
this package, else `mpenc` on the worker's PATH. Inputs and OUTDIR are passed as absolute paths:
on a cluster of several machines they must be reachable at those paths on every worker (a
shared file system), and the workers need this package (the module that runs the task).

`local` starts a LocalCluster on this machine (--workers processes, default one per processor);
an address such as tcp://host:8786 joins a running scheduler. The exit status is the tool's: 0
when every input was encoded or skipped, 1 when some failed (each is reported with the tool's
message), 2 for a usage error (the tool's own too: options it refuses).
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import time
from typing import Dict, List, NamedTuple, Optional, Sequence, Tuple

USAGE = ("usage: python -m mpenc batch --scheduler ADDRESS|local [--workers N] [--tool PATH] "
         "[--force] [tool options] -o OUTDIR INPUT...")


class UsageError(Exception):
    pass


class Batch(NamedTuple):
    scheduler: str
    workers: Optional[int]
    tool: Optional[str]
    force: bool
    options: List[str]  # given to the tool as they are
    outdir: str
    inputs: List[str]


class Outcome(NamedTuple):
    status: str  # "encoded", "skipped" or "failed"
    code: int  # the tool's exit status; 0 when skipped
    message: str  # the tool's complaint when it failed


def _layer(options: Sequence[str]) -> int:
    """The layer the tool options ask for, as the tool reads -l 1, -l1, --layer 1, --layer=1."""
    layer = 2
    for i, option in enumerate(options):
        value = None
        if option in ("-l", "--layer") and i + 1 < len(options):
            value = options[i + 1]
        elif option.startswith("--layer="):
            value = option[len("--layer="):]
        elif option.startswith("-l") and len(option) > 2 and not option.startswith("--"):
            value = option[2:]
        if value in ("1", "2"):
            layer = int(value)
    return layer


def parse(argv: Sequence[str]) -> Batch:
    """The batch's own options, the tool's in between, OUTDIR and the inputs."""
    scheduler, workers, tool, force, outdir = None, None, None, False, None
    options: List[str] = []
    args = list(argv)
    i = 0

    def value(name: str) -> str:
        nonlocal i
        if "=" in args[i] and args[i].startswith("--"):
            return args[i].split("=", 1)[1]
        i += 1
        if i >= len(args):
            raise UsageError("%s needs a value" % name)
        return args[i]

    while i < len(args):
        arg = args[i]
        name = arg.split("=", 1)[0] if arg.startswith("--") else arg
        if name in ("-h", "--help"):
            raise UsageError(None)
        if name == "--scheduler":
            scheduler = value(name)
        elif name == "--workers":
            text = value(name)
            if not text.isdigit() or int(text) < 1:
                raise UsageError("--workers %r: give a number of worker processes" % text)
            workers = int(text)
        elif name == "--tool":
            tool = value(name)
        elif name in ("-f", "--force"):
            force = True
        elif name in ("-o", "--output"):
            outdir = value(name)
            i += 1
            break
        else:
            options.append(arg)
        i += 1
    inputs = args[i:]
    if inputs[:1] == ["--"]:
        inputs = inputs[1:]
    if scheduler is None:
        raise UsageError("--scheduler is needed: an address (tcp://host:8786) or local")
    if outdir is None:
        raise UsageError("-o OUTDIR is needed before the inputs")
    if not inputs:
        raise UsageError("no inputs after -o %s" % outdir)
    if "-" in inputs:
        raise UsageError("standard input cannot be an input of a batch")
    if workers is not None and scheduler != "local":
        raise UsageError("--workers is for --scheduler local; a running cluster has its own")
    if tool is not None:
        tool = os.path.abspath(tool)
    return Batch(scheduler, workers, tool, force, options, os.path.abspath(outdir),
                 [os.path.abspath(name) for name in inputs])


def outputs(batch: Batch) -> List[Tuple[str, str]]:
    """(input, output) pairs; two inputs that would write one output are a usage error."""
    extension = ".mp1" if _layer(batch.options) == 1 else ".mp2"
    pairs, seen = [], {}  # type: List[Tuple[str, str]], Dict[str, str]
    for source in batch.inputs:
        target = os.path.join(batch.outdir,
                              os.path.splitext(os.path.basename(source))[0] + extension)
        if target in seen:
            raise UsageError("%s and %s would both be written to %s" % (seen[target], source,
                                                                        target))
        seen[target] = source
        pairs.append((source, target))
    return pairs


def find_tool() -> Optional[str]:
    """The mpenc program beside this package, else on PATH."""
    for name in ("mpenc", "mpenc.exe"):
        beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
        if os.path.isfile(beside) and os.access(beside, os.X_OK):
            return beside
    return shutil.which("mpenc")


def encode_task(tool: Optional[str], options: Sequence[str], source: str, target: str,
                force: bool) -> Outcome:
    """One input on a worker: skipped when its output exists, else encoded by the tool."""
    if not force and os.path.lexists(target):
        return Outcome("skipped", 0, "")
    program = tool or find_tool()
    if program is None:
        return Outcome("failed", 1, "no mpenc program on this worker (give --tool PATH)")
    command = [program] + list(options) + (["-f"] if force else []) + ["-o", target, "--",
                                                                        source]
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
    except OSError as error:
        return Outcome("failed", 1, "cannot run %s: %s" % (program, error.strerror or error))
    message = done.stderr.decode("utf-8", "replace").strip()
    if done.returncode != 0:
        return Outcome("failed", done.returncode, message or "exit status %d" % done.returncode)
    return Outcome("encoded", 0, "")


class Progress:
    """One line on standard error: rewritten in place on a terminal, else printed now and
    then and at the end."""

    def __init__(self, total: int) -> None:
        self.total, self.counts = total, {"encoded": 0, "skipped": 0, "failed": 0}
        self.live = sys.stderr.isatty()
        self.shown = 0.0

    def line(self) -> str:
        c = self.counts
        return "mpenc batch: %d/%d done: %d encoded, %d skipped, %d failed" % (
            sum(c.values()), self.total, c["encoded"], c["skipped"], c["failed"])

    def add(self, status: str) -> None:
        self.counts[status] += 1
        now = time.monotonic()
        if self.live:
            sys.stderr.write("\r" + self.line())
            sys.stderr.flush()
        elif now - self.shown >= 5 and sum(self.counts.values()) < self.total:
            self.shown = now
            print(self.line(), file=sys.stderr)

    def report(self, message: str) -> None:
        if self.live:
            sys.stderr.write("\r\033[K")
        print(message, file=sys.stderr)
        if self.live:
            sys.stderr.write(self.line())

    def end(self) -> None:
        sys.stderr.write(("\r" if self.live else "") + self.line() + "\n")


def _client(batch: Batch):  # -> (distributed.Client, the cluster to close or None)
    from distributed import Client, LocalCluster
    if batch.scheduler == "local":
        cluster = LocalCluster(n_workers=batch.workers or os.cpu_count() or 1,
                               threads_per_worker=1, dashboard_address=None)
        return Client(cluster), cluster
    return Client(batch.scheduler, timeout=30), None


def run(batch: Batch) -> int:
    """Encodes the batch; returns the exit status."""
    pairs = outputs(batch)
    try:
        from distributed import as_completed
        client, cluster = _client(batch)
    except ImportError:
        print("mpenc batch: Dask's distributed package is not installed (Debian: "
              "python3-distributed)", file=sys.stderr)
        return 1
    except ValueError as error:  # an address Dask cannot read
        print("mpenc batch: --scheduler %s: %s; give an address as tcp://host:8786, or local\n%s"
              % (batch.scheduler, error, USAGE), file=sys.stderr)
        return 2
    except (OSError, TimeoutError) as error:
        print("mpenc batch: cannot reach the scheduler %s: %s" % (batch.scheduler, error),
              file=sys.stderr)
        return 1
    progress = Progress(len(pairs))
    worst = 0
    try:
        try:
            os.makedirs(batch.outdir, exist_ok=True)
        except OSError as error:
            print("mpenc batch: %s: cannot create the folder: %s"
                  % (batch.outdir, error.strerror), file=sys.stderr)
            return 1
        futures = {client.submit(encode_task, batch.tool, batch.options, source, target,
                                 batch.force, pure=False): source for source, target in pairs}
        for future in as_completed(futures):
            source = futures[future]
            try:
                outcome = future.result()
            except Exception as error:  # the task itself was lost: a worker died
                outcome = Outcome("failed", 1, "the task failed: %s" % error)
            progress.add(outcome.status)
            if outcome.status == "failed":
                worst = max(worst, 2 if outcome.code == 2 else 1)
                progress.report("mpenc batch: %s: failed (exit %d): %s"
                                % (source, outcome.code, outcome.message))
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    progress.end()
    return worst


def main(argv: Sequence[str]) -> int:
    try:
        batch = parse(argv)
        outputs(batch)
    except UsageError as error:
        if error.args[0] is None:
            print(__doc__.strip())
            return 0
        print("mpenc batch: %s\n%s" % (error, USAGE), file=sys.stderr)
        return 2
    return run(batch)
