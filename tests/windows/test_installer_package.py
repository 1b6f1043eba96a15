"""The Windows package read back from its file, without installing it: what it
says about itself, what it carries, the licence notices of what the binaries
contain, and its signatures when the build is given a certificate."""

from __future__ import annotations

import os
import re
import stat
import subprocess
from pathlib import Path

import pytest

import check_module
from installer_support import (BUILD_DIR, PACKAGE, PACKAGE_WINDOWS, PROGRAM_FILES, PUBLISHER,
                               UPGRADE_CODE, extracted, msi_property, msi_table, product_version,
                               unsigned_env)

PIPL_FILE = Path(os.environ["ORVANEL_PIPL_FILE"])
PLUGIN = "Adobe/Common/Plug-ins/7.0/MediaCore/Orvanel/Orvanel.aex"
PROGRAM = "DRVO/Orvanel"


@pytest.fixture(scope="module")
def contents(tmp_path_factory) -> Path:
    return extracted(PACKAGE, tmp_path_factory.mktemp("contents"))


def summary(package: Path) -> dict[str, str]:
    done = subprocess.run(["msiinfo", "suminfo", str(package)], capture_output=True, text=True,
                          check=True)
    return dict(line.split(": ", 1) for line in done.stdout.splitlines() if ": " in line)


def test_the_package_names_its_product_version_and_publisher():
    version = product_version()
    # Named by the script from the product constants, as read here.
    assert [path.name for path in PACKAGE.parent.glob("*.msi")] == [f"Orvanel-{version}-x64.msi"]
    assert msi_property(PACKAGE, "ProductName") == "Orvanel"
    assert msi_property(PACKAGE, "ProductVersion") == version
    assert msi_property(PACKAGE, "Manufacturer") == PUBLISHER
    assert msi_property(PACKAGE, "UpgradeCode") == UPGRADE_CODE
    assert msi_property(PACKAGE, "ALLUSERS") == "1"
    info = summary(PACKAGE)
    assert info["Author"] == PUBLISHER
    assert info["Template"] == "x64;1033"
    assert info["Subject"].startswith(f"Orvanel {version}, ")
    cache = (BUILD_DIR / "CMakeCache.txt").read_text()
    host = re.search(r"^ORVANEL_VENDOR_HOST:\w+=(.*)$", cache, re.MULTILINE).group(1)
    assert msi_property(PACKAGE, "ARPHELPLINK") == f"https://{host}/support"
    # A host holding the module must not make the installer restart the machine.
    assert msi_property(PACKAGE, "REBOOT") == "ReallySuppress"


def test_a_version_keeps_its_product_code_and_each_build_its_package_code(tmp_path):
    subprocess.run([str(PACKAGE_WINDOWS), str(BUILD_DIR), "--folder", str(tmp_path)], check=True,
                   stdout=subprocess.DEVNULL, env=unsigned_env())
    again = tmp_path / PACKAGE.name
    assert msi_property(again, "ProductCode") == msi_property(PACKAGE, "ProductCode")
    assert summary(again)["Revision number (UUID)"] != summary(PACKAGE)["Revision number (UUID)"]
    other = tmp_path / "other.msi"
    subprocess.run([str(PACKAGE_WINDOWS), str(BUILD_DIR), "--output", str(other), "--version",
                    "0.2.3", "--module", str(BUILD_DIR / "shell" / "Orvanel.aex")],
                   capture_output=True, env=unsigned_env())
    assert not other.exists(), "a module of another version is refused"


def test_the_package_carries_the_module_the_program_and_their_notices_only(contents):
    files = {str(path.relative_to(contents)) for path in contents.rglob("*") if path.is_file()}
    expected = {PLUGIN} | {f"{PROGRAM}/{name.replace(chr(92), '/')}" for name in PROGRAM_FILES}
    assert files == expected
    # The module is the build's, stripped of its symbols only.
    problems = check_module.main(str(contents / PLUGIN), str(PIPL_FILE), product_version())
    assert problems == []
    for name in (PLUGIN, f"{PROGRAM}/orvanel-render.exe"):
        assert (contents / name).stat().st_size < 0.8 * (
            BUILD_DIR / ("shell/Orvanel.aex" if name == PLUGIN else "host/orvanel-render.exe")
        ).stat().st_size, f"{name} still carries its symbols"
    # Windows Installer compares versioned files by version: the two programs
    # are listed with theirs, the texts with a hash.
    rows = {row[2]: row for row in msi_table(PACKAGE, "File")}
    assert rows["Orvanel.aex"][4] == rows["orvanel-render.exe"][4] == product_version() + ".0"
    hashed = {row[0] for row in msi_table(PACKAGE, "MsiFileHash")}
    assert hashed == {row[0] for name, row in rows.items() if not name.endswith((".aex", ".exe"))}
    # Nothing points into the plug-in folders: the hosts follow no shortcuts.
    assert msi_table(PACKAGE, "Shortcut") == []
    readme = (contents / PROGRAM / "README.txt").read_bytes()
    assert f"Orvanel {product_version()},".encode() in readme
    assert b"\r\n" in readme and b"\n" not in readme.replace(b"\r\n", b"")


