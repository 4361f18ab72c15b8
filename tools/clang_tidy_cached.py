#!/usr/bin/python3
"""Runs clang-tidy over the translation units of one or more build trees, keeping each unit's
result in a cache outside the source tree, so that an unchanged unit is not analysed again.

A unit's key covers everything its result depends on: the preprocessed source (its exact compile
commands run with -E), the bytes of every file the preprocessor read (comments such as NOLINT do
not survive -E), the compile commands, the clang-tidy configuration files that apply, the
clang-tidy version, the arguments clang-tidy gets and which of the unit's headers the header
filter selects. The source folder's path is replaced by a placeholder in all of them, and in the
stored output, so that clones in other folders share the cache.

Only complete runs are kept: a clean one, or one that reported findings. A cache hit replays the
stored output and its verdict; a unit with findings fails from the cache as it did when analysed.
Entries are written to a temporary file and renamed, so that concurrent runs never see half an
entry.

usage: clang_tidy_cached.py [-j JOBS] --tree BUILD_DIR FILE_REGEX [--tree BUILD_DIR FILE_REGEX ...]
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time

# Changes whenever the layout of a key or an entry does, so that old entries are never misread.
CACHE_FORMAT = "1"
ROOT_PLACEHOLDER = "@SOURCE_ROOT@"
# Entries not used for this long are removed at the end of a run.
PRUNE_AFTER_SECONDS = 30 * 24 * 3600
# A finding as clang-tidy prints it: "path:line:column: warning: text [check-name]".
FINDING = re.compile(r"^.+:\d+:\d+: (?:warning|error): .*\[[\w.,-]+\]$", re.MULTILINE)
GENERATED = re.compile(r"^\d+ warnings? generated\.\n", re.MULTILINE)
HEADER_FILTER = re.compile(r"^HeaderFilterRegex:\s*(.*?)\s*$", re.MULTILINE)


def cache_folder():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "zelcor-talkwand", "clang-tidy")


def find_clang_tidy():
    for name in ("clang-tidy", "clang-tidy-14"):
        path = shutil.which(name)
        if path:
            return path
    sys.exit("clang-tidy is not installed")


def tool_identity(clang_tidy):
    """The version text, plus the binary's size and time, which a package update changes."""
    version = subprocess.run([clang_tidy, "--version"], capture_output=True, text=True, check=True).stdout
    real = os.path.realpath(clang_tidy)
    stat = os.stat(real)
    return f"{version}\n{real} {stat.st_size} {stat.st_mtime_ns}"


class FileHashes:
    """sha256 of files by path, each read once per run (every unit reads the same headers)."""

    def __init__(self):
        self._lock = threading.Lock()
        self._hashes = {}

    def get(self, path):
        with self._lock:
            known = self._hashes.get(path)
        if known is not None:
            return known
        try:
            with open(path, "rb") as file:
                digest = hashlib.sha256(file.read()).hexdigest()
        except OSError:
            digest = "missing"
        with self._lock:
            self._hashes[path] = digest
        return digest


def config_files(source, root):
    """The .clang-tidy files clang-tidy reads for source: each folder from its own up to /."""
    found = []
    folder = os.path.dirname(source)
    while True:
        candidate = os.path.join(folder, ".clang-tidy")
        if os.path.isfile(candidate):
            found.append(candidate)
        parent = os.path.dirname(folder)
        if parent == folder:
            return found
        folder = parent


def header_filter(configs, explicit):
    """The header filter in force: the command line's, else the nearest configuration's."""
    if explicit is not None:
        return explicit
    for config in configs:
        with open(config, encoding="utf-8") as file:
            match = HEADER_FILTER.search(file.read())
        if match:
            value = match.group(1)
            if len(value) >= 2 and value[0] == value[-1] and value[0] in "'\"":
                value = value[1:-1].replace("''", "'") if value[0] == "'" else json.loads(value)
            return value
    return None


