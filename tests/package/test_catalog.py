"""The boxes' texts in the user's language: each language of po/*.po under
its locale, and the program's own Japanese texts where no translation is
chosen (C, POSIX, a Japanese locale), asked of the backend's catalog by a
probe built beside the program. On Linux the locales are made for the test
(localedef, LOCPATH) and the language is LANG, also overridden by LANGUAGE
and LC_ALL; under Wine the UI language comes from LANG the same way.

    test_catalog.py --probe EXE --po DIR [--wine-prefix DIR]
"""

import argparse
import ast
import contextlib
import os
import subprocess
import sys
import tempfile

# The program's own texts, as the boxes are asked to show them, and a
# camera's name that no catalog holds.
ORIGINALS = ["ビデオキャプチャデバイスが存在しません", "このデバイスを使用しますか？", "バインド失敗", "ERROR",
             "（この形式 %s を表示できる部品がありません。映像は黒のままです）"]
CAMERA_NAME = "テストカメラ"
# The locale each catalog is tried under.
LOCALES = {"en": "en_US", "de": "de_DE", "fr": "fr_FR", "es": "es_ES", "zh_CN": "zh_CN"}
# Locales with no catalog of their own: the program's texts stay. Windows
# has no C or POSIX (Wine takes them for US English).
UNTRANSLATED = ["ja_JP.UTF-8", "it_IT.UTF-8", "zh_TW.UTF-8"]
UNTRANSLATED_UNIX = ["C", "POSIX", "C.UTF-8"]


def catalog(path):
    """msgid -> msgstr of a .po file (the one-line form these files use)."""
    pairs, msgid = {}, None
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            if line.startswith("msgid "):
                msgid = ast.literal_eval(line[6:].strip())
            elif line.startswith("msgstr ") and msgid:
                pairs[msgid] = ast.literal_eval(line[7:].strip())
    return pairs


def make_locales(directory, names):
    for name in names:
        language = name.split(".")[0]
        result = subprocess.run(["localedef", "-i", language, "-f", "UTF-8", os.path.join(directory, name)],
                                capture_output=True, text=True, timeout=120)
        # localedef warns (exit 1) on some of glibc's own sources; the
        # locale is made all the same.
        assert os.path.isdir(os.path.join(directory, name)), \
            f"localedef {name} failed ({result.returncode}): {result.stderr[-800:]}"


def ask(argv, env):
    result = subprocess.run(argv, input="\n".join(ORIGINALS + [CAMERA_NAME]) + "\n", capture_output=True,
                            env=env, timeout=120, encoding="utf-8", errors="replace")
    assert result.returncode == 0, f"{argv[-1]} exited {result.returncode}: {result.stderr[-800:]}"
    return result.stdout.splitlines(), result.stderr.strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--probe", required=True)
    parser.add_argument("--po", required=True, help="the source tree's po/")
    parser.add_argument("--wine-prefix", help="run the probe (an exe) under Wine in this prefix")
    args = parser.parse_args()
    languages = sorted(name[:-3] for name in os.listdir(args.po) if name.endswith(".po"))
    unknown = [language for language in languages if language not in LOCALES]
    assert not unknown, f"no locale to try the catalogs {unknown} under: add them to LOCALES"

    argv = [args.probe]
    base = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE")}
    if args.wine_prefix:
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e", "wine"))
        import wine_prefix
        base = {k: v for k, v in wine_prefix.wine_environment(args.wine_prefix).items()
                if k not in ("LANG", "LC_MESSAGES")}
        argv = ["wine", args.probe]

    # (case, environment, the language whose texts are expected; None: the originals)
    cases = [(f"LANG={LOCALES[language]}.UTF-8", {"LANG": f"{LOCALES[language]}.UTF-8"}, language)
             for language in languages]
    cases += [(f"LANG={name}", {"LANG": name}, None) for name in UNTRANSLATED]
    if args.wine_prefix:
        cases += [("LC_MESSAGES over LANG", {"LANG": "de_DE.UTF-8", "LC_MESSAGES": "fr_FR.UTF-8"}, "fr")]
    else:
        cases += [(f"LANG={name}", {"LANG": name}, None) for name in UNTRANSLATED_UNIX]
        cases += [
            ("LC_ALL over LANG", {"LANG": "de_DE.UTF-8", "LC_ALL": "fr_FR.UTF-8"}, "fr"),
            ("LANGUAGE over LANG", {"LANG": "de_DE.UTF-8", "LANGUAGE": "es"}, "es"),
            ("LANGUAGE is not taken under C", {"LANG": "C", "LANGUAGE": "de"}, None),
        ]

    failures = []
    with tempfile.TemporaryDirectory(prefix="lumenwick-locales-") as locales:
        make_locales(locales, [f"{LOCALES[language]}.UTF-8" for language in languages] + UNTRANSLATED)
        base["LOCPATH"] = locales
        with wine_prefix.wine_running(args.wine_prefix, base) if args.wine_prefix else contextlib.nullcontext():
            for name, extra, language in cases:
                wanted = ORIGINALS if language is None else \
                    [catalog(os.path.join(args.po, language + ".po"))[text] for text in ORIGINALS]
                wanted = wanted + [CAMERA_NAME]
                got, diagnostics = ask(argv, {**base, **extra})
                if got != wanted:
                    failures.append(f"{name}: {got} instead of {wanted} ({diagnostics})")
                else:
                    print(f"{name}: {' | '.join(got[:len(ORIGINALS)])}" + (f" ({diagnostics})" if diagnostics else ""))
    assert not failures, "\n".join(failures)
    return 0


if __name__ == "__main__":
    sys.exit(main())