# What each notice must hold: a phrase of the licence itself.
NOTICES = {
    "RobotoMono-OFL.txt": ["SIL OPEN FONT LICENSE", "Roboto Mono"],
    "curl.txt": ["COPYRIGHT AND PERMISSION NOTICE", "Daniel Stenberg"],
    "GCC-runtime.txt": ["GCC RUNTIME LIBRARY EXCEPTION", "GNU GENERAL PUBLIC LICENSE",
                        "Version 3, 29 June 2007"],
    "mingw-w64.txt": ["mingw-w64-libraries/winpthreads", "ZPL-2.1"],
    "stb.txt": ["ALTERNATIVE A - MIT License", "ALTERNATIVE B - Public Domain"],
    "msgpack-c.txt": ["Boost Software License - Version 1.0"],
}
# The archives the linker takes from outside the project, and the notice of
# each. The project's own libraries are liborvanel_*; -l names are Windows'
# import libraries (mingw-w64's uuid, of GUID constants, included).
ARCHIVE_NOTICES = {"libcurl.a": "curl.txt"}
# Libraries compiled in from headers, found by their symbols in the unstripped
# binaries.
SYMBOL_NOTICES = {"msgpack": "msgpack-c.txt", "stbi_": "stb.txt", "stbtt_": "stb.txt",
                  "embedded_font": "RobotoMono-OFL.txt"}
# Always linked by the cross compiler: its runtimes.
RUNTIME_NOTICES = {"GCC-runtime.txt", "mingw-w64.txt"}


def test_every_notice_holds_its_licence(contents):
    folder = contents / PROGRAM / "Licences"
    index = (folder / "THIRD-PARTY-NOTICES.txt").read_text(encoding="utf-8")
    for name, phrases in NOTICES.items():
        text = (folder / name).read_text(encoding="utf-8")
        for phrase in phrases:
            assert phrase in text, f"{name} lacks {phrase!r}"
        assert re.search(rf"^{re.escape(name)}\r?$", index, re.MULTILINE), \
            f"the index does not list {name}"
    assert {path.name for path in folder.iterdir()} == set(NOTICES) | {"THIRD-PARTY-NOTICES.txt"}


def notice_index(contents: Path) -> dict[str, str]:
    """Each notice's entry in the package's index, by file name."""
    text = (contents / PROGRAM / "Licences" / "THIRD-PARTY-NOTICES.txt").read_text(
        encoding="utf-8")
    entries = {}
    for block in re.split(r"\r?\n\r?\n", text):
        lines = block.splitlines()
        if lines and lines[0].strip() in NOTICES:
            entries[lines[0].strip()] = " ".join(line.strip() for line in lines[1:])
    return entries


@pytest.mark.parametrize("binary,link_folder", [
    ("shell/Orvanel.aex", "shell/CMakeFiles/Orvanel.dir"),
    ("host/orvanel-render.exe", "host/cli/CMakeFiles/orvanel-render.dir"),
])
def test_the_notices_cover_what_the_binaries_contain(contents, binary, link_folder):
    needed = set(RUNTIME_NOTICES)
    for item in (BUILD_DIR / link_folder / "linkLibs.rsp").read_text().split():
        name = Path(item.strip('"')).name
        if item.startswith("-l") or name.startswith("liborvanel_"):
            continue
        assert name in ARCHIVE_NOTICES, f"{binary} links {name}, which has no notice"
        needed.add(ARCHIVE_NOTICES[name])
    symbols = subprocess.run(["x86_64-w64-mingw32-nm", "-C", str(BUILD_DIR / binary)],
                             capture_output=True, text=True, check=True).stdout
    needed |= {notice for marker, notice in SYMBOL_NOTICES.items() if marker in symbols}
    # The index says where each notice's software is: this binary among them.
    index = notice_index(contents)
    for notice in needed:
        assert Path(binary).name in index.get(notice, ""), f"{notice} does not name {binary}"


