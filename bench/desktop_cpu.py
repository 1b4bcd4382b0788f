"""CPU use and peak memory of the real desktop program, under the end-to-end
rig: a virtual camera delivering new YUY2 frames, a steady tone, the camera
box answered Yes, then the program left alone for a while. Prints one table:
the whole process (user + sys over wall time, as a share of one core), the
same less the camera's own thread drawing its test pattern, each thread,
then the peak resident memory (VmHWM).

    python3 bench/desktop_cpu.py --program build/desktop/platform/desktop/lumenwick \\
        --plugins build/desktop/tests/e2e/gst-plugins [--seconds 60] [--camera 640x480,30] \\
        [--camera-format YUY2] [--camera-options still] [--tone-latency 100] [--syscalls] [--ffmpeg]
"""

import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e", "desktop"))
from e2e_session import USE_DEVICE, Session, argument_parser  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
SETTLE_SECONDS = 5


def own_arguments():
    parser = argument_parser()
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--camera", default="640x480,30", help="WIDTHxHEIGHT,FPS of the virtual camera")
    # As a webcam delivers them: a new YUY2 frame each time, which the
    # program's chain converts. The camera draws its frames on a thread of
    # its own, whose time is the camera's, not the program's.
    parser.add_argument("--camera-format", default="YUY2", help="the raw format the camera delivers")
    # "still" sends one BGR frame over and over instead, as the older runs did.
    parser.add_argument("--camera-options", default="", help="further options of the virtual camera, comma-separated")
    # The tests play with 20 ms of latency, which hands the recording over in
    # 5 ms pieces; a microphone source gives pieces of 25 ms and more.
    parser.add_argument("--tone-latency", type=int, default=100, help="ms of latency the tone is played with")
    parser.add_argument("--ffmpeg", action="store_true",
                        help="then the FFmpeg graph under ffplay on the same sound, less its test source")
    parser.add_argument("--syscalls", action="store_true",
                        help="also count the main thread's system calls per second with perf (needs tracepoints)")
    return parser.parse_args()


def cpu_split(stat_path):
    """(name, user ticks, sys ticks) of a process or thread; the name may hold spaces."""
    with open(stat_path) as stat:
        text = stat.read()
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return name, int(fields[11]), int(fields[12])


def cpu_ticks(stat_path):
    name, user, system = cpu_split(stat_path)
    return name, user + system


def wake_ups(status_path):
    with open(status_path) as status:
        for line in status:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    return 0


def threads(pid):
    """tid -> (name, cpu ticks, times it went to sleep)."""
    found = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            name, ticks = cpu_ticks(f"/proc/{pid}/task/{tid}/stat")
            found[tid] = (name, ticks, wake_ups(f"/proc/{pid}/task/{tid}/status"))
        except (FileNotFoundError, ProcessLookupError):
            pass
    return found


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


# The virtual camera's own thread with "apart": drawing the test pattern.
CAMERA_THREAD = "source:src"


def camera_options(mine):
    if "still" in mine.camera_options.split(","):
        return "," + mine.camera_options
    size, fps = mine.camera.split(",")
    extra = "," + mine.camera_options if mine.camera_options else ""
    return f",modes={mine.camera_format}:{size}@{fps},apart{extra}"


def ffmpeg_graph(size, fps):
    """The peer: a YUY2 test source scaled to 320x240 and made grey, masked by
    showfreqs bars of the default source, shown through SDL by ffplay; and
    the same source alone, whose cost is taken off."""
    source = f"testsrc2=s={size}:r={fps},format=yuyv422"
    graph = (f"{source},scale=320:240:flags=bilinear,format=gray[picture];"
             "amovie=default:f=pulse,asetpts=PTS-STARTPTS,showfreqs=s=320x240:mode=bar:rate=22,format=gray[mask];"
             f"color=c=black:s=320x240:r={fps},format=gray[black];"
             "[black][picture][mask]maskedmerge,format=rgb24[out0]")
    return (["ffplay", "-hide_banner", "-loglevel", "error", "-f", "lavfi", graph],
            ["ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", source, "-f", "null", "-"])


