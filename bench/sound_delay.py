"""The delay from sound to picture: tone bursts played into the sound server
at known instants, the real program's window watched until the band lights.

    python3 bench/sound_delay.py --program build/desktop/platform/desktop/lumenwick \\
        --plugins build/desktop/tests/e2e/gst-plugins [--bursts 20] [--player-latency 10] [--ffmpeg]

The rig is the end-to-end one (Xvfb, openbox, a throwaway PulseAudio, a
virtual camera) with Xvfb keeping its screen in a file, so the window is
read straight from memory about every millisecond without asking the X
server. One player runs for the whole measurement and is fed silence in 5 ms
pieces in step with the clock; a burst is a tone written in place of the
silence, and its instant is when its first piece is written. A burst counts
as seen when the middle column of band 2 is lit at the probe row. Each burst
waits for the band to be dark again, then a random pause, so that bursts
fall at every phase of the capture buffers and the frame tick.

Both are shown a camera of the same kind: 640x480 YUY2 at 30 frames a
second, of one colour. With --ffmpeg the same bursts are then measured on
ffplay showing the FFmpeg graph in a window of the same size: showfreqs over
the same default source drawn straight at 320x240 (bars at 100 frames a
second, linear frequency, so 861 Hz falls on the same column), made grey and
used as the mask of maskedmerge over the camera-sized picture of that
colour scaled to 320x240 and made grey, as the program makes its own. That
picture comes at the graph's 100 frames a second: at the camera's 30 the
frame sync of maskedmerge holds the mask back by about 300 ms.
"""

import fcntl
import mmap
import os
import random
import statistics
import struct
import subprocess
import sys
import termios
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e", "desktop"))
from e2e_session import (CHANNELS, RATE, TONE_LOOP, USE_DEVICE, Session, argument_parser, tone_samples,  # noqa: E402
                         wait_until)

PIECE = 110  # samples: 5 ms at 22050 Hz
BURST_SECONDS = 0.25
COEFFICIENT = 160  # the centre of band 2, about 861 Hz
PROBE_X = 25  # band 2's middle column
PROBE_Y = 200  # lit from level 40 up: a loud burst reaches it on its first analysis
# The rig's microphone (the null sink's monitor, remapped) holds the sound
# of the first seconds after a recording stream connects: a burst 1.5 s
# after the window reached the program's read 236 ms after its write, the
# next ones 8 ms after. Both programs are measured once it has settled.
SETTLE_SECONDS = 3.0
CAMERA = "640x480"
CAMERA_FPS = 30


def own_arguments():
    parser = argument_parser()
    parser.add_argument("--bursts", type=int, default=20)
    parser.add_argument("--player-latency", type=int, default=10, help="ms of latency the bursts are played with")
    parser.add_argument("--ffmpeg", action="store_true", help="also measure the FFmpeg graph shown by ffplay")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--pipewire", action="store_true", help="the sound server is a PipeWire session's pipewire-pulse")
    return parser.parse_args()


class Screen:
    """Xvfb's screen file (XWD: a header, a colour map, then 32-bit pixels)."""

    def __init__(self, path):
        self.file = open(path, "rb")
        self.map = mmap.mmap(self.file.fileno(), 0, prot=mmap.PROT_READ)
        header = struct.unpack(">25I", self.map[:100])
        header_size, bits_per_pixel, bytes_per_line, colours = header[0], header[11], header[12], header[19]
        if bits_per_pixel != 32:
            raise AssertionError(f"screen file of {bits_per_pixel} bits per pixel")
        self.start = header_size + 12 * colours
        self.stride = bytes_per_line

    def lit(self, x, y):
        at = self.start + y * self.stride + 4 * x
        blue, green, red = self.map[at], self.map[at + 1], self.map[at + 2]
        return blue + green + red > 60

    def close(self):
        self.map.close()
        self.file.close()


