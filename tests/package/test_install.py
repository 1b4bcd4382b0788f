"""`cmake --install` of the desktop build into a fresh prefix: the program,
a desktop entry whose Exec starts the installed program from anywhere, the
icon theme's sizes made from the icon map, and AppStream metadata that the
validators accept. One prefix is plain, one has what a desktop entry must
quote (a space, a $, a double quote, a %). The boxes' catalogs are installed
where the installed program finds them: the catalog probe, put beside the
installed program, translates under a German locale."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

PREFIXES = [
    ("plain", "usr"),
    ("needs quoting", 'my "apps" $HOME 100%/usr'),
]
ICON_SIZES = (16, 32, 48, 64, 128, 256)


def run(argv, **kwargs):
    return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120, **kwargs)


def exec_argv(value):
    """The argument vector of a desktop entry's Exec value: the string
    type's escapes first, then the quoting rules of Exec itself."""
    unescaped = []
    i = 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            unescaped.append({"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(value[i + 1], "\\" + value[i + 1]))
            i += 2
        else:
            unescaped.append(value[i])
            i += 1
    text = "".join(unescaped)
    argv, current, quoted, i, started = [], [], False, 0, False
    while i < len(text):
        c = text[i]
        if quoted:
            if c == "\\" and i + 1 < len(text) and text[i + 1] in '"`$\\':
                current.append(text[i + 1])
                i += 1
            elif c == '"':
                quoted = False
            else:
                current.append(c)
        elif c == '"':
            quoted, started = True, True
        elif c == " ":
            if started or current:
                argv.append("".join(current))
            current, started = [], False
        else:
            current.append(c)
        i += 1
    assert not quoted, f"unterminated quote in Exec={value!r}"
    if started or current:
        argv.append("".join(current))
    # Field codes: %% is a literal %, and this entry uses no other.
    return [arg.replace("%%", "%") for arg in argv]


def desktop_value(path, key):
    with open(path, encoding="utf-8") as entry:
        for line in entry:
            if line.startswith(key + "="):
                return line[len(key) + 1:].rstrip("\n")
    raise AssertionError(f"{path}: no {key}=")


def check_prefix(args, name, root, prefix):
    result = run(["cmake", "--install", args.build, "--prefix", prefix])
    assert result.returncode == 0, f"{name}: cmake --install failed:\n{result.stdout}{result.stderr}"
    program = os.path.join(prefix, "bin", "lumenwick")
    entry = os.path.join(prefix, "share", "applications", "lumenwick.desktop")
    metainfo = os.path.join(prefix, "share", "metainfo", args.app_id + ".metainfo.xml")
    for path in [program, entry, metainfo] + [
            os.path.join(prefix, "share", "icons", "hicolor", f"{s}x{s}", "apps", "lumenwick.png") for s in ICON_SIZES]:
        assert os.path.isfile(path), f"{name}: {path} was not installed"

    result = run(["desktop-file-validate", entry])
    assert result.returncode == 0 and not result.stdout.strip(), \
        f"{name}: desktop-file-validate:\n{result.stdout}{result.stderr}"
    result = run(["appstreamcli", "validate", "--pedantic", "--no-net", "--explain", metainfo])
    assert result.returncode == 0 and "Validation was successful." in result.stdout and "pedantic:" not in result.stdout, \
        f"{name}: appstreamcli validate --pedantic:\n{result.stdout}{result.stderr}"

    argv = exec_argv(desktop_value(entry, "Exec"))
    assert argv == [program], f"{name}: Exec runs {argv}, not {[program]}"
    # Started as a desktop would, from elsewhere, with a PATH that does not
    # have the prefix; no display here, so it says so in one line and fails.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    env["PATH"] = "/usr/bin:/bin"
    result = run(argv, env=env, cwd="/")
    lines = result.stderr.splitlines()
    assert result.returncode == 1 and len(lines) == 1 and lines[0].startswith("lumenwick: "), \
        f"{name}: {argv} exited {result.returncode}: {result.stderr!r}"

    probe = os.path.join(prefix, "bin", "catalog_probe")
    shutil.copy(args.catalog_probe, probe)
    languages = sorted(os.listdir(os.path.join(prefix, "share", "locale")))
    assert languages == args.languages, f"{name}: catalogs installed for {languages}, not {args.languages}"
    german = {k: v for k, v in env.items() if k not in ("LANGUAGE", "LC_ALL", "LC_MESSAGES")}
    result = subprocess.run([probe], input="ERROR\n", capture_output=True, text=True, timeout=60, cwd="/",
                            env=dict(german, LANG="de_DE.UTF-8", LOCPATH=args.locales))
    os.remove(probe)
    assert result.stdout == "Fehler\n", f"{name}: the installed German catalog gives {result.stdout!r} {result.stderr!r}"

    result = run([sys.executable, args.icon_tool, "--check", args.icon_map,
                  os.path.join(prefix, "share", "icons", "hicolor")])
    assert result.returncode == 0, f"{name}: icons differ from the map: {result.stderr}"
    return root


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the desktop build directory")
    parser.add_argument("--app-id", required=True)
    parser.add_argument("--icon-tool", required=True)
    parser.add_argument("--icon-map", required=True)
    parser.add_argument("--catalog-probe", required=True)
    parser.add_argument("--po", required=True, help="the source tree's po/")
    args = parser.parse_args()
    args.languages = sorted(name[:-3] for name in os.listdir(args.po) if name.endswith(".po"))
    with tempfile.TemporaryDirectory(prefix="lumenwick-install-") as scratch:
        args.locales = os.path.join(scratch, "locales")
        os.makedirs(args.locales)
        subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", os.path.join(args.locales, "de_DE.UTF-8")],
                       capture_output=True, timeout=120)
        assert os.path.isdir(os.path.join(args.locales, "de_DE.UTF-8")), "localedef could not make de_DE.UTF-8"
        for name, relative in PREFIXES:
            root = os.path.join(scratch, name.replace(" ", "-"))
            check_prefix(args, name, root, os.path.join(root, relative))
            print(f"{name}: installed and checked under {os.path.join(root, relative)}")
        # The tree as a distribution ships it: /usr inside a root.
        result = run(["appstreamcli", "validate-tree", "--no-net", os.path.join(scratch, "plain")])
        assert result.returncode == 0, f"appstreamcli validate-tree:\n{result.stdout}{result.stderr}"
    return 0


if __name__ == "__main__":
    sys.exit(main())
