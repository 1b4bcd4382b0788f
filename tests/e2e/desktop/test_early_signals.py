"""Termination signals from the first moments on: SIGTERM, SIGINT and SIGHUP
sent 0 to 1000 ms after the program first runs code of its own, each time
with a fresh GStreamer plugin registry (the first start after plugins were
installed or updated, when GStreamer's start-up scans them for about a
second), end it with exit code 0 and leave nothing running.

Before that moment the dynamic loader is still mapping the libraries, and
a signal's default action applies to any program: the run says how long
that took, and the signals are sent once the program's signal mask shows
that it takes them."""

import os
import signal
import sys
import time

from e2e_session import USE_DEVICE, Session, arguments

CAMERAS = "Camera,320x240,30,6496c8"
SIGNALS = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]
MOMENTS_MS = [0, 20, 50, 100, 200, 400, 700, 1000]


def blocked_signals(pid):
    """The main thread's blocked signals as a bit mask, or None once it has ended."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("SigBlk:"):
                    return int(line.split()[1], 16)
    except OSError:
        return None
    return None


def wait_until_taken(session, number):
    """Seconds from the start until the program blocks the signal (which its
    watcher thread then takes)."""
    began = time.monotonic()
    bit = 1 << (number - 1)
    while time.monotonic() - began < 10:
        mask = blocked_signals(session.program.pid)
        assert mask is not None, f"the program ended before taking signals:\n{session.program_output()}"
        if mask & bit:
            return time.monotonic() - began
    raise AssertionError("the program never blocked the termination signals")


def fresh_registry(session):
    registry = session.env["GST_REGISTRY"]
    if os.path.exists(registry):
        os.remove(registry)


def main():
    args = arguments()
    with Session(args, cameras=CAMERAS) as session:
        # Every system plugin, as on a desktop: the scan a fresh registry
        # needs then takes its full time.
        session.env.pop("GST_PLUGIN_SYSTEM_PATH", None)
        fresh_registry(session)
        began = time.monotonic()
        session.start_program()
        session.wait_box(USE_DEVICE)
        print(f"with a fresh registry the box is up {time.monotonic() - began:.2f} s after the start")
        os.kill(session.program.pid, signal.SIGTERM)
        assert session.wait_exit(timeout=10) == 0

        loading = []
        for number in SIGNALS:
            name = signal.Signals(number).name
            for moment in MOMENTS_MS:
                fresh_registry(session)
                session.start_program()
                loading.append(wait_until_taken(session, number))
                time.sleep(moment / 1000)
                sent = time.monotonic()
                os.kill(session.program.pid, number)
                code = session.wait_exit(timeout=10)
                took = time.monotonic() - sent
                assert code == 0, f"{name} {moment} ms after the start: exit code {code}"
                session.assert_nothing_left()
                print(f"{name} {moment} ms after the program took signals, fresh registry: exit 0 after {took:.2f} s")
        print(f"from the start until the program took signals: {min(loading) * 1000:.1f} to "
              f"{max(loading) * 1000:.1f} ms (the dynamic loader)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