# Signing with a throw-away certificate made here.
PASSWORD = "throw-away 5ecret \u00e9 that must not leak"


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    folder = tmp_path_factory.mktemp("certificate")
    env = dict(os.environ, CERT_PASSWORD=PASSWORD)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=Orvanel test signing", "-addext",
                    "extendedKeyUsage=codeSigning", "-keyout", str(folder / "key.pem"),
                    "-out", str(folder / "cert.pem")], check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", str(folder / "key.pem"),
                    "-in", str(folder / "cert.pem"), "-out", str(folder / "signing.p12"),
                    "-passout", "env:CERT_PASSWORD"], check=True, capture_output=True, env=env)
    return folder


def recording_signer(folder: Path) -> Path:
    """An osslsigncode first on PATH that writes down its command line, then
    runs Debian's."""
    bin_folder = folder / "bin"
    bin_folder.mkdir()
    shim = bin_folder / "osslsigncode"
    shim.write_text('#!/bin/sh\nprintf "%s\\n" "$*" >> "$OSSLSIGNCODE_RECORD"\n'
                    'exec /usr/bin/osslsigncode "$@"\n')
    shim.chmod(shim.stat().st_mode | stat.S_IXUSR)
    return bin_folder


def verify(path: Path, ca: Path) -> subprocess.CompletedProcess:
    return subprocess.run(["osslsigncode", "verify", "-CAfile", str(ca), "-in", str(path)],
                          capture_output=True, text=True)


def test_a_signed_build_signs_module_program_action_and_package(certificate, tmp_path):
    record = tmp_path / "command-lines.txt"
    env = dict(os.environ, ORVANEL_SIGN_PKCS12=str(certificate / "signing.p12"),
               ORVANEL_SIGN_PASSWORD=PASSWORD, OSSLSIGNCODE_RECORD=str(record))
    env["PATH"] = f"{recording_signer(tmp_path)}:{env['PATH']}"
    signed = tmp_path / "signed.msi"
    done = subprocess.run([str(PACKAGE_WINDOWS), str(BUILD_DIR), "--output", str(signed)],
                          capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr
    ca = certificate / "cert.pem"
    inside = extracted(signed, tmp_path / "contents")
    action = tmp_path / "install_actions.dll"
    with action.open("wb") as out:
        subprocess.run(["msiinfo", "extract", str(signed), "Binary.InstallActions"], stdout=out,
                       check=True)
    for path in (signed, inside / PLUGIN, inside / PROGRAM / "orvanel-render.exe", action):
        checked = verify(path, ca)
        assert checked.returncode == 0, f"{path.name}: {checked.stdout} {checked.stderr}"
        assert "Signature verification: ok" in checked.stdout
        assert "Orvanel test signing" in checked.stdout
    # The password went to osslsigncode by a pipe: on no command line, in no
    # output.
    lines = record.read_text().splitlines()
    assert len(lines) == 4 and all("-readpass /dev/fd/" in line for line in lines)
    assert PASSWORD not in record.read_text()
    assert PASSWORD not in done.stdout + done.stderr


def test_an_unsigned_build_is_the_default(certificate, contents):
    ca = certificate / "cert.pem"
    for path in (PACKAGE, contents / PLUGIN, contents / PROGRAM / "orvanel-render.exe"):
        checked = verify(path, ca)
        assert checked.returncode != 0
        assert "Signature verification: ok" not in checked.stdout


@pytest.mark.parametrize("case", ["wrong password", "missing certificate"])
def test_a_signing_failure_stops_the_build_without_telling_the_password(certificate, tmp_path,
                                                                        case):
    p12 = certificate / "signing.p12" if case == "wrong password" else tmp_path / "none.p12"
    env = dict(os.environ, ORVANEL_SIGN_PKCS12=str(p12),
               ORVANEL_SIGN_PASSWORD="not " + PASSWORD)
    output = tmp_path / "signed.msi"
    done = subprocess.run([str(PACKAGE_WINDOWS), str(BUILD_DIR), "--output", str(output)],
                          capture_output=True, text=True, env=env)
    assert done.returncode != 0
    assert "ORVANEL_SIGN_PKCS12" in done.stderr or "could not sign" in done.stderr
    assert PASSWORD not in done.stdout + done.stderr
    assert not output.exists()
    assert not list(tmp_path.glob("*.partial"))
