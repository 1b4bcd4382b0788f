"""The README's run command on a fresh Debian 12: the committed tree (git
archive of HEAD) in a new minimal chroot, `./scripts/run.sh` there without a
display. It must ask apt for the run list's packages only, build, run the
demo and write its screenshot. Minutes and 1.3 GB of packages, so it is not
part of test.sh: `scripts/package.sh --readme` runs it.

    test_run_sh_chroot.py --source REPO --work DIR [--cache DIR] [--mirror URL]
"""

import argparse
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # the import below leaves nothing in the source tree
import test_deb_chroot as chroots  # noqa: E402


def listed(path):
    with open(path) as lines:
        return {line.strip() for line in lines if line.strip() and not line.startswith("#")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True, help="the repository whose HEAD is tried")
    parser.add_argument("--work", required=True)
    parser.add_argument("--cache", default=chroots.DEFAULT_CACHE)
    parser.add_argument("--mirror", help="the Debian archive to use; by default the one apt here uses")
    args = parser.parse_args()
    if os.geteuid() != 0:
        raise AssertionError("the chroot test needs root")
    args.mirror = args.mirror or chroots.default_mirror()
    run_list = listed(os.path.join(args.source, "scripts", "packages-run.txt"))

    base = chroots.base_system(args.cache, args.mirror)
    os.makedirs(args.work, exist_ok=True)
    chroot = chroots.Chroot(base, os.path.join(args.work, "root"), args.cache)
    ok = False
    try:
        archive = subprocess.run(["git", "-C", args.source, "archive", "--prefix=lumenwick/", "HEAD"],
                                 capture_output=True, check=True, timeout=120).stdout
        subprocess.run(["tar", "-x", "-C", chroot.path("/root")], input=archive, check=True, timeout=120)
        chroots.say("fresh copy of the minimal system, with the committed tree in /root/lumenwick")
        result = chroot("cd /root/lumenwick && ./scripts/run.sh 2>&1", timeout=3600)
        log = result.stdout + result.stderr
        with open(os.path.join(args.work, "run.sh.log"), "w") as out:
            out.write(log)
        assert result.returncode == 0, f"run.sh exited {result.returncode}:\n{log[-4000:]}"
        for line in log.splitlines():
            if "newly installed" in line or line.startswith(("Need to get", "After this", "demo:", "run.sh:")):
                chroots.say(line)
        assert os.path.getsize(chroot.path("/root/lumenwick/lumenwick-demo.png")) > 0

        # What apt was asked for: the run list's packages and nothing else.
        asked = set()
        with open(chroot.path("/var/log/apt/history.log")) as history:
            for line in history:
                if line.startswith("Commandline:") and " install " in line:
                    asked.update(word for word in line.split()[1:] if not word.startswith("-") and
                                 word not in ("apt-get", "install"))
        assert asked and asked <= run_list, f"apt was asked for more than the run list: {sorted(asked - run_list)}"
        chroots.say(f"apt was asked for {len(asked)} packages, all of them in the run list")
        ok = True
    finally:
        if ok:
            chroot.remove()
        else:
            print(f"chroot kept in {chroot.root}")
    print("run.sh test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
