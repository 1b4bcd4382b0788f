"""Every program the scripts, the build and the tests call comes with a
fresh minimal Debian 12 (debootstrap --variant=minbase) or with the package
lists that scripts/setup.sh installs, so that the README's commands work
there first time.

What it covers: the programs the tree names itself, found in its source:
the first word of each command in the shell scripts, the head of every
argument list (["prog", ...]) and shutil.which("prog") in the Python
scripts, find_program() and COMMAND in the CMake files; and the programs
that those programs run in turn, which no source names (INDIRECT). Each is
looked up on this machine (it must be installed here, or the tests could
not have run), and the package that holds it must be part of minbase or of
what the lists pull in with their dependencies (apt-cache, without
recommends, as setup.sh installs). Not covered: a program named only at
run time (in a variable), Python modules and libraries (the configure step
finds those), and programs run by other programs but missing from INDIRECT.

    test_package_lists.py --source DIR
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys

# Programs that the tools the tree runs call themselves.
INDIRECT = {
    "cpack -G DEB": ["file", "dpkg-shlibdeps", "objdump"],
    "debootstrap": ["wget", "perl"],
}
# Named in the tree but needed by none of the README's commands: options of
# the benchmarks, run by hand.
OPTIONAL = {
    "perf": "bench/desktop_cpu.py --syscalls",
    "ffplay": "bench/desktop_cpu.py and bench/sound_delay.py with --ffmpeg",
    "ffmpeg": "bench/desktop_cpu.py --ffmpeg",
}
# Words that start a shell command without being one.
SHELL_PREFIXES = {"sudo", "$sudo", "exec", "env", "command", "time", "then", "do", "else", "elif", "if", "while",
                  "until", "!", "{", "(", "-", "nice"}
NAME = re.compile(r"^[A-Za-z][A-Za-z0-9_.+-]*$")
# Where Debian puts programs: a program found only elsewhere (/usr/local,
# a Python of one's own) is not what a fresh system has.
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"


def which(name):
    return shutil.which(name, path=SYSTEM_PATH)


def tree_files(source, patterns):
    found = []
    for pattern in patterns:
        found += glob.glob(os.path.join(source, pattern), recursive=True)
    # Not this file, whose tables name programs too.
    return sorted(path for path in set(found) if "/build/" not in path[len(source):]
                  and os.path.realpath(path) != os.path.realpath(__file__))


def shell_commands(text):
    names = set()
    for line in text.splitlines():
        line = re.sub(r"(^|\s)#.*$", "", line)
        for segment in re.split(r"\$\(|`|;|&&|\|\||\||\bthen\b|\bdo\b", line):
            words = segment.split()
            while words and (words[0] in SHELL_PREFIXES or re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0])):
                words.pop(0)
            if words and NAME.match(words[0]):
                names.add(words[0])
    return names


def named_programs(source):
    """{program: where it is named}"""
    named = {}

    def add(name, where):
        named.setdefault(name, where)

    for path in tree_files(source, ["scripts/*.sh", "**/*.sh"]):
        with open(path, encoding="utf-8") as f:
            for name in shell_commands(f.read()):
                add(name, os.path.relpath(path, source))
    for path in tree_files(source, ["**/*.py"]):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for name in re.findall(r'\[\s*"([A-Za-z][A-Za-z0-9_.+-]*)"', text) + re.findall(r'which\(\s*"([^"]+)"', text):
            add(name, os.path.relpath(path, source))
    for path in tree_files(source, ["**/CMakeLists.txt", "**/*.cmake"]):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for call in re.findall(r"find_program\(([^)]*)\)", text):
            words = call.split()[1:]
            for name in words:
                if name not in ("NAMES", "REQUIRED", "PATHS") and NAME.match(name):
                    add(name, os.path.relpath(path, source))
        for name in re.findall(r"\bCOMMAND\s+([A-Za-z][A-Za-z0-9_.+-]*)", text):
            add(name, os.path.relpath(path, source))
    for caller, names in INDIRECT.items():
        for name in names:
            add(name, f"run by {caller}")
    # Only names that are programs here: the patterns above also catch
    # plain words in lists of arguments.
    return {name: where for name, where in named.items() if shutil.which(name) and name not in OPTIONAL}



def owner(program):
    """The Debian package that holds a program on this machine."""
    path = which(program)
    candidates = [path, os.path.realpath(path)]
    candidates += [c[len("/usr"):] for c in list(candidates) if c.startswith("/usr/")]
    for candidate in candidates:
        result = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True, timeout=60)
        if result.returncode == 0:
            return result.stdout.split(":")[0].split(",")[0].strip()
    return None


def list_packages(path):
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def minbase():
    """What debootstrap's minbase installs: the essential and required
    packages (as this machine has them) and apt."""
    out = subprocess.run(["dpkg-query", "-W", "-f", "${Package}\t${Essential}\t${Priority}\n"], capture_output=True,
                         text=True, timeout=60, check=True).stdout
    names = {"apt"}
    for line in out.splitlines():
        name, essential, priority = line.split("\t")
        if essential == "yes" or priority == "required":
            names.add(name)
    return names


def with_dependencies(packages):
    argv = ["apt-cache", "depends", "--recurse", "--no-recommends", "--no-suggests", "--no-conflicts", "--no-breaks",
            "--no-replaces", "--no-enhances"] + sorted(packages)
    out = subprocess.run(argv, capture_output=True, text=True, timeout=300, check=True).stdout
    return {line.strip() for line in out.splitlines() if line and not line[0].isspace()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    source = os.path.abspath(args.source)
    lists = {os.path.basename(p): list_packages(p) for p in sorted(glob.glob(os.path.join(source, "scripts/packages-*.txt")))}
    assert lists, "no scripts/packages-*.txt"
    base = minbase()
    available = with_dependencies(base | {p for packages in lists.values() for p in packages})

    problems = []
    named = named_programs(source)
    for program, where in sorted(named.items()):
        package = owner(program) if which(program) else None
        if package is None:
            problems.append(f"{program} ({where}): {shutil.which(program)} is from no Debian package "
                            f"(none in {SYSTEM_PATH})")
        elif package.split(":")[0] not in available:
            problems.append(f"{program} ({where}) comes from {package}, which is neither in minbase nor pulled in by "
                            f"{', '.join(lists)}: add it to one of them")
        else:
            print(f"{program:28} {package:32} {where}")
    assert not problems, "\n".join(problems)
    print(f"{len(named)} programs, each from minbase or the lists ({len(available)} packages with dependencies)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
