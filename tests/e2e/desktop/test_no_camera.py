"""Without any camera: one "ERROR" box, OK, exit 0, and no main window."""

import sys
import time

from e2e_session import NO_DEVICE, Session, arguments


def main():
    args = arguments()
    with Session(args, cameras="") as session:
        session.start_program()
        shown = []

        def watch():
            if session.find_main_window():
                shown.append(True)

        box = session.wait_box(NO_DEVICE, watch=watch, timeout=30)
        session.answer_box(box, "Return")
        deadline = time.monotonic() + 10
        while session.program.poll() is None and time.monotonic() < deadline:
            watch()
            time.sleep(0.1)
        assert not shown, "the main window was shown"
        session.assert_ended_cleanly("no camera")
    print("no camera: ERROR box answered, exit 0, no main window")
    return 0


if __name__ == "__main__":
    sys.exit(main())
