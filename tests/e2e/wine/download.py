"""The download a user gets: the zip CPack makes, its checksums, what it
holds and the exe's version resource as the version API reads it."""

import hashlib
import os
import shutil
import subprocess
import zipfile

from wine_prefix import Failure, end_wine, start_wine, wine_environment


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def coff_symbols_and_long_names(path):
    """(symbol count, section names that point into the string table) of a
    PE file: both are empty once the file is stripped."""
    with open(path, "rb") as f:
        data = f.read()
    pe = int.from_bytes(data[0x3C:0x40], "little")
    if data[pe:pe + 4] != b"PE\0\0":
        raise Failure(f"{path} is not a PE file")
    sections = int.from_bytes(data[pe + 6:pe + 8], "little")
    symbols = int.from_bytes(data[pe + 12:pe + 16], "little")
    optional = int.from_bytes(data[pe + 20:pe + 22], "little")
    table = pe + 24 + optional
    names = [data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode(errors="replace") for i in range(sections)]
    return symbols, [name for name in names if name.startswith("/") or name.startswith(".debug")]


def unpack_download(args, prefix):
    """Checks the zip, its checksum and what it holds, and the exe's version
    resource as the version API reads it; returns the unpacked exe."""
    zip_path = os.path.abspath(args.zip)
    name = os.path.basename(zip_path)
    top = name[:-len(".zip")]
    with open(zip_path + ".sha256") as f:
        listed = f.read().split()
    if listed != [sha256_of(zip_path), name]:
        raise Failure(f"{name}.sha256 says {listed}, the zip's SHA-256 is {sha256_of(zip_path)}")
    with zipfile.ZipFile(zip_path) as archive:
        names = sorted(archive.namelist())
        wanted = sorted(f"{top}/{member}" for member in ("LICENSE.txt", "README.txt", "SHA256SUMS.txt",
                                                         "lumenwick.exe"))
        if names != wanted:
            raise Failure(f"the zip holds {names}, not {wanted}")
        where = os.path.abspath(args.work) + "-unpacked"
        shutil.rmtree(where, ignore_errors=True)
        archive.extractall(where)
    folder = os.path.join(where, top)
    sums = {}
    for line in open(os.path.join(folder, "SHA256SUMS.txt")).read().splitlines():
        digest, _, member = line.partition(" *")
        sums[member] = digest
    for member in ("lumenwick.exe", "README.txt", "LICENSE.txt"):
        if sums.get(member) != sha256_of(os.path.join(folder, member)):
            raise Failure(f"SHA256SUMS.txt has {sums.get(member)} for {member}, "
                          f"its SHA-256 is {sha256_of(os.path.join(folder, member))}")
    exe = os.path.join(folder, "lumenwick.exe")
    symbols, debug = coff_symbols_and_long_names(exe)
    if symbols or debug:
        raise Failure(f"lumenwick.exe is not stripped: {symbols} symbols, sections {debug}")
    with open(os.path.join(folder, "README.txt"), "rb") as f:
        readme = f.read()
    with open(os.path.join(folder, "LICENSE.txt"), "rb") as f:
        licence = f.read()
    # Windows line ends, so that every editor there shows the lines.
    if args.version.encode() not in readme or readme.count(b"\n") != readme.count(b"\r\n"):
        raise Failure("README.txt does not name the version, or has lines not ended by CR LF")
    if b"MIT License" not in licence or b"the Lumenwick developers" not in licence or \
            licence.count(b"\n") != licence.count(b"\r\n"):
        raise Failure("LICENSE.txt is not the MIT licence of the Lumenwick developers, or has lines not ended by CR LF")

    env = wine_environment(prefix)
    try:
        start_wine(prefix)
        result = subprocess.run(["wine", os.path.abspath(args.version_probe), "Z:" + exe.replace("/", "\\")], env=env,
                                timeout=120, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    finally:
        end_wine(prefix)
    text = result.stdout.decode(errors="replace").replace("\r", "")
    print(f"--- version resource\n{text}")
    found = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
    four = args.version + ".0"
    wanted = {"Signature": "FEEF04BD", "FixedFileVersion": four, "FixedProductVersion": four, "FileType": "1",
              "Translation": "040904B0", "ProductName": "Lumenwick", "FileVersion": args.version,
              "ProductVersion": args.version, "OriginalFilename": "lumenwick.exe"}
    wrong = {key: found.get(key) for key, value in wanted.items() if found.get(key) != value}
    copyright_ = found.get("LegalCopyright", "")
    if result.returncode != 0 or wrong or not found.get("FileDescription") or \
            "the Lumenwick developers" not in copyright_ or "MIT" not in copyright_:
        raise Failure(f"version resource: exit {result.returncode}, differs in {wrong}, "
                      f"description {found.get('FileDescription')!r}, copyright {copyright_!r}")
    print(f"download: {name} checked, {os.path.getsize(exe)} bytes of stripped exe, version {args.version}")
    return exe
