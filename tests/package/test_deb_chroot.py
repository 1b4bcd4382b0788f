"""The Debian package on a fresh Debian 12: what apt would install with it
(with its recommends and without), then installed with apt into a new
minimal chroot (its dependencies, and only they, come from the archive),
the installed lumenwick started without a display (one line, exit 1), the
headless demo run against it, and the package removed again with nothing
of it left behind.

The minimal system is made once per machine with debootstrap and copied
for every run, so each run starts from the same untouched system, with
cold caches; the packages apt downloads are kept beside it. Needs root
(chroot, mounts), debootstrap and the network to the Debian archive that
apt on this machine uses.

    test_deb_chroot.py --deb PKG.deb --plugins DIR --source DIR --packages FILE
                       --work DIR [--cache DIR] [--mirror URL] [--keep]
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys
import time

SUITE = "bookworm"
# The minimal system and the downloaded packages, kept between runs.
DEFAULT_CACHE = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "lumenwick-chroot")
CHROOT_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
started = time.monotonic()


def say(text):
    print(f"[{time.monotonic() - started:6.1f} s] {text}", flush=True)


def run(argv, timeout, **kwargs):
    result = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{shlex.join(argv)} exited {result.returncode}:\n{result.stdout[-3000:]}"
                             f"{result.stderr[-3000:]}")
    return result


def apt_archives():
    """{suite: site} of the Debian 12 archives apt here uses (its own
    reading of sources.list and sources.list.d, either format), main
    component."""
    result = subprocess.run(["apt-get", "indextargets", "--format", "$(SITE) $(RELEASE) $(COMPONENT) $(TARGET_OF)"],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    archives = {}
    for line in result.stdout.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] == "main" and fields[3] == "deb" and fields[1].startswith(SUITE):
            archives.setdefault(fields[1], fields[0].rstrip("/"))
    return archives


def security_mirror(mirror):
    """The security archive apt here uses beside that mirror, else the one
    a Debian mirror has beside its main archive (…/debian-security)."""
    archives = apt_archives()
    if archives.get(SUITE) == mirror.rstrip("/") and f"{SUITE}-security" in archives:
        return archives[f"{SUITE}-security"]
    return mirror.rstrip("/") + "-security"


def default_mirror():
    mirror = apt_archives().get(SUITE)
    if mirror is None:
        raise AssertionError(f"apt here uses no archive of Debian {SUITE} (main): name one with --mirror")
    return mirror


def base_system(cache, mirror):
    """The cached minimal Debian 12, made with debootstrap the first time."""
    base = os.path.join(cache, f"{SUITE}-minbase")
    if os.path.isfile(os.path.join(base, "etc", "debian_version")):
        return base
    if shutil.which("debootstrap") is None:
        raise AssertionError("debootstrap is not installed (scripts/setup.sh test)")
    partial = base + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    os.makedirs(cache, exist_ok=True)
    say(f"making the minimal {SUITE} system with debootstrap from {mirror} (once per machine)")
    run(["debootstrap", "--variant=minbase", SUITE, partial, mirror], timeout=900)
    with open(os.path.join(partial, "etc", "apt", "sources.list"), "w") as sources:
        sources.write(f"deb {mirror} {SUITE} main\n"
                      f"deb {mirror} {SUITE}-updates main\n"
                      f"deb {security_mirror(mirror)} {SUITE}-security main\n")
    # A throwaway system: dpkg need not sync every file it unpacks.
    with open(os.path.join(partial, "etc", "dpkg", "dpkg.cfg.d", "unsafe-io"), "w") as config:
        config.write("force-unsafe-io\n")
    os.rename(partial, base)
    return base


def install_figures(apt_output):
    """apt's own summary lines of an install it was asked about: how many
    packages, how much to download and how much room they take."""
    wanted = ("newly installed", "Need to get", "After this operation")
    lines = [line.strip() for line in apt_output.splitlines() if any(w in line for w in wanted)]
    if len(lines) != len(wanted):
        raise AssertionError(f"apt's summary not found in:\n{apt_output[-3000:]}")
    return lines


def mounted_under(path):
    """Mount points of this mount namespace at or below path."""
    path = os.path.realpath(path)
    points = []
    with open("/proc/self/mountinfo") as info:
        for line in info:
            point = line.split()[4].replace("\\040", " ")
            if point == path or point.startswith(path + "/"):
                points.append(point)
    return points


def demo_packages(list_path):
    """The demo's part of the run list: the lines after its heading."""
    packages = []
    taking = False
    with open(list_path) as lines:
        for line in lines:
            line = line.strip()
            if line.startswith("#"):
                taking = line.startswith("# the demo")
            elif line and taking:
                packages.append(line)
    if not packages:
        raise AssertionError(f"{list_path} has no '# the demo' section")
    return packages


