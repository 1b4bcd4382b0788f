"""Makes the release notes of the packages from NEWS:

    news.py NEWS --version X.Y.Z --maintainer "NAME <ADDRESS>" --package NAME
            --changelog OUT.gz --releases OUT.xml

OUT.gz is the Debian changelog (as dpkg-parsechangelog reads it, compressed
the way Debian policy asks: gzip -9, no name or time inside), OUT.xml the
AppStream <releases> element; prints the newest release's date. Fails when the newest release in NEWS is not
VERSION, so that a version bump without its notes stops the build."""

import argparse
import datetime
import email.utils
import gzip
import re
import sys
import textwrap
from xml.sax.saxutils import escape

HEADING = re.compile(r"^(\d+\.\d+\.\d+) \((\d{4}-\d{2}-\d{2})\)$")


def releases(path):
    """[(version, date, [item, ...])], newest first, as NEWS lists them."""
    found = []
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            line = line.rstrip("\n")
            heading = HEADING.match(line)
            if heading:
                date = datetime.date.fromisoformat(heading.group(2))
                found.append((heading.group(1), date, []))
            elif not found or not line.strip():
                continue  # the preface, and blank lines between releases
            elif line.startswith("- "):
                found[-1][2].append(line[2:].strip())
            elif line.startswith("  ") and found[-1][2]:
                found[-1][2][-1] += " " + line.strip()
            else:
                sys.exit(f"{path}:{number}: neither a release heading, an item nor its continuation")
    for version, _, items in found:
        if not items:
            sys.exit(f"{path}: release {version} lists nothing")
    return found


def changelog(package, maintainer, found):
    entries = []
    for version, date, items in found:
        body = "\n".join(textwrap.fill(item, width=78, initial_indent="  * ", subsequent_indent="    ")
                         for item in items)
        when = email.utils.format_datetime(datetime.datetime.combine(date, datetime.time(), datetime.timezone.utc))
        entries.append(f"{package} ({version}) unstable; urgency=medium\n\n{body}\n\n -- {maintainer}  {when}\n")
    return "\n".join(entries)


def releases_xml(found):
    out = ["<releases>"]
    for version, date, items in found:
        out.append(f'    <release version="{version}" date="{date.isoformat()}">')
        out.append("      <description>")
        out.append("        <ul>")
        out += [f"          <li>{escape(item)}</li>" for item in items]
        out.append("        </ul>")
        out.append("      </description>")
        out.append("    </release>")
    out.append("  </releases>")
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("news")
    parser.add_argument("--version", required=True)
    parser.add_argument("--maintainer", required=True)
    parser.add_argument("--package", required=True)
    parser.add_argument("--changelog", required=True)
    parser.add_argument("--releases", required=True)
    args = parser.parse_args()
    found = releases(args.news)
    if not found or found[0][0] != args.version:
        sys.exit(f"{args.news}: the newest release is {found[0][0] if found else 'missing'}, "
                 f"the project's version {args.version}: add its notes")
    with open(args.changelog, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as out:
            out.write(changelog(args.package, args.maintainer, found).encode("utf-8"))
    with open(args.releases, "w", encoding="utf-8") as out:
        out.write(releases_xml(found))
    print(found[0][1].isoformat())


if __name__ == "__main__":
    main()
