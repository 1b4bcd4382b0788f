"""CPU use and peak memory of the real desktop program beside the two peers a
user would pick instead, under the end-to-end rig (Xvfb, openbox, a throwaway
PulseAudio), on the same camera picture and the same sound:

- lumenwick with a virtual camera (the uniform colour c86432, YUY2 or MJPEG
  at the size asked, or one BGR frame sent again and again with `still`);
- the FFmpeg graph under ffplay: the camera as a separate ffmpeg process
  writing the same colour (YUY2, or MJPEG) into a pipe, read by ffplay's
  graph, scaled to 320x240 bilinear, made grey, masked by showfreqs bars of
  the default source (maskedmerge), shown through SDL;
- the GStreamer pipeline under gst-launch-1.0: the same colour from
  videotestsrc (for MJPEG encoded by jpegenc from I420, a webcam's YCbCr
  JPEG, and decoded by jpegdec) on a thread of its own,
  videoscale to 320x240 and GRAY8, multiplied with spectrascope's bars of
  the default source made GRAY8, shown in ximagesink.
For MJPEG the JPEGs differ in kind: the virtual camera encodes BGR, a JPEG
in RGB that jpegdec hands on as RGB; the peers' cameras encode YCbCr, as a
webcam does, which jpegdec hands on as I420.

Each is run in turn, the three alternated for --rounds rounds in the same
window manager, each pinned with taskset to --cpu. A row's figure is the
whole process (user + sys over wall time, as a share of one core) less what
its camera costs: for lumenwick and GStreamer the camera's own thread
(drawing and encoding), for FFmpeg the camera process. Prints each run,
then medians and ranges, peak resident memory (VmHWM), the data part of the
resident memory at the end (RssAnon, lumenwick only), the wake-ups a
second of lumenwick's main thread and of all its threads but the camera's,
and what that many bare 10 ms wake-ups cost on this machine. --compare alternates a second lumenwick
build (an older one) in the same rounds.

    python3 bench/desktop_cpu.py --program build/desktop/platform/desktop/lumenwick \\
        --plugins build/desktop/tests/e2e/gst-plugins [--seconds 20] [--rounds 3] [--camera 640x480,30] \\
        [--camera-format YUY2|MJPG] [--still] [--silence] [--peers ffmpeg,gstreamer] [--cpu N] [--syscalls] \\
        [--compare OTHER_LUMENWICK]
"""

import os
import shutil
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e", "desktop"))
from e2e_session import USE_DEVICE, Session, argument_parser  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
SETTLE_SECONDS = 4
COLOUR = "c86432"
# The threads that draw (and encode) the picture, in lumenwick's virtual
# camera and in the GStreamer peer alike: the source element's own, and for
# a still camera the one sending its frame again and again, each written
# anew into a free buffer of the camera's pool as hardware would (the names as
# the kernel keeps them, cut to 15 bytes). A queue after them ("apart")
# leaves the rest of the chain to the program's threads.
CAMERA_THREADS = ("source:src", "freeze:src")
# The sound service's own thread (libpulse's loop), which takes each block.
SOUND_THREADS = ("sound-keeper",)
PEERS = ("ffmpeg", "gstreamer")