# The steps inside the chroot, run by /bin/sh in a mount namespace of its
# own, so that nothing mounted there outlives it or shows outside.
INSIDE = r"""
set -eu
root=$1
mount -t proc proc "$root/proc"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
mount --bind "$2" "$root/var/cache/apt/archives"
mount --bind "$3" "$root/var/lib/apt/lists"
shift 3
exec chroot "$root" /usr/bin/env -i PATH=%s HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
""" % CHROOT_PATH


class Chroot:
    def __init__(self, base, root, cache):
        self.root = root
        self.archives = os.path.join(cache, "apt-archives")
        self.lists = os.path.join(cache, "apt-lists")
        for directory in (self.archives, os.path.join(self.archives, "partial"), self.lists,
                          os.path.join(self.lists, "partial")):
            os.makedirs(directory, exist_ok=True)
        self.remove()
        run(["cp", "-a", base, root], timeout=300)
        shutil.copy("/etc/resolv.conf", os.path.join(root, "etc", "resolv.conf"))

    def __call__(self, command, timeout=600):
        """Runs a shell command inside; returns the finished process."""
        argv = ["unshare", "--mount", "--propagation", "private", "--fork", "/bin/sh", "-c", INSIDE, "inside",
                self.root, self.archives, self.lists, "/bin/sh", "-c", command]
        return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)

    def must(self, command, timeout=600):
        result = self(command, timeout)
        if result.returncode != 0:
            raise AssertionError(f"in the chroot, `{command}` exited {result.returncode}:\n"
                                 f"{result.stdout[-4000:]}{result.stderr[-4000:]}")
        return result.stdout

    def path(self, inside):
        return os.path.join(self.root, inside.lstrip("/"))

    def remove(self):
        if not os.path.exists(self.root):
            return
        left = mounted_under(self.root)
        if left:
            raise AssertionError(f"still mounted, not removing {self.root}: {left}")
        run(["rm", "-rf", "--one-file-system", self.root], timeout=300)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--deb", required=True, help="the package to install")
    parser.add_argument("--plugins", required=True, help="directory of the virtual camera plugin")
    parser.add_argument("--source", required=True, help="the source tree (the demo and the rig it imports)")
    parser.add_argument("--packages", required=True, help="scripts/packages-run.txt (the demo's packages)")
    parser.add_argument("--work", required=True, help="scratch directory for the chroot")
    parser.add_argument("--cache", default=DEFAULT_CACHE,
                        help="where the minimal system and downloaded packages are kept between runs")
    parser.add_argument("--mirror", help="the Debian archive to use; by default the one apt here uses")
    parser.add_argument("--keep", action="store_true", help="keep the chroot")
    args = parser.parse_args()
    if os.geteuid() != 0:
        raise AssertionError("the chroot test needs root")
    args.mirror = args.mirror or default_mirror()

    deb = os.path.abspath(args.deb)
    fields = run(["dpkg-deb", "--field", deb, "Package", "Depends", "Recommends"], timeout=30).stdout
    say(f"package {os.path.basename(deb)}, {os.path.getsize(deb)} bytes:\n{fields.rstrip()}")
    for wanted in ("gstreamer1.0-plugins-base", "gstreamer1.0-plugins-good", "libsdl2-2.0-0", "libgstreamer1.0-0"):
        assert wanted in fields, f"the package does not depend on {wanted}"

    base = base_system(args.cache, args.mirror)
    os.makedirs(args.work, exist_ok=True)
    chroot = Chroot(base, os.path.join(args.work, "root"), args.cache)
    ok = False
    try:
        say("fresh copy of the minimal system made")
        shutil.copy(deb, chroot.path("/tmp/lumenwick.deb"))
        chroot.must("apt-get update -q", timeout=300)
        # What a user's apt would fetch, as the README tells: a plain
        # install (with the recommends) and one without them.
        for how, options in (("apt install ./…deb", ""), ("with --no-install-recommends", "--no-install-recommends")):
            plan = chroot(f"apt-get install --assume-no {options} /tmp/lumenwick.deb")
            say(f"{how}: " + "; ".join(install_figures(plan.stdout)))
        # Only what the package itself depends on: no recommends, so a
        # missing dependency shows.
        out = chroot.must("apt-get install -y -q --no-install-recommends /tmp/lumenwick.deb", timeout=900)
        say("installed with its dependencies: " + next((l for l in out.splitlines() if "newly installed" in l), "?"))

        # No display: one line, exit 1.
        result = chroot("lumenwick")
        lines = result.stderr.splitlines()
        assert result.returncode == 1 and len(lines) == 1 and lines[0].startswith("lumenwick: ") and \
            not result.stdout, f"installed lumenwick without a display: exit {result.returncode}, {result.stderr!r}"
        say(f"lumenwick without a display: {lines[0]}")
        files = [f for f in chroot.must("dpkg -L lumenwick").splitlines()
                 if os.path.isfile(chroot.path(f)) or os.path.islink(chroot.path(f))]
        assert "/usr/bin/lumenwick" in files and "/usr/share/applications/lumenwick.desktop" in files, files

        # The demo against the installed program, on a private display.
        demo = ["python3"] + demo_packages(args.packages)
        chroot.must("apt-get install -y -q --no-install-recommends " + " ".join(map(shlex.quote, demo)), timeout=900)
        say("the demo's packages installed: " + " ".join(demo))
        os.makedirs(chroot.path("/opt/demo/plugins"))
        # The demo imports the rig by path: the same layout as the source tree.
        for name in ("demo/demo.py", "tests/e2e/desktop/e2e_session.py", "tests/e2e/rig.py",
                     "tests/e2e/lumenwick_output.py", "tests/e2e/gst_plugins.txt", "tools/make_icon.py"):
            os.makedirs(os.path.dirname(chroot.path("/opt/demo/" + name)), exist_ok=True)
            shutil.copy(os.path.join(args.source, name), chroot.path("/opt/demo/" + name))
        for name in os.listdir(args.plugins):
            if name.endswith(".so"):
                shutil.copy(os.path.join(args.plugins, name), chroot.path("/opt/demo/plugins/" + name))
        out = chroot.must("cd /tmp && PYTHONDONTWRITEBYTECODE=1 python3 /opt/demo/demo/demo.py --program /usr/bin/lumenwick"
                          " --plugins /opt/demo/plugins --output /tmp/lumenwick-demo.png", timeout=300)
        say("demo: " + out.strip().replace("\n", "\n    "))
        shot = os.path.join(args.work, "lumenwick-demo.png")
        shutil.copy(chroot.path("/tmp/lumenwick-demo.png"), shot)
        mean = float(chroot.must("convert /tmp/lumenwick-demo.png -colorspace Gray -format '%[fx:mean]' info:"))
        # Bars of the camera picture on black: neither all black nor all lit.
        assert 0.02 < mean < 0.8, f"the demo's screenshot has a mean grey of {mean:.3f}"
        say(f"screenshot {shot}, mean grey {mean:.3f}")

        chroot.must("apt-get remove --purge -y -q lumenwick", timeout=300)
        status = chroot("dpkg-query -W -f='${Status}' lumenwick").stdout
        assert "installed" not in status.replace("not-installed", ""), f"still installed: {status!r}"
        left = [f for f in files if os.path.lexists(chroot.path(f))]
        assert not left, f"left behind after removal: {left}"
        say(f"removed; none of its {len(files)} files left")
        ok = True
    finally:
        if args.keep or not ok:
            print(f"chroot kept in {chroot.root}")
        else:
            chroot.remove()
    print("package test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
