"""A long run of the real program under the end-to-end rig: a camera and a
steady tone for ten minutes (by default), with resizes, full-screen toggles
and bursts in which the whole process is held still (SIGSTOP, then SIGCONT)
while the sound server keeps recording, so that on resume several blocks are
pending at once and the backlog rule hands them back.

Judged from outside the process only:
- resident memory (VmRSS) after a warm-up and at the end grows by less than
  a small bound;
- the eight sound buffers still circulate: gdb, attached for a moment now
  and then, finds all eight slots set, no buffer both queued with the sound
  service and waiting as a posted block, none twice, and at some look all
  eight of them queued or pending (a lost buffer never comes back);
- while gdb counts calls for a stretch with bursts in it, blocks are drained
  (more backlog peeks than analyses);
- after the last burst the bars still follow the sound: the tone stops and
  the picture goes dark;
- Esc ends the program with exit code 0 and nothing is left running.

Needs gdb and a build with debug information (RelWithDebInfo).
"""

import argparse
import ast
import os
import random
import re
import signal
import subprocess
import sys
import time

from e2e_session import (USE_DEVICE, SCREEN_HEIGHT, SCREEN_WIDTH, Session, arguments, check_bars, grey_of,
                         wait_until)

RGB = (200, 100, 50)
# Larger than the picture, so every frame tick resamples.
CAMERAS = "Camera,640x480,30,c86432"
RSS_BOUND_KB = 5 * 1024
WARM_UP_SECONDS = 30
SIZES = [(800, 480), (480, 640), (640, 480), (333, 251), (1000, 700), (320, 240)]
WM_AUDIOBLOCK = 0x40A

# Run inside gdb, attached to the program: where each of the eight buffers
# is at this moment.
SNAPSHOT_SCRIPT = r"""
import gdb, re
def shown(expression):
    return gdb.execute("print " + expression, to_string=True)
audio = gdb.parse_and_eval("app.audioInput")
slots = [int(audio["slots"][i]) for i in range(8)]
queued = [int(x, 16) for x in re.findall(r"0x[0-9a-f]+", shown("app.audioInput.device->queue").split("=", 1)[1])]
posted = shown("(*('(anonymous namespace)::WindowSystem'**)&'(anonymous namespace)::windowSystem()::system')->posted")
pending = [int(m.group(2)) for m in re.finditer(r"message = (\d+), wParam = \d+, lParam = (-?\d+)", posted)
           if int(m.group(1)) == %d]
print("SNAPSHOT open=%%d slots=%%s queued=%%s pending=%%s" %% (int(audio["open"]), slots, queued, pending))
""" % WM_AUDIOBLOCK

# Run inside gdb: counts backlog peeks and analyses for a while, holding the
# whole process still for a burst every few seconds from inside an analysis.
# The stretch ends at the first peek after it is over, a stop at that
# breakpoint: an interrupt would send SIGINT, which the program takes as a
# request to end.
COUNT_SCRIPT = r"""
import gdb, time
WINDOW, PERIOD, BURST = %f, %f, %f
END = time.monotonic() + WINDOW

class Count(gdb.Breakpoint):
    def __init__(self, location, burst=False, ends=False):
        super().__init__(location, internal=True)
        self.hits = 0
        self.burst = burst
        self.ends = ends
        self.bursts = 0
        self.last = time.monotonic()
    def stop(self):
        if self.ends and time.monotonic() >= END:
            return True
        self.hits += 1
        if self.burst and time.monotonic() - self.last >= PERIOD:
            time.sleep(BURST)
            self.bursts += 1
            self.last = time.monotonic()
        return False

peeks = Count("port::peekMessage", ends=True)
analyses = Count("spectrumUpdate()", burst=True)
try:
    gdb.execute("continue")
except gdb.error:
    pass
print("COUNTS peeks=%%d analyses=%%d bursts=%%d" %% (peeks.hits, analyses.hits, analyses.bursts))
peeks.delete()
analyses.delete()
"""