def command_arguments(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def preprocess_arguments(arguments, depfile):
    """The compile command turned into a preprocessor run to stdout that also lists its inputs."""
    result = []
    skip_next = False
    for argument in arguments:
        if skip_next:
            skip_next = False
            continue
        if argument in ("-o", "-MF", "-MT", "-MQ"):
            skip_next = True
            continue
        if argument in ("-c", "-MD", "-MMD", "-M", "-MM", "-MP") or argument.startswith(("-o", "-MF")):
            continue
        result.append(argument)
    return result + ["-E", "-MD", "-MF", depfile, "-MT", "unit", "-o", "-"]


def parse_depfile(text):
    """The prerequisites of a make rule written by -MD, unescaped."""
    text = text.replace("\\\n", " ")
    _, _, prerequisites = text.partition(": ")
    paths = []
    current = ""
    index = 0
    while index < len(prerequisites):
        char = prerequisites[index]
        if char == "\\" and index + 1 < len(prerequisites) and prerequisites[index + 1] in " #":
            current += prerequisites[index + 1]
            index += 2
            continue
        if char.isspace():
            if current:
                paths.append(current)
            current = ""
        else:
            current += char
        index += 1
    if current:
        paths.append(current)
    return paths


class Unit:
    """One source file with every compile command the database has for it."""

    def __init__(self, source, build_dir, entries):
        self.source = source
        self.build_dir = build_dir
        self.entries = entries
        self.key = None
        self.weight = 0
        self.note = None
        # Every file the key covers, with the hash it had then.
        self.inputs = {}
        # (verdict, output, seconds analysed, None when it came from the cache)
        self.result = None


class Runner:
    def __init__(self, root, clang_tidy, tidy_arguments, explicit_filter, cache):
        self.root = root
        self.clang_tidy = clang_tidy
        self.tidy_arguments = tidy_arguments
        self.explicit_filter = explicit_filter
        self.cache = cache
        self.caching = cache is not None
        self.identity = tool_identity(clang_tidy)
        self.hashes = FileHashes()

    def normalise(self, text):
        return text.replace(self.root, ROOT_PLACEHOLDER)

    def restore(self, text):
        return text.replace(ROOT_PLACEHOLDER, self.root)

    def compute_key(self, unit):
        """Sets unit.key, or leaves it None when a preprocessor run fails (then no caching)."""
        digest = hashlib.sha256()

        def add(label, value):
            data = value.encode("utf-8", "surrogateescape") if isinstance(value, str) else value
            digest.update(f"{label} {len(data)}\n".encode())
            digest.update(data)

        add("format", CACHE_FORMAT)
        add("tool", self.normalise(self.identity))
        add("arguments", self.normalise("\0".join(self.tidy_arguments)))
        add("source", self.normalise(unit.source))
        configs = config_files(unit.source, self.root)
        for config in configs:
            add("config", self.normalise(config))
            unit.inputs[config] = self.hashes.get(config)
            add("config-hash", unit.inputs[config])
        pattern = header_filter(configs, self.explicit_filter)
        add("header-filter", pattern if pattern is not None else "(none)")
        selects = re.compile(pattern).search if pattern else (lambda _path: False)
        with tempfile.TemporaryDirectory(prefix="zk-tidy-") as scratch:
            for index, entry in enumerate(unit.entries):
                arguments = command_arguments(entry)
                add("command", self.normalise("\0".join([entry["directory"]] + arguments)))
                depfile = os.path.join(scratch, f"{index}.d")
                try:
                    run = subprocess.run(preprocess_arguments(arguments, depfile), cwd=entry["directory"],
                                         capture_output=True)
                except OSError:
                    run = None
                if run is None or run.returncode != 0:
                    unit.note = "not cached: the preprocessor failed"
                    return
                unit.weight += len(run.stdout)
                add("preprocessed", self.normalise(run.stdout.decode("utf-8", "surrogateescape")))
                with open(depfile, encoding="utf-8", errors="surrogateescape") as file:
                    inputs = parse_depfile(file.read())
                for path in inputs:
                    absolute = os.path.normpath(os.path.join(entry["directory"], path))
                    add("input", self.normalise(path))
                    unit.inputs[absolute] = self.hashes.get(absolute)
                    add("input-hash", unit.inputs[absolute])
                    add("input-reported", "1" if selects(path) else "0")
        unit.key = digest.hexdigest()

    def entry_path(self, key):
        return os.path.join(self.cache, key[:2], key + ".json")

    def lookup(self, unit):
        if not self.caching or unit.key is None:
            return None
        path = self.entry_path(unit.key)
        try:
            with open(path, encoding="utf-8") as file:
                stored = json.load(file)
        except (OSError, ValueError):
            return None
        if stored.get("verdict") not in ("clean", "findings"):
            return None
        try:
            os.utime(path)
        except OSError:
            pass
        return stored

    def store(self, unit, verdict, output, seconds):
        if not self.caching or unit.key is None:
            return
        path = self.entry_path(unit.key)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        record = {"verdict": verdict, "source": self.normalise(unit.source), "output": self.normalise(output),
                  "seconds": round(seconds, 2)}
        descriptor, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".tmp-")
        try:
            with os.fdopen(descriptor, "w", encoding="utf-8") as file:
                json.dump(record, file)
            os.replace(temporary, path)
        except BaseException:
            os.unlink(temporary)
            raise

    def unchanged(self, unit):
        """Whether the files the key covers are still as they were: a file edited while clang-tidy
        ran may have been read in either state, so that result is not kept under the old key."""
        for path, digest in unit.inputs.items():
            if FileHashes().get(path) != digest:
                unit.note = "not cached: its files changed while it was analysed"
                return False
        return True

    def analyse(self, unit):
        """Runs clang-tidy on the unit; returns (verdict, output, seconds)."""
        started = time.monotonic()
        run = subprocess.run([self.clang_tidy, "-p", unit.build_dir] + self.tidy_arguments + [unit.source],
                             capture_output=True, text=True, errors="replace")
        seconds = time.monotonic() - started
        output = run.stdout + run.stderr
        if run.returncode == 0:
            verdict = "clean"
        elif run.returncode == 1 and FINDING.search(output):
            verdict = "findings"
        else:
            # A crash, a signal or an error without a finding: reported, never kept.
            verdict = "failed"
            output += f"\nclang-tidy ended with status {run.returncode}\n"
        if verdict != "failed" and self.unchanged(unit):
            self.store(unit, verdict, output, seconds)
        return verdict, output, seconds

    def durations_path(self):
        return os.path.join(self.cache, "durations.json")

    def load_durations(self):
        """How long each source took when last analysed, to schedule the longest first."""
        try:
            with open(self.durations_path(), encoding="utf-8") as file:
                durations = json.load(file)
            return durations if isinstance(durations, dict) else {}
        except (OSError, ValueError):
            return {}

    def save_durations(self, measured):
        if not measured:
            return
        durations = self.load_durations()
        durations.update(measured)
        os.makedirs(self.cache, exist_ok=True)
        descriptor, temporary = tempfile.mkstemp(dir=self.cache, prefix=".tmp-")
        with os.fdopen(descriptor, "w", encoding="utf-8") as file:
            json.dump(durations, file, indent=0, sort_keys=True)
        os.replace(temporary, self.durations_path())

    def prune(self):
        limit = time.time() - PRUNE_AFTER_SECONDS
        for folder, _, names in os.walk(self.cache):
            for name in names:
                path = os.path.join(folder, name)
                try:
                    if os.stat(path).st_mtime < limit:
                        os.unlink(path)
                except OSError:
                    pass


