#!/usr/bin/env python3
"""The Wine prefixes of the Windows tests, made and removed as CTest
fixtures, and the prefix's server, which every run keeps up while it runs.

  wine_prefix.py prefix DIR [--camera-dll DLL --camera-name NAME] [--dpi N] [--keep-server]
  wine_prefix.py remove DIR
"""

import argparse
import contextlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from rig import processes  # noqa: E402


class Failure(AssertionError):
    pass


def locale_directory(prefix):
    """Where make_prefix puts the Unix locale that the scenarios' Wine takes
    its UI language from: Japanese, so that the exe shows its own texts (in
    an English UI it shows its English catalog). Made for the prefix, as a
    machine need not have it."""
    return prefix + ".locales"


def wine_environment(prefix):
    env = dict(os.environ)
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", LANG="C.UTF-8",
               LC_MESSAGES="ja_JP.UTF-8", LOCPATH=locale_directory(prefix))
    # Either would win over LC_MESSAGES.
    env.pop("LC_ALL", None)
    env.pop("LANGUAGE", None)
    env.pop("DISPLAY", None)
    return env


def run(command, env, timeout, check=True):
    result = subprocess.run(command, env=env, timeout=timeout, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if check and result.returncode != 0:
        raise Failure(f"{command[0]} failed ({result.returncode}): {result.stderr.decode(errors='replace')[-500:]}")
    return result.stdout.decode(errors="replace")


def start_wine(prefix, env=None):
    """Starts the prefix's server and its system programs, to stay until
    end_wine. Debian's wineserver ends as soon as its last program has (-p0):
    a program started just then connects to a server on its way out, and Wine
    ends it before it runs ("wine client error:0: recvmsg: Connection reset
    by peer", or "write: Bad file descriptor"). Every program of a run on one
    server leaves no such moment. `env` is that of the programs to come (the
    desktop program takes its display from it)."""
    env = env or wine_environment(prefix)
    end_wine(prefix)
    # Both stay behind with whatever output they were given: a file, not a
    # pipe that this script, or CTest, would wait on until they end.
    for command in (["wineserver", "-p"], ["wine", "wineboot"]):
        with tempfile.TemporaryFile() as said:
            code = subprocess.run(command, env=env, timeout=120, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=said).returncode
            if code != 0:
                said.seek(0)
                raise Failure(f"{' '.join(command)} failed ({code}): {said.read().decode(errors='replace')[-1500:]}")


def end_wine(prefix):
    """Ends every process of the prefix and waits for its server to be gone:
    `-k` only asks, and a program started meanwhile would join the dying
    server and end with it."""
    for option in ("-k", "-w"):
        try:
            subprocess.run(["wineserver", option], env=wine_environment(prefix), timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            pass


@contextlib.contextmanager
def wine_running(prefix, env=None):
    """The prefix's server up for the programs of a `with` block, ended
    after it however the block ends."""
    start_wine(prefix, env)
    try:
        yield
    finally:
        end_wine(prefix)


# ---------------------------------------------------------------------------
# The prefix

def wine_processes(prefix):
    """Ids of the Wine processes (loader or server) started for `prefix`."""
    wanted = f"WINEPREFIX={prefix}".encode()
    found = []
    for process in processes():
        try:
            exe = os.path.basename(os.readlink(f"/proc/{process.pid}/exe"))
            with open(f"/proc/{process.pid}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if exe.startswith("wine") and wanted in environ:
            found.append(process.pid)
    return found


def remove_directory(prefix):
    """Removes a prefix once nothing of it runs any more: a server of the old
    prefix would otherwise live on, writing its registry into the new one.
    Two Wine programs starting at once on a prefix not made yet each make a
    server directory of their own, and one of them fails at once ("chdir to
    .../server-...: No such file or directory"): still running programs of
    the prefix (another test run in this build tree) fail here instead."""
    if os.path.isdir(prefix):
        end_wine(prefix)
    left = wine_processes(prefix)
    if left:
        raise Failure(f"Wine processes {left} of {prefix} still run after wineserver -k: "
                      "another test run in this build tree?")
    shutil.rmtree(prefix, ignore_errors=True)
    if os.path.exists(prefix):
        raise Failure(f"could not remove {prefix}")


def make_prefix(args):
    prefix = os.path.abspath(args.directory)
    remove_directory(prefix)
    os.makedirs(os.path.dirname(prefix), exist_ok=True)  # Wine makes the prefix itself, not its parents
    locales = locale_directory(prefix)
    shutil.rmtree(locales, ignore_errors=True)
    os.makedirs(locales)
    # localedef may warn (exit 1) about glibc's own sources; the locale is made all the same.
    subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8", os.path.join(locales, "ja_JP.UTF-8")],
                   stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    if not os.path.isdir(os.path.join(locales, "ja_JP.UTF-8")):
        raise Failure("localedef could not make ja_JP.UTF-8 (package locales)")
    env = wine_environment(prefix)
    keep = False
    try:
        # wineboot's own server, gone (and the prefix written) before any
        # other program starts.
        boot = subprocess.run(["wineboot", "-i"], env=env, timeout=240, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        run(["wineserver", "-w"], env, timeout=120, check=False)
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            raise Failure(f"wineboot made no prefix in {prefix} (exit {boot.returncode}; "
                          f"prefix holds {sorted(os.listdir(prefix)) if os.path.isdir(prefix) else 'nothing'}): "
                          f"{boot.stdout.decode(errors='replace')[-800:]}")
        start_wine(prefix)
        # Wine's own fonts lack Japanese glyphs; the box texts fall back on
        # "MS UI Gothic", which IPAGothic stands in for.
        run(["wine", "reg", "add", r"HKCU\Software\Wine\Fonts\Replacements", "/v", "MS UI Gothic",
             "/t", "REG_SZ", "/d", "IPAGothic", "/f"], env, timeout=60)
        if args.dpi:
            # The scale of every monitor, as the system's display settings set it.
            run(["wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                 "/d", str(args.dpi), "/f"], env, timeout=60)
        if args.camera_dll:
            dll = run(["winepath", "-w", os.path.abspath(args.camera_dll)], env, timeout=60).strip()
            env["LUMENWICK_TEST_CAMERA_NAME"] = args.camera_name
            run(["wine", "regsvr32", "/s", dll], env, timeout=60)
        keep = args.keep_server
    finally:
        if not keep:
            end_wine(prefix)  # which writes the registry out
    print(f"prefix ready: {prefix}" + (", its server running" if keep else ""))


def remove_prefix(args):
    remove_directory(os.path.abspath(args.directory))
    shutil.rmtree(locale_directory(os.path.abspath(args.directory)), ignore_errors=True)


def guarded(command, args):
    """Runs a command of a test tool: 0 when it passed, 1 with the failure
    said when not; a CTest timeout (SIGTERM) still tidies up."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        command(args)
    except AssertionError as failure:
        print(f"FAILED: {failure}")
        return 1
    except subprocess.TimeoutExpired as timeout:
        print(f"FAILED: {timeout.cmd[0]} did not finish within {timeout.timeout} s")
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("prefix")
    p.add_argument("directory")
    p.add_argument("--camera-dll")
    p.add_argument("--camera-name", default="Lumenwick Test Camera")
    p.add_argument("--dpi", type=int, help="the desktop's dots per inch (96 unless given)")
    p.add_argument("--keep-server", action="store_true",
                   help="leave the prefix's server running for the programs run in it next")
    p = commands.add_parser("remove")
    p.add_argument("directory")
    args = parser.parse_args()
    return guarded({"prefix": make_prefix, "remove": remove_prefix}[args.command], args)


if __name__ == "__main__":
    sys.exit(main())