def own_arguments():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--minutes", type=float, default=10.0)
    parser.add_argument("--seed", type=int, default=None)
    mine, rest = parser.parse_known_args()
    sys.argv = [sys.argv[0]] + rest
    return mine


def settled_resident_kb(session, window, pid):
    """VmRSS at one fixed window size (the canvas follows the window), once
    the program has had a moment after the last change."""
    session.xdotool("windowsize", window, "800", "480")
    wait_until("the 800x480 client area", lambda: session.geometry(window)[2:] == (800, 480), 10)
    time.sleep(2)
    return resident_kb(pid)


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def gdb_batch(session, pid, script, timeout):
    path = os.path.join(session.scratch, "probe.py")
    with open(path, "w") as out:
        out.write(script)
    # The process's own image, which stays readable should the build replace the file meanwhile.
    result = subprocess.run(["gdb", "-nx", "-batch", f"/proc/{pid}/exe", "-p", str(pid), "-ex", "set pagination off",
                             "-ex", "set print elements 1000", "-ex", f"source {path}"],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
    return result.stdout + result.stderr


def buffer_snapshot(session, pid):
    """(open, slots, queued, pending) as gdb sees them, checked for buffers
    that are lost, doubled or not ours."""
    output = gdb_batch(session, pid, SNAPSHOT_SCRIPT, 60)
    found = re.search(r"SNAPSHOT open=(\d+) slots=(\[.*?\]) queued=(\[.*?\]) pending=(\[.*?\])", output)
    assert found, f"gdb did not read the buffers:\n{output[-2000:]}"
    is_open, slots, queued, pending = int(found.group(1)), *(ast.literal_eval(found.group(i)) for i in (2, 3, 4))
    assert is_open == 1, "sound input is no longer open"
    assert all(slots) and len(set(slots)) == 8, f"slots are not eight buffers: {slots}"
    everywhere = queued + pending
    assert len(everywhere) == len(set(everywhere)), f"a buffer is in two places: queued {queued}, pending {pending}"
    assert set(everywhere) <= set(slots), f"a buffer that is no slot: {set(everywhere) - set(slots)}"
    # The rest are in a thread's hands: being handled, or completed by the
    # capture thread and not yet posted.
    return len(queued), len(pending)


def burst(session, seconds):
    """The whole process held still; the sound server keeps recording."""
    os.kill(session.program.pid, signal.SIGSTOP)
    time.sleep(seconds)
    os.kill(session.program.pid, signal.SIGCONT)


def band2_lit_at_picture_size(session, window, grey):
    problems, _ = check_bars(session.client_shot(window), grey, {2}, min_height=100)
    return not problems


def one_cycle(session, window, rng, stats):
    """A resize with bursts, then full screen with a burst, then back."""
    width, height = rng.choice(SIZES)
    session.xdotool("windowsize", window, str(width), str(height))
    wait_until(f"the {width}x{height} client area", lambda: session.geometry(window)[2:] == (width, height), 10)
    for _ in range(3):
        time.sleep(rng.uniform(0.8, 1.6))
        burst(session, rng.uniform(0.5, 1.0))
        stats["bursts"] += 1
    session.assert_running("during bursts")
    before = session.geometry(window)
    session.double_click("--window", window, str(width // 2), str(height // 2))
    session.wait_geometry(window, (0, 0, SCREEN_WIDTH, SCREEN_HEIGHT), 10)
    burst(session, rng.uniform(0.5, 1.0))
    stats["bursts"] += 1
    session.double_click(str(SCREEN_WIDTH // 2), str(SCREEN_HEIGHT // 2))
    session.wait_geometry(window, before, 10)
    stats["toggles"] += 2
    stats["resizes"] += 1
    session.assert_running("during a full-screen toggle")


def main():
    sys.stdout.reconfigure(line_buffering=True)
    mine = own_arguments()
    args = arguments()
    seconds = mine.minutes * 60
    seed = mine.seed if mine.seed is not None else int(time.time())
    rng = random.Random(seed)
    grey = grey_of(*RGB)
    stats = {"bursts": 0, "toggles": 0, "resizes": 0}
    print(f"soak of {mine.minutes:g} min, seed {seed}")
    with Session(args, cameras=CAMERAS) as session:
        session.play_tone(seconds=seconds + 120)
        started = time.monotonic()
        session.start_program()
        session.answer_box(session.wait_box(USE_DEVICE), "Return")
        window = session.main_window()
        pid = session.program.pid
        wait_until("the camera through band 2", lambda: band2_lit_at_picture_size(session, window, grey), 15)
        begun = time.monotonic()

        while time.monotonic() - begun < WARM_UP_SECONDS:
            one_cycle(session, window, rng, stats)
        rss_start = settled_resident_kb(session, window, pid)
        samples = [rss_start]
        print(f"after warm-up: VmRSS {rss_start} kB")

        # The counted stretch and the closing checks take about half a minute.
        main_end = started + max(seconds - 30, WARM_UP_SECONDS)
        next_snapshot = time.monotonic()
        fullest = 0
        while time.monotonic() < main_end:
            one_cycle(session, window, rng, stats)
            samples.append(resident_kb(pid))
            if time.monotonic() >= next_snapshot:
                queued, pending = buffer_snapshot(session, pid)
                fullest = max(fullest, queued + pending)
                next_snapshot = time.monotonic() + 90
                print(f"{(time.monotonic() - started) / 60:.1f} min: VmRSS {samples[-1]} kB, "
                      f"{queued} buffers queued, {pending} pending, {stats['bursts']} bursts so far")
        print(f"{stats['resizes']} resizes, {stats['toggles']} full-screen toggles, {stats['bursts']} bursts")

        output = gdb_batch(session, pid, COUNT_SCRIPT % (20.0, 4.0, 0.8), 90)
        counts = re.search(r"COUNTS peeks=(\d+) analyses=(\d+) bursts=(\d+)", output)
        assert counts, f"gdb did not count:\n{output[-2000:]}"
        peeks, analyses, held = (int(counts.group(i)) for i in (1, 2, 3))
        drained = peeks - analyses
        print(f"counted stretch: {analyses} analyses, {drained} blocks drained, {held} bursts inside gdb")
        assert held >= 3, "the counted stretch made fewer than three bursts"
        assert analyses > 100, f"only {analyses} analyses in 20 s"
        assert drained > 0, "no block was drained after the bursts"
        session.assert_running("during the counted stretch")

        for _ in range(5):
            queued, pending = buffer_snapshot(session, pid)
            fullest = max(fullest, queued + pending)
            time.sleep(0.5)
        assert fullest == 8, f"at most {fullest} buffers were ever queued or pending at once"
        print("all eight buffers circulate")

        rss_end = settled_resident_kb(session, window, pid)
        samples.append(rss_end)
        growth = rss_end - rss_start
        print(f"VmRSS {rss_start} kB after warm-up, {rss_end} kB at the end ({growth:+d} kB); "
              f"lowest {min(samples)} kB, highest {max(samples)} kB over {len(samples)} samples")
        assert growth < RSS_BOUND_KB, f"resident memory grew by {growth} kB"

        # The bars still follow the sound: lit by the tone, dark once it stops.
        session.xdotool("windowsize", window, "320", "240")
        wait_until("the 320x240 client area", lambda: session.geometry(window)[2:] == (320, 240), 10)
        wait_until("band 2 lit after the bursts", lambda: band2_lit_at_picture_size(session, window, grey), 10)
        session.stop_tone()
        wait_until("the bars falling after the tone stops", lambda: session.client_shot(window).black(), 10)
        print("after the last burst the bars still follow the sound")

        session.assert_running("during the soak")
        session.quit_cleanly("the soak")
        print(f"Esc: exit code 0, {(time.monotonic() - started) / 60:.1f} min after the start")
    return 0


if __name__ == "__main__":
    sys.exit(main())