def own_arguments():
    parser = argument_parser()
    parser.add_argument("--seconds", type=float, default=20.0, help="measured seconds of each run")
    parser.add_argument("--rounds", type=int, default=3, help="times each program is run, alternated")
    parser.add_argument("--camera", default="640x480,30", help="WIDTHxHEIGHT,FPS of the camera")
    parser.add_argument("--camera-format", default="YUY2", choices=("YUY2", "MJPG"),
                        help="what the camera delivers: raw YUY2 as most webcams do, or MJPEG")
    parser.add_argument("--still", action="store_true",
                        help="one BGR frame of the colour sent again and again, each in a buffer of its own "
                             "as a camera's hardware fills them (lumenwick only)")
    parser.add_argument("--silence", action="store_true", help="no tone: the microphone hears nothing")
    # The tests play with 20 ms of latency, which hands the recording over in
    # 5 ms pieces; a microphone source gives pieces of 25 ms and more.
    parser.add_argument("--tone-latency", type=int, default=100, help="ms of latency the tone is played with")
    parser.add_argument("--peers", default="ffmpeg,gstreamer",
                        help="comma-separated peers to alternate with (ffmpeg, gstreamer), or none")
    parser.add_argument("--compare", help="another lumenwick binary (an older build) alternated with --program")
    # The last CPU this process may run on: in a container or under taskset
    # that is not os.cpu_count() - 1, and taskset refuses a CPU outside the set.
    parser.add_argument("--cpu", type=int, default=max(os.sched_getaffinity(0)),
                        help="the CPU every measured program is pinned to (default: the last one allowed here)")
    parser.add_argument("--syscalls", action="store_true",
                        help="also count lumenwick's main-thread system calls per second with perf (needs tracepoints)")
    return parser.parse_args()


def cpu_split(stat_path):
    """(name, user ticks, sys ticks) of a process or thread; the name may hold spaces."""
    with open(stat_path) as stat:
        text = stat.read()
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return name, int(fields[11]), int(fields[12])


def status_field(status_path, field):
    with open(status_path) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def threads(pid):
    """tid -> (name, cpu ticks, times it went to sleep)."""
    found = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            name, user, system = cpu_split(f"/proc/{pid}/task/{tid}/stat")
            found[tid] = (name, user + system, status_field(f"/proc/{pid}/task/{tid}/status", "voluntary_ctxt_switches"))
        except (FileNotFoundError, ProcessLookupError):
            pass
    return found


class Sample:
    """CPU ticks of a process and its threads between start() and stop()."""

    def __init__(self, pid):
        self.pid = pid

    def start(self):
        self.wall = time.monotonic()
        _, user, system = cpu_split(f"/proc/{self.pid}/stat")
        self.ticks = user + system
        self.threads = threads(self.pid)

    def stop(self):
        self.wall = time.monotonic() - self.wall
        _, user, system = cpu_split(f"/proc/{self.pid}/stat")
        self.ticks = user + system - self.ticks
        before, self.threads = self.threads, {}
        for tid, (name, ticks, sleeps) in threads(self.pid).items():
            _, ticks_before, sleeps_before = before.get(tid, (name, 0, 0))
            self.threads[tid] = (name, ticks - ticks_before, (sleeps - sleeps_before) / self.wall)
        self.peak_mb = status_field(f"/proc/{self.pid}/status", "VmHWM") / 1024
        # What of it is data rather than mapped files (the program's code
        # and its libraries'), at the run's end.
        self.anon_mb = status_field(f"/proc/{self.pid}/status", "RssAnon") / 1024

    def share(self, ticks=None):
        return 100.0 * (self.ticks if ticks is None else ticks) / TICKS / self.wall

    def thread_share(self, names):
        return self.share(sum(ticks for n, ticks, _ in self.threads.values() if n in names))

    def main_thread(self):
        """(name, ticks, sleeps a second) of the main thread."""
        return self.threads.get(str(self.pid), ("", 0, 0.0))

    def main_wake_ups(self):
        return self.main_thread()[2]

    def wake_ups_less(self, names):
        return sum(sleeps for n, _, sleeps in self.threads.values() if n not in names)


# The calls that show how the main thread waits and reads the window system.
COUNTED_CALLS = ("recvmsg", "poll", "ppoll", "writev", "sendmsg", "futex", "read", "write")