def process_share(session, argv, seconds):
    """% of one core and peak MB of a process run for `seconds` after settling."""
    process = session.spawn(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(SETTLE_SECONDS)
    _, user, system = cpu_split(f"/proc/{process.pid}/stat")
    start = time.monotonic()
    time.sleep(seconds)
    _, end_user, end_sys = cpu_split(f"/proc/{process.pid}/stat")
    wall = time.monotonic() - start
    peak = peak_resident_kb(process.pid)
    if process.poll() is not None:
        raise AssertionError(f"{argv[0]} ended during the run")
    process.terminate()
    process.wait(timeout=10)
    return 100.0 * (end_user + end_sys - user - system) / TICKS / wall, peak / 1024


def peak_resident_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main():
    mine = own_arguments()
    options = camera_options(mine)
    with Session(mine, cameras=f"Camera,{mine.camera},c86432{options}") as session:
        session.play_tone(seconds=mine.seconds + 120, latency_ms=mine.tone_latency)
        program = session.start_program()
        session.answer_box(session.wait_box(USE_DEVICE), "Return")
        session.main_window()
        time.sleep(SETTLE_SECONDS)

        start_wall = time.monotonic()
        _, start_user, start_sys = cpu_split(f"/proc/{program.pid}/stat")
        start_threads = threads(program.pid)
        counting = start_syscall_count(program.pid, mine.seconds) if mine.syscalls else None
        time.sleep(mine.seconds)
        _, end_user, end_sys = cpu_split(f"/proc/{program.pid}/stat")
        end_threads = threads(program.pid)
        wall = time.monotonic() - start_wall
        peak = peak_resident_kb(program.pid)
        if program.poll() is not None:
            raise AssertionError(f"lumenwick ended during the run:\n{session.program_output()}")

        def share(ticks):
            return 100.0 * ticks / TICKS / wall

        rows = []
        camera_ticks = 0
        for tid, (name, ticks, sleeps) in end_threads.items():
            _, ticks_before, sleeps_before = start_threads.get(tid, (name, 0, 0))
            rows.append((share(ticks - ticks_before), (sleeps - sleeps_before) / wall, f"thread {tid} {name}"))
            if name == CAMERA_THREAD:
                camera_ticks += ticks - ticks_before
        rows.sort(reverse=True)
        print(f"camera {mine.camera} fps ({options[1:]}), tone at coefficient 160 played with {mine.tone_latency} ms "
              f"latency, {wall:.1f} s")
        print(f"{'what':<40} {'% of one core':>14} {'wake-ups/s':>11}")
        user, system = end_user - start_user, end_sys - start_sys
        print(f"{'whole process':<40} {share(user + system):>14.2f}")
        print(f"{'  of which in the kernel (sys)':<40} {share(system):>14.2f}")
        if "apart" in options.split(","):
            print(f"{'  less the camera drawing its pattern':<40} {share(user + system - camera_ticks):>14.2f}")
        for value, rate, label in rows:
            if value >= 0.05:
                print(f"{label:<40} {value:>14.2f} {rate:>11.0f}")
        print(f"{'peak resident memory (VmHWM)':<40} {peak / 1024:>11.1f} MB")
        if mine.ffmpeg:
            ours = share(user + system - camera_ticks)
            session.quit_with("the program before the FFmpeg graph", "Escape")
            size, fps = mine.camera.split(",")
            shown, only_source = ffmpeg_graph(size, fps)
            whole, peer_peak = process_share(session, shown, mine.seconds)
            source, _ = process_share(session, only_source, mine.seconds)
            print(f"{'FFmpeg graph (ffplay)':<40} {whole:>14.2f}")
            print(f"{'  less its test source alone':<40} {whole - source:>14.2f}")
            print(f"{'  peak resident memory (VmHWM)':<40} {peer_peak:>11.1f} MB")
            if whole - source > 0:
                print(f"{'ours less camera / FFmpeg less source':<40} {ours / (whole - source):>14.2f}")
        if mine.syscalls:
            counts = syscall_counts(counting)
            if not counts:
                print("system calls: perf could not count them here")
            for name in COUNTED_CALLS:
                if name in counts:
                    print(f"{'main thread ' + name + ' calls/s':<40} {counts[name] / mine.seconds:>14.0f}")


if __name__ == "__main__":
    main()