class Player:
    """One pacat for the whole run, fed in 5 ms pieces in step with the
    clock; burst() puts a tone in place of the silence and returns the
    instant its first piece was written."""

    def __init__(self, session, latency_ms):
        self.process = session.spawn(
            ["pacat", "--playback", f"--latency-msec={latency_ms}", "--raw", "--format=s16le", f"--rate={RATE}",
             f"--channels={CHANNELS}", "--device=fake"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        fcntl.fcntl(self.process.stdin.fileno(), 1031, 4096)  # F_SETPIPE_SZ: the smallest pipe
        self.tone = tone_samples([([(COEFFICIENT, 0.6)], 1)], 0)  # one loop
        self.silence = bytes(2 * PIECE)
        self.lock = threading.Lock()
        self.pending = 0  # tone pieces still to write
        self.phase = 0
        self.started = None
        self.written = threading.Event()
        self.running = True
        self.thread = threading.Thread(target=self._feed, daemon=True)
        self.thread.start()

    def unread(self):
        """Bytes written to the player that it has not taken yet."""
        return struct.unpack("i", fcntl.ioctl(self.process.stdin.fileno(), termios.FIONREAD, b"\0\0\0\0"))[0]

    def _feed(self):
        next_at = time.monotonic()
        while self.running:
            # Silence is what the player waits on: it is left out while the
            # pipe still holds some, so that a burst never queues behind it.
            if self.pending == 0 and self.unread() >= 2 * PIECE:
                next_at += PIECE / RATE
                time.sleep(max(0.0, next_at - time.monotonic()))
                continue
            with self.lock:
                burst = self.pending > 0
                if burst:
                    start = 2 * self.phase
                    piece = (self.tone * 2)[start:start + 2 * PIECE]
                    self.phase = (self.phase + PIECE) % TONE_LOOP
                    self.pending -= 1
                else:
                    piece = self.silence
            try:
                self.process.stdin.write(piece)
                self.process.stdin.flush()
            except (BrokenPipeError, ValueError):
                return
            if burst and self.started is None:
                self.started = time.monotonic()
                self.written.set()
            next_at += PIECE / RATE
            pause = next_at - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            else:
                next_at = time.monotonic()  # fell behind: start the pace again

    def burst(self):
        with self.lock:
            self.started = None
            self.written.clear()
            self.phase = 0
            self.pending = int(BURST_SECONDS * RATE / PIECE)
        self.written.wait(timeout=5)
        return self.started

    def close(self):
        self.running = False
        self.thread.join(timeout=2)


def measure(screen, player, left, top, bursts, rng):
    """Seconds from each burst's first write to the probe lit."""
    probe = (left + PROBE_X, top + PROBE_Y)
    delays = []
    for _ in range(bursts):
        wait_until("the band to be dark", lambda: not screen.lit(*probe), 10, interval=0.01)
        time.sleep(0.4 + 0.6 * rng.random())
        start = player.burst()
        deadline = start + 2.0
        while not screen.lit(*probe):
            if time.monotonic() > deadline:
                raise AssertionError("the band did not light within 2 s of a burst")
            time.sleep(0.0005)
        delays.append(time.monotonic() - start)
    return delays


def report(what, delays):
    ms = sorted(1000 * d for d in delays)
    print(f"{what:<34} median {statistics.median(ms):6.1f} ms   range {ms[0]:6.1f}-{ms[-1]:6.1f} ms   "
          f"({len(ms)} bursts)")
    print(f"{'':<34} each: " + " ".join(f"{d:.0f}" for d in ms))


def ffplay_graph(session, colour):
    """ffplay showing, over the default source, showfreqs at 320x240, made
    grey, as the mask of the camera picture (a uniform colour at the
    camera's size, scaled down and made grey)."""
    graph = (f"amovie=default:f=pulse,asetpts=PTS-STARTPTS,showfreqs=s=320x240:mode=bar:ascale=log:fscale=lin:win_size=2048:rate=100,"
             f"format=gray[mask];"
             f"color=c=black:s=320x240:r=100,format=gray[black];"
             f"color=c=0x{colour}:s={CAMERA}:r=100,format=yuyv422,scale=320:240:flags=bilinear,"
             f"format=gray[picture];"
             f"[black][picture][mask]maskedmerge,format=rgb24[out0]")
    return session.spawn(["ffplay", "-hide_banner", "-loglevel", "error", "-window_title", "ffgraph",
                          "-left", "0", "-top", "0", "-f", "lavfi", graph],
                         stdout=session.log("ffplay.log"), stderr=subprocess.STDOUT)


def main():
    args = own_arguments()
    rng = random.Random(args.seed)
    colour = "ffffff"
    session = Session(args, cameras=f"Camera,{CAMERA},{CAMERA_FPS},{colour},modes=YUY2:{CAMERA}@{CAMERA_FPS}",
                      pipewire=args.pipewire)
    # The screen file lives in the session's own scratch directory.
    fbdir = os.path.join(session.scratch, "screen")
    os.makedirs(fbdir)
    session.xvfb_options = ["-fbdir", fbdir]
    with session:
        screen = Screen(os.path.join(fbdir, "Xvfb_screen0"))
        player = Player(session, args.player_latency)
        try:
            session.start_program()
            session.answer_box(session.wait_box(USE_DEVICE), "Return")
            left, top, _, _ = session.geometry(session.main_window())
            time.sleep(SETTLE_SECONDS)
            print(f"{args.bursts} bursts of {1000 * BURST_SECONDS:.0f} ms at about 861 Hz, played with "
                  f"{args.player_latency} ms of latency; delay from the first write to the band lit on the screen")
            report("lumenwick", measure(screen, player, left, top, args.bursts, rng))
            if args.ffmpeg:
                os.killpg(session.program.pid, 15)
                session.program.wait(timeout=10)
                ffplay_graph(session, colour)
                window = wait_until("the ffplay window", lambda: session.find_window("ffgraph"), 20)
                left, top, _, _ = session.geometry(window)
                time.sleep(SETTLE_SECONDS)
                report("FFmpeg graph (ffplay)", measure(screen, player, left, top, args.bursts, rng))
        finally:
            player.close()
            screen.close()


if __name__ == "__main__":
    main()