def start_syscall_count(tid, seconds):
    """A perf run counting COUNTED_CALLS of one thread for `seconds`, or None without perf."""
    events = ",".join(f"syscalls:sys_enter_{name}" for name in COUNTED_CALLS)
    try:
        return subprocess.Popen(["perf", "stat", "-x", ",", "-e", events, "-t", str(tid), "--", "sleep",
                                 str(seconds)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    except OSError:
        return None


def syscall_counts(run):
    """name -> count from a finished perf run; empty when perf could not count."""
    if run is None:
        return {}
    _, errors = run.communicate(timeout=60)
    counts = {}
    for line in errors.splitlines():
        fields = line.split(",")
        if len(fields) > 2 and fields[2].startswith("syscalls:sys_enter_") and fields[0].isdigit():
            counts[fields[2][len("syscalls:sys_enter_"):]] = int(fields[0])
    return counts


def camera_devices(mine):
    size, fps = mine.camera.split(",")
    if mine.still:
        return f"Camera,{size},{fps},{COLOUR},still,apart"
    return f"Camera,{size},{fps},{COLOUR},modes={mine.camera_format}:{size}@{fps},apart"


def pinned(mine, argv):
    return ["taskset", "-c", str(mine.cpu), *argv]


def measure(process, seconds, what, settle=SETTLE_SECONDS):
    time.sleep(settle)
    if process.poll() is not None:
        raise AssertionError(f"{what} ended before the run ({process.returncode})")
    sample = Sample(process.pid)
    sample.start()
    time.sleep(seconds)
    sample.stop()
    if process.poll() is not None:
        raise AssertionError(f"{what} ended during the run ({process.returncode})")
    return sample


def run_lumenwick(session, mine, binary=None):
    program = session.launch(pinned(mine, [binary or session.args.program]), session.program_env, "lumenwick.log")
    session.answer_box(session.wait_box(USE_DEVICE), "Return")
    session.main_window()
    time.sleep(SETTLE_SECONDS)
    counting = start_syscall_count(program.pid, mine.seconds) if mine.syscalls else None
    sample = measure(program, mine.seconds, "lumenwick", settle=0)
    session.quit_with("the program after its run", "Escape")
    result = {"less camera": sample.share() - sample.thread_share(CAMERA_THREADS), "whole": sample.share(),
              "thread: main": sample.share(sample.main_thread()[1]), "thread: sound": sample.thread_share(SOUND_THREADS),
              "peak MB": sample.peak_mb, "data MB": sample.anon_mb, "main wake-ups/s": sample.main_wake_ups(),
              "wake-ups/s less camera": sample.wake_ups_less(CAMERA_THREADS)}
    for name, count in syscall_counts(counting).items():
        result[f"main {name}/s"] = count / mine.seconds
    return result


def peer_env(session):
    """The session's display and sound, the system's plugins (the tests see
    only a few), a registry of the run's own."""
    env = dict(session.env)
    env.pop("GST_PLUGIN_SYSTEM_PATH", None)
    env.pop("GST_PLUGIN_PATH", None)
    env["GST_REGISTRY"] = os.path.join(session.scratch, "peer-registry.bin")
    return env


def run_ffmpeg(session, mine, round_number):
    size, fps = mine.camera.split(",")
    pipe = os.path.join(session.scratch, f"camera-{round_number}.nut")
    os.mkfifo(pipe)
    source = f"color=c=0x{COLOUR}:s={size}:r={fps},format=yuyv422"
    codec = ["-c:v", "mjpeg", "-q:v", "3"] if mine.camera_format == "MJPG" else ["-c:v", "rawvideo"]
    env = peer_env(session)
    camera = session.spawn(pinned(mine, ["ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                         source, *codec, "-f", "nut", "-y", pipe]),
                           env=env, stdout=subprocess.DEVNULL, stderr=session.log(f"ffmpeg-{round_number}.log"))
    graph = (f"movie={pipe}:f=nut,scale=320:240:flags=bilinear,format=gray[picture];"
             "amovie=default:f=pulse,asetpts=PTS-STARTPTS,showfreqs=s=320x240:mode=bar:rate=22,format=gray[mask];"
             f"color=c=black:s=320x240:r={fps},format=gray[black];"
             "[black][picture][mask]maskedmerge,format=rgb24[out0]")
    shown = session.spawn(pinned(mine, ["ffplay", "-hide_banner", "-loglevel", "error", "-f", "lavfi", graph]),
                          env=env, stdout=subprocess.DEVNULL, stderr=session.log(f"ffplay-{round_number}.log"))
    time.sleep(SETTLE_SECONDS)
    whole = Sample(shown.pid)
    own = Sample(camera.pid)
    whole.start()
    own.start()
    time.sleep(mine.seconds)
    whole.stop()
    own.stop()
    for process, what in ((shown, "ffplay"), (camera, "the ffmpeg camera")):
        if process.poll() is not None:
            raise AssertionError(f"{what} ended during the run; see the scratch directory's logs")
    for process in (shown, camera):
        process.terminate()
        process.wait(timeout=10)
    os.unlink(pipe)
    # The camera's process is the camera: what the graph costs is ffplay's.
    return {"less camera": whole.share(), "whole": whole.share() + own.share(), "peak MB": whole.peak_mb}


def run_gstreamer(session, mine, round_number):
    size, fps = mine.camera.split(",")
    width, height = size.split("x")
    raw = f"video/x-raw,width={width},height={height},framerate={fps}/1"
    if mine.camera_format == "MJPG":
        # A webcam's JPEG is YCbCr: encoded from I420, decoded to I420 (frei0r's
        # mixer then meets the same caps from both sides, which it needs).
        camera = (f"videotestsrc name=source is-live=true pattern=solid-color foreground-color=0xff{COLOUR} "
                  f"! {raw},format=I420 ! jpegenc ! queue max-size-buffers=2 ! jpegdec")
    else:
        camera = f"videotestsrc name=source is-live=true pattern=solid-color foreground-color=0xff{COLOUR} ! {raw},format=YUY2 ! queue max-size-buffers=2"
    # frei0r's mixer wants the same caps on both inputs from the start.
    mixed = f"video/x-raw,format=RGBA,width=320,height=240,framerate={fps}/1,pixel-aspect-ratio=1/1"
    pipeline = (f"{camera} ! videoscale ! video/x-raw,width=320,height=240 ! videoconvert ! video/x-raw,format=GRAY8 "
                f"! videoconvert ! videorate ! {mixed} ! mix.sink_0 "
                "pulsesrc ! audioconvert ! spectrascope ! video/x-raw,width=320,height=240 ! videoconvert "
                f"! video/x-raw,format=GRAY8 ! videoconvert ! videorate ! {mixed} ! mix.sink_1 "
                "frei0r-mixer-multiply name=mix ! videoconvert ! ximagesink")
    # frei0r's mixer now and then starts pushing before its caps are set,
    # and the pipeline ends at once: started again, at most twice.
    for attempt in range(3):
        shown = session.spawn(pinned(mine, ["gst-launch-1.0", "-q", *pipeline.split()]), env=peer_env(session),
                              stdout=subprocess.DEVNULL,
                              stderr=session.log(f"gst-launch-{round_number}-{attempt}.log"))
        time.sleep(SETTLE_SECONDS)
        if shown.poll() is None:
            break
        print(f"gst-launch-1.0 ended at its start ({shown.returncode}); started again", flush=True)
    sample = measure(shown, mine.seconds, "gst-launch-1.0", settle=0)
    shown.terminate()
    shown.wait(timeout=10)
    return {"less camera": sample.share() - sample.thread_share(CAMERA_THREADS), "whole": sample.share(),
            "peak MB": sample.peak_mb}


def peers_available(names):
    tools = {"ffmpeg": ("ffmpeg", "ffplay"), "gstreamer": ("gst-launch-1.0",)}
    available = []
    for name in names:
        missing = [tool for tool in tools[name] if shutil.which(tool) is None]
        if missing:
            print(f"{name}: not measured, {' and '.join(missing)} not installed")
        else:
            available.append(name)
    return available


def summary(label, runs, key, unit=""):
    values = [run[key] for run in runs if key in run]
    if not values:
        return
    print(f"{label:<34} {key:<18} median {statistics.median(values):7.2f}{unit}   "
          f"range {min(values):6.2f}-{max(values):6.2f}   each: " + " ".join(f"{v:.2f}" for v in values))


# A thread that only sleeps 10 ms at a time, as the frame tick makes the
# main thread do: what its wake-ups alone cost on this machine.
TICK_FLOOR = """
import resource, select, time
def used():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime
poll = select.poll()
start, before = time.monotonic(), used()
for _ in range({count}):
    poll.poll(10)
print(100.0 * (used() - before) / (time.monotonic() - start))
"""


def tick_floor(mine, seconds):
    """% of one core of a bare 10 ms tick, pinned like the programs."""
    code = TICK_FLOOR.format(count=int(seconds * 100))
    return float(subprocess.run(pinned(mine, [sys.executable, "-c", code]), capture_output=True, text=True,
                                check=True).stdout)


def main():
    mine = own_arguments()
    wanted = [] if mine.peers in ("", "none") else mine.peers.split(",")
    for name in wanted:
        if name not in PEERS:
            raise SystemExit(f"unknown peer {name}; known: {', '.join(PEERS)}")
    peers = peers_available(wanted) if not mine.still else []
    runners = {"lumenwick": run_lumenwick, "ffmpeg": run_ffmpeg, "gstreamer": run_gstreamer}
    compared = ["compared"] if mine.compare else []
    runs = {name: [] for name in ["lumenwick", *compared, *peers]}
    with Session(mine, cameras=camera_devices(mine)) as session:
        if not mine.silence:
            session.play_tone(seconds=(len(runs) * (mine.seconds + 15) + 30) * mine.rounds, latency_ms=mine.tone_latency)
        for round_number in range(mine.rounds):
            for name in runs:
                if name == "lumenwick":
                    result = run_lumenwick(session, mine)
                elif name == "compared":
                    result = run_lumenwick(session, mine, mine.compare)
                else:
                    result = runners[name](session, mine, round_number)
                runs[name].append(result)
                print(f"round {round_number + 1} {name:<10} " +
                      "  ".join(f"{key} {value:.2f}" for key, value in result.items()), flush=True)
    camera = "one BGR frame again and again" if mine.still else mine.camera_format
    print(f"camera {mine.camera} fps {camera}, colour {COLOUR}; "
          f"{'silence' if mine.silence else f'tone at coefficient 160 played with {mine.tone_latency} ms latency'}; "
          f"{mine.rounds} rounds of {mine.seconds:.0f} s, each pinned to CPU {mine.cpu} (one of {len(os.sched_getaffinity(0))} allowed here); "
          "% of one core")
    for name, results in runs.items():
        summary(name, results, "less camera")
        summary("", results, "whole")
        summary("", results, "thread: main")
        summary("", results, "thread: sound")
        summary("", results, "peak MB")
        summary("", results, "data MB")
        summary("", results, "wake-ups/s less camera")
        for key in sorted({k for run in results for k in run if k.startswith("main ")}):
            summary("", results, key)
    # The program's threads less the camera's wake that often; each
    # wake-up costs the kernel's switch to it and back at the least.
    tick = tick_floor(mine, min(mine.seconds, 10))
    wake_ups = statistics.median(run["wake-ups/s less camera"] for run in runs["lumenwick"])
    print(f"{'a bare 10 ms tick, nothing else':<34} {'whole':<18} {tick:7.2f}")
    print(f"{'lumenwick wake-ups at its cost':<34} {'less camera':<18} {tick * wake_ups / 100:7.2f}")
    ours = statistics.median(run["less camera"] for run in runs["lumenwick"])
    if mine.compare:
        print(f"compared: {mine.compare}")
    for name in [*compared, *peers]:
        theirs = statistics.median(run["less camera"] for run in runs[name])
        if theirs > 0:
            print(f"{'lumenwick / ' + name:<34} {'less camera':<18} {ours / theirs:7.2f}")


if __name__ == "__main__":
    main()
