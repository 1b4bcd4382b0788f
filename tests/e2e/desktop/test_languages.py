"""The real program's boxes in the user's language: without a camera the
box is captioned in the locale's language (German, French), a camera's
question in Simplified Chinese, answered No (exit 0 either way); and under
C.UTF-8 the original captions, as every other scenario sees them. The
locales are made for the test (localedef, LOCPATH); the texts expected are
those of po/."""

import ast
import os
import subprocess
import sys
import tempfile

from e2e_session import NO_DEVICE, USE_DEVICE, Session, arguments

PO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "po")

# (locale, catalog or None for the original texts, cameras, the caption expected, the key that answers)
CASES = [
    ("de_DE.UTF-8", "de", "", NO_DEVICE, "Return"),
    ("fr_FR.UTF-8", "fr", "", NO_DEVICE, "Return"),
    ("zh_CN.UTF-8", "zh_CN", "Camera,320x240,30,c86432", USE_DEVICE, "Escape"),
    ("C.UTF-8", None, "", NO_DEVICE, "Return"),
]


def translation(language, text):
    if language is None:
        return text
    msgid = None
    with open(os.path.join(PO, language + ".po"), encoding="utf-8") as lines:
        for line in lines:
            if line.startswith("msgid "):
                msgid = ast.literal_eval(line[6:].strip())
            elif line.startswith("msgstr ") and msgid == text:
                return ast.literal_eval(line[7:].strip())
    raise AssertionError(f"{language}.po has no translation of {text!r}")


def main():
    args = arguments()
    with tempfile.TemporaryDirectory(prefix="lumenwick-locales-") as locales:
        for name, *_ in CASES:
            if name.startswith("C."):
                continue
            subprocess.run(["localedef", "-i", name.split(".")[0], "-f", "UTF-8", os.path.join(locales, name)],
                           capture_output=True, timeout=120)
            assert os.path.isdir(os.path.join(locales, name)), f"localedef could not make {name}"
        for name, language, cameras, caption, key in CASES:
            wanted = translation(language, caption)
            with Session(args, cameras=cameras) as session:
                session.program_env = dict(session.program_env, LANG=name, LOCPATH=locales)
                session.start_program()
                box = session.wait_box(wanted, timeout=30)
                session.answer_box(box, key)
                session.assert_ended_cleanly(name)
            print(f"{name}: the \"{wanted}\" box, answered with {key}, exit 0")
    return 0


if __name__ == "__main__":
    sys.exit(main())
