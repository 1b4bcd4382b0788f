"""The Debian package as a distribution checks it, without installing it:
lintian reports no error and no warning (hardening, copyright, changelog,
manual page), and what it holds is what the files promise: a
machine-readable copyright file with the MIT (Expat) licence, a changelog
whose newest entry is the package's version, a manual page that renders,
AppStream metadata that `appstreamcli validate --pedantic` finds nothing in
(its licence, developer and this release among its releases) and a desktop
entry that desktop-file-validate accepts silently.

    test_deb_files.py --deb PKG.deb
"""

import argparse
import gzip
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree


def run(argv, **kwargs):
    return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300, **kwargs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--deb", required=True)
    args = parser.parse_args()
    failures = []

    version = run(["dpkg-deb", "--field", args.deb, "Version"]).stdout.strip()
    # Every tag of error or warning level; lintian's notes (I:, P:) stay notes.
    result = run(["lintian", "--fail-on", "error,warning", "--pedantic", args.deb])
    tags = [line for line in result.stdout.splitlines() if re.match(r"^[EW]: ", line)]
    print(f"lintian (exit {result.returncode}):\n" + (result.stdout.rstrip() or "  nothing"))
    if result.returncode != 0 or tags:
        failures.append(f"lintian: exit {result.returncode}: {tags or result.stderr[-1500:]}")

    with tempfile.TemporaryDirectory(prefix="lumenwick-deb-") as root:
        run(["dpkg-deb", "-x", args.deb, root]).check_returncode()
        doc = os.path.join(root, "usr/share/doc/lumenwick")

        with open(os.path.join(doc, "copyright"), encoding="utf-8") as f:
            copyright_ = f.read()
        for wanted in ("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n",
                       "\nFiles: *\n", "\nCopyright: 2026-2027 the Lumenwick developers\n", "\nLicense: Expat\n",
                       "\n Permission is hereby granted, free of charge,"):
            if wanted not in copyright_:
                failures.append(f"copyright lacks {wanted.strip()!r}")

        changelog = os.path.join(doc, "changelog.gz")
        with gzip.open(changelog, "rt", encoding="utf-8") as f:
            text = f.read()
        with tempfile.NamedTemporaryFile("w", suffix=".changelog") as plain:
            plain.write(text)
            plain.flush()
            parsed = run(["dpkg-parsechangelog", "-l", plain.name, "-S", "Version"])
        if parsed.returncode != 0 or parsed.stdout.strip() != version:
            failures.append(f"changelog's newest version {parsed.stdout.strip()!r} ({parsed.stderr.strip()}), "
                            f"package {version!r}")

        manual = os.path.join(root, "usr/share/man/man1/lumenwick.1.gz")
        rendered = run(["man", "--warnings", "-l", manual], env=dict(os.environ, MANWIDTH="80"))
        if rendered.returncode != 0 or rendered.stderr.strip() or "EXIT STATUS" not in rendered.stdout:
            failures.append(f"manual page: exit {rendered.returncode}, {rendered.stderr.strip()[-800:]!r}")

        metainfo_dir = os.path.join(root, "usr/share/metainfo")
        (metainfo,) = [os.path.join(metainfo_dir, name) for name in os.listdir(metainfo_dir)]
        result = run(["appstreamcli", "validate", "--pedantic", "--no-net", "--explain", metainfo])
        issues = [line for line in result.stdout.splitlines() if re.match(r"^[EWIP]: ", line)]
        print(f"appstreamcli validate --pedantic: {result.stdout.strip().splitlines()[-1:]}")
        if result.returncode != 0 or issues:
            failures.append(f"appstreamcli validate --pedantic: exit {result.returncode}: {result.stdout[-1500:]}")
        component = ElementTree.parse(metainfo).getroot()
        releases = [release.get("version") for release in component.iter("release")]
        found = {"project_license": component.findtext("project_license"),
                 "developer_name": component.findtext("developer_name")}
        if found != {"project_license": "MIT", "developer_name": "the Lumenwick developers"} or \
                releases[:1] != [version]:
            failures.append(f"metainfo: {found}, releases {releases}")

        entry = os.path.join(root, "usr/share/applications/lumenwick.desktop")
        result = run(["desktop-file-validate", entry])
        if result.returncode != 0 or result.stdout.strip() or result.stderr.strip():
            failures.append(f"desktop-file-validate: {result.stdout}{result.stderr}")

    assert not failures, "\n".join(failures)
    print(f"lumenwick {version}: lintian, the copyright file, changelog, manual page, metainfo and desktop entry clean")
    return 0


if __name__ == "__main__":
    sys.exit(main())
