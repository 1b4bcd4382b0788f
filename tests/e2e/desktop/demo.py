"""The demo: the real lumenwick with a virtual camera and a test tone.

Uses a private Xvfb unless a display is there; the sound server and the
camera are private in both cases. Answers the camera box, lets the picture
run for a few seconds, writes a screenshot of the window and quits.
"""

import argparse
import os
import sys
import time

from e2e_session import Session, wait_until

CAMERA = "Lumenwick demo camera,640x480,30,000000,pattern=smpte"
# A chord lights a few bands at once: (coefficient of the analysis, amplitude).
TONES = [(40, 0.2), (160, 0.2), (352, 0.05), (480, 0.1), (800, 0.02), (1100, 0.03), (1440, 0.01), (1630, 0.005)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--plugins", required=True)
    parser.add_argument("--output", required=True, help="the screenshot to write (PNG)")
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    with Session(args, cameras=CAMERA, own_display=False) as session:
        where = "a private Xvfb display" if session.own_display else "display " + session.env["DISPLAY"]
        print(f"demo: starting lumenwick on {where} with a virtual camera and a test tone")
        session.play_chord(TONES)
        session.start_program()
        box = session.wait_box("このデバイスを使用しますか？", timeout=30)
        session.answer_box(box, "Return")
        window = session.main_window()
        session.xdotool("windowsize", window, "640", "480")
        wait_until("the window at 640x480", lambda: session.geometry(window)[2:] == (640, 480), 10)
        time.sleep(args.seconds)
        session.save_screenshot(os.path.abspath(args.output), window)
        session.xdotool("windowactivate", "--sync", window)
        session.xdotool("key", "--clearmodifiers", "Escape")
        code = session.wait_exit()
    print(f"demo: lumenwick exited with code {code}; screenshot written to {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
