"""One Windows test session: the shared rig's private desktop (its own X
server, PulseAudio with a null sink whose monitor is the default source,
openbox where a scenario needs one) and the Wine prefix's server started on
its display; everything it starts is ended when it closes."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from lumenwick_output import WINDOW_TITLE  # noqa: E402
from rig import Rig  # noqa: E402
from wine_prefix import Failure, end_wine, start_wine, wine_environment  # noqa: E402

# The centre of band 2 (about 861 Hz), loud enough for its bar to reach
# above the picture's middle row.
TONE = (160, 0.8)


class Session(Rig):
    """The rig (openbox only with window_manager; no sound server at all
    without sound) and the prefix's Wine server, started on its display."""

    def __init__(self, work, prefix, sound=True, window_manager=False, monitors=None):
        super().__init__(scratch=work, sound=sound, window_manager=window_manager, monitors=monitors)
        self.prefix = prefix

    def start(self):
        super().start()
        start_wine(self.prefix, self.environment())

    def close(self):
        self.stop_tone()
        end_wine(self.prefix)
        super().close()

    def environment(self):
        """A Wine program's: the prefix's, on the rig's display and sound server."""
        env = wine_environment(self.prefix)
        env.update({name: self.env[name] for name in ("DISPLAY", "XDG_RUNTIME_DIR", "PULSE_SERVER")})
        return env

    def start_program(self, exe, extra_env, log_name="program.log"):
        self.launch(["wine", exe], dict(self.environment(), **extra_env), log_name)

    def start_tone(self):
        self.play_tone(*TONE)

    def double_click_window(self, window):
        x, y, width, height = self.geometry(window)
        self.double_click(x + width // 2, y + height // 2, settle=0)

    def end_with_last_box(self, box, what):
        """Return on the program's last box: it ends, exit 0, with no main
        window left after `what`."""
        self.press("Return", window=box)
        code = self.wait_exit(30)
        if self.windows_named(WINDOW_TITLE):
            raise Failure(f"a main window exists after {what}")
        if code != 0:
            raise Failure(f"exit code {code}")