def collect_units(trees, root):
    units = []
    for build_dir, pattern in trees:
        build_dir = os.path.abspath(build_dir)
        with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as file:
            database = json.load(file)
        selects = re.compile(pattern)
        by_source = {}
        for entry in database:
            source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
            if selects.search(os.path.relpath(source, root)):
                by_source.setdefault(source, []).append(entry)
        units += [Unit(source, build_dir, entries) for source, entries in sorted(by_source.items())]
    return units


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tree", nargs=2, action="append", required=True, metavar=("BUILD_DIR", "FILE_REGEX"),
                        help="a build tree with compile_commands.json, and the regex that the paths of the sources to "
                        "check match, relative to the source folder")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--header-filter", help="passed on to clang-tidy (else .clang-tidy's)")
    parser.add_argument("--no-cache", action="store_true", help="analyse every unit and store nothing")
    options = parser.parse_args()

    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    tidy_arguments = ["-quiet"]
    if options.header_filter is not None:
        tidy_arguments.append(f"--header-filter={options.header_filter}")
    runner = Runner(root, find_clang_tidy(), tidy_arguments, options.header_filter,
                    None if options.no_cache else cache_folder())
    units = collect_units(options.tree, root)
    started = time.monotonic()

    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        if runner.caching:
            list(pool.map(runner.compute_key, units))
        misses = []
        for unit in units:
            stored = runner.lookup(unit)
            if stored is None:
                misses.append(unit)
            else:
                unit.result = (stored["verdict"], runner.restore(stored["output"]), None)
        # The longest units first (as last seen, else by preprocessed size), so that none of them
        # starts last and runs alone: a single test with many mocks costs minutes of analysis.
        durations = runner.load_durations()
        misses.sort(key=lambda unit: (durations.get(runner.normalise(unit.source), -1.0), unit.weight), reverse=True)
        for unit, result in zip(misses, pool.map(runner.analyse, misses)):
            unit.result = result

    failed = 0
    for unit in units:
        verdict, output, seconds = unit.result
        name = os.path.relpath(unit.source, root)
        if verdict != "clean":
            failed += 1
            print(f"== {name}: {verdict}{' (from the cache)' if seconds is None else ''}", flush=True)
            # clang-tidy's count of the warnings it kept quiet (in system headers) says nothing here.
            print(GENERATED.sub("", output).rstrip("\n"), flush=True)
        if unit.note:
            print(f"{name}: {unit.note}", flush=True)
    analysed = [unit for unit in units if unit.result[2] is not None]
    print(f"clang-tidy: {len(units)} translation units, {len(units) - len(analysed)} from the cache, "
          f"{len(analysed)} analysed, {failed} not clean, {time.monotonic() - started:.1f} s", flush=True)
    if analysed:
        slowest = sorted(analysed, key=lambda unit: unit.result[2], reverse=True)[:5]
        print("slowest: " + ", ".join(f"{os.path.relpath(unit.source, root)} {unit.result[2]:.1f} s" for unit in slowest))
    if runner.caching:
        runner.save_durations({runner.normalise(unit.source): unit.result[2] for unit in analysed})
        runner.prune()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
