"""The installer's tests: the package of the build, throw-away Wine prefixes to
install it in, and listings of what a prefix holds (files, registry keys and
values) that show what an install, upgrade or removal changed.

Wine's msiexec ends with the installer's result, which the shell sees cut to
its low byte (3010 arrives as 194): msiexec runs from a batch file that prints
the whole code. Wine's own `msiexec /f` repairs nothing (a package path is
taken for a product code, a product code is "not implemented"), so repairs run
as installs with REINSTALL=ALL, which the installer treats the same way.
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("ORVANEL_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD_DIR = Path(os.environ["ORVANEL_BUILD_DIR"])
WINE_RUN = SOURCE_DIR / "scripts" / "wine-run"
WINE_SERVER = SOURCE_DIR / "scripts" / "wine-server"
PACKAGE_WINDOWS = SOURCE_DIR / "scripts" / "package-windows"
PRODUCT_CONSTANTS = (SOURCE_DIR / "shell" / "core" / "include" / "orvanel" / "shell" / "core"
                     / "product.h")

PUBLISHER = "DRVO"
UPGRADE_CODE = "{5D0F3B9E-4F0C-4A51-9A8B-2F6D1C7E8A40}"
UNINSTALL = r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall"
PRODUCT_KEY = r"HKEY_LOCAL_MACHINE\Software\DRVO\Orvanel"
# Where Windows Installer keeps its own records of installed products.
INSTALLER_KEYS = (r"HKEY_LOCAL_MACHINE\Software\Classes\Installer",
                  r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Installer")
STANDARD_MEDIA_CORE = r"C:\Program Files\Adobe\Common\Plug-ins\7.0\MediaCore"
PROGRAM_FOLDER = r"C:\Program Files\DRVO\Orvanel"
PROGRAM_FILES = ("orvanel-render.exe", "README.txt", r"Licences\THIRD-PARTY-NOTICES.txt",
                 r"Licences\RobotoMono-OFL.txt", r"Licences\curl.txt",
                 r"Licences\GCC-runtime.txt", r"Licences\mingw-w64.txt", r"Licences\stb.txt",
                 r"Licences\msgpack-c.txt")
# Wine rewrites these whenever its display driver starts, whatever else runs.
WINE_OWN_KEYS = (r"HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Video",
                 r"HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum\PCI",
                 r"HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Class")


def product_version() -> str:
    text = PRODUCT_CONSTANTS.read_text()
    return ".".join(re.search(rf"\b{name}\s*=\s*(\d+)\s*;", text).group(1)
                    for name in ("kVersionMajor", "kVersionMinor", "kVersionBugfix"))


# The build's package as ctest's fixture made it (windows_installer_build).
PACKAGE = BUILD_DIR / "tests" / "windows" / "package" / f"Orvanel-{product_version()}-x64.msi"


def unsigned_env() -> dict[str, str]:
    """The environment without a signing certificate: the tests' packages
    are unsigned unless a test signs one itself."""
    return {k: v for k, v in os.environ.items()
            if k not in ("ORVANEL_SIGN_PKCS12", "ORVANEL_SIGN_PASSWORD")}


def windows_path(path: Path) -> str:
    """The Windows name of a Unix path: Wine's drive Z: is the Unix root."""
    return "Z:" + str(path).replace("/", "\\")


def squashed(guid: str) -> str:
    """A GUID as Windows Installer writes it in its registry keys."""
    text = guid.strip("{}").replace("-", "").upper()
    reverse = lambda part: part[::-1]
    swapped = "".join(text[i + 1] + text[i] for i in range(16, 32, 2))
    return reverse(text[0:8]) + reverse(text[8:12]) + reverse(text[12:16]) + swapped


def msi_table(package: Path, name: str) -> list[list[str]]:
    done = subprocess.run(["msiinfo", "export", str(package), name], capture_output=True,
                          text=True, check=True)
    return [line.split("\t") for line in done.stdout.splitlines()[3:]]


def msi_property(package: Path, name: str) -> str:
    found = [row[1] for row in msi_table(package, "Property") if row[0] == name]
    assert len(found) == 1, (name, found)
    return found[0]


def earlier_module(path: Path, version: str, out: Path) -> Path:
    """A copy of a module or program whose version resource says `version`:
    what an earlier release's build would have carried."""
    data = bytearray(path.read_bytes())
    current = product_version()
    at = data.index((0xFEEF04BD).to_bytes(4, "little"))

    def numbers(text: str) -> bytes:
        major, minor, build = map(int, text.split("."))
        return ((major << 16 | minor).to_bytes(4, "little") + (build << 16).to_bytes(4, "little"))

    assert data[at + 8:at + 16] == numbers(current), "the fixed file info moved"
    data[at + 8:at + 16] = numbers(version)
    data[at + 16:at + 24] = numbers(version)
    old, new = (f"{current}\0".encode("utf-16-le"), f"{version}\0".encode("utf-16-le"))
    assert data.count(old) >= 2, "FileVersion and ProductVersion strings"
    out.write_bytes(bytes(data).replace(old, new))
    return out


def package_as(version: str, folder: Path) -> Path:
    """The build packaged as `version`, its files' versions made to match."""
    folder.mkdir(parents=True, exist_ok=True)
    module = earlier_module(BUILD_DIR / "shell" / "Orvanel.aex", version, folder / "Orvanel.aex")
    program = earlier_module(BUILD_DIR / "host" / "orvanel-render.exe", version,
                             folder / "orvanel-render.exe")
    output = folder / f"Orvanel-{version}-x64.msi"
    subprocess.run([str(PACKAGE_WINDOWS), str(BUILD_DIR), "--version", version, "--module",
                    str(module), "--program", str(program), "--output", str(output)],
                   check=True, stdout=subprocess.DEVNULL, env=unsigned_env())
    return output


def extracted(package: Path, folder: Path) -> Path:
    """The files of a package, laid out as it installs them by default."""
    folder.mkdir(parents=True, exist_ok=True)
    subprocess.run(["msiextract", "-C", str(folder), str(package)], check=True,
                   stdout=subprocess.DEVNULL)
    return folder


@dataclass
class Listing:
    """What a prefix holds: every file and folder of drive_c (a file with its
    size and modification time), every registry key with its values."""
    files: dict[str, str]
    keys: dict[str, dict[str, str]]


@dataclass
class Changes:
    files_added: set[str] = field(default_factory=set)
    files_removed: set[str] = field(default_factory=set)
    files_changed: set[str] = field(default_factory=set)
    keys_added: set[str] = field(default_factory=set)
    keys_removed: set[str] = field(default_factory=set)
    values_added: set[tuple[str, str]] = field(default_factory=set)
    values_removed: set[tuple[str, str]] = field(default_factory=set)
    values_changed: set[tuple[str, str]] = field(default_factory=set)

    def text(self) -> str:
        lines = []
        for label, items in (("+ file ", self.files_added), ("- file ", self.files_removed),
                             ("~ file ", self.files_changed), ("+ key  ", self.keys_added),
                             ("- key  ", self.keys_removed)):
            lines += [label + item for item in sorted(items)]
        for label, items in (("+ value ", self.values_added), ("- value ", self.values_removed),
                             ("~ value ", self.values_changed)):
            lines += [f"{label}{key} : {name}" for key, name in sorted(items)]
        return "\n".join(lines) or "(nothing)"


def compare(before: Listing, after: Listing) -> Changes:
    changes = Changes()
    changes.files_added = set(after.files) - set(before.files)
    changes.files_removed = set(before.files) - set(after.files)
    changes.files_changed = {path for path in set(before.files) & set(after.files)
                             if before.files[path] != after.files[path]}
    changes.keys_added = set(after.keys) - set(before.keys)
    changes.keys_removed = set(before.keys) - set(after.keys)
    for key in set(before.keys) | set(after.keys):
        old, new = before.keys.get(key, {}), after.keys.get(key, {})
        changes.values_added |= {(key, name) for name in set(new) - set(old)}
        changes.values_removed |= {(key, name) for name in set(old) - set(new)}
        changes.values_changed |= {(key, name) for name in set(old) & set(new)
                                   if old[name] != new[name]}
    return changes


def parse_registry_export(text: str) -> dict[str, dict[str, str]]:
    """The keys and values of a `reg export` file; data left as written."""
    keys: dict[str, dict[str, str]] = {}
    current = None
    logical = []
    pending = ""
    for line in text.splitlines():
        if pending:
            line = pending + line.strip()
            pending = ""
        if line.endswith("\\") and not line.startswith("["):
            pending = line[:-1]
            continue
        logical.append(line)
    for line in logical:
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1]
            if any(current == own or current.startswith(own + "\\") for own in WINE_OWN_KEYS):
                current = None
                continue
            keys[current] = {}
        elif current is not None and "=" in line:
            if line.startswith("@="):
                name, data = "@", line[2:]
            else:
                match = re.match(r'"((?:[^"\\]|\\.)*)"=(.*)', line)
                if not match:
                    continue
                name, data = unescape(match.group(1)), match.group(2)
            keys[current][name] = readable(data)
    return keys


def unescape(text: str) -> str:
    return re.sub(r"\\(.)", r"\1", text)


def readable(data: str) -> str:
    """A value's data as text: strings, expandable strings and string lists
    decoded (a list's items one a line), numbers and bytes as written."""
    if data.startswith('"') and data.endswith('"'):
        return unescape(data[1:-1])
    kind, _, digits = data.partition(":")
    if kind in ("hex(2)", "hex(7)"):
        raw = bytes.fromhex(digits.replace(",", ""))
        text = raw.decode("utf-16-le").rstrip("\0")
        return text.replace("\0", "\n")
    return data


class Prefix:
    """A Wine prefix made for one test and removed after it, with one Wine
    server of its own from start to end (scripts/wine-server)."""

    def __init__(self, path: Path, name: str):
        self.path = path
        # msiexec's logs and the listings stay in the build tree after the run.
        self.scratch = BUILD_DIR / "tests" / "windows" / name
        shutil.rmtree(self.scratch, ignore_errors=True)
        self.scratch.mkdir(parents=True)
        self.env = dict(os.environ)
        self.env.pop("LOCALAPPDATA", None)
        self.batch = self.scratch / "msiexec.cmd"
        self.batch.write_bytes(b"@msiexec %*\r\n@echo msiexec exit code %ERRORLEVEL%\r\n")

    def __enter__(self) -> "Prefix":
        subprocess.run([str(WINE_SERVER), "start", str(self.path)], check=True, env=self.env)
        return self

    def __exit__(self, *_) -> None:
        subprocess.run([str(WINE_SERVER), "stop", str(self.path)], env=self.env)

    def run(self, *args, timeout: float = 600) -> subprocess.CompletedProcess:
        """A Windows program in the prefix; its output through files, since a
        program started under Wine may keep a pipe open after it ends."""
        command = [str(WINE_RUN), "--prefix", str(self.path), *map(str, args)]
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            done = subprocess.run(command, env=self.env, stdout=out, stderr=err,
                                  timeout=timeout)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(command, done.returncode,
                                               out.read().decode("utf-8", "replace"),
                                               err.read().decode("utf-8", "replace"))

    def msiexec(self, *args: str, log: str) -> int:
        """msiexec with a verbose log in the scratch folder; its exit code."""
        log_file = self.scratch / f"{log}.log"
        done = self.run("cmd", "/c", windows_path(self.batch), *args, "/l*v",
                        windows_path(log_file))
        match = re.search(r"msiexec exit code (\d+)", done.stdout)
        assert match, f"no exit code from msiexec: {done.stdout} {done.stderr}"
        return int(match.group(1))

    def reg(self, *args: str) -> subprocess.CompletedProcess:
        return self.run("reg", *args)

    def host_path(self, windows: str) -> Path:
        """The Unix path of a C: path inside the prefix."""
        assert windows[:3].upper() == "C:\\", windows
        return self.path / "drive_c" / windows[3:].replace("\\", "/")

    def listing(self, registry: bool = True) -> Listing:
        """Files and folders of drive_c; the registry too unless told (its
        export takes seconds)."""
        files = {}
        drive = self.path / "drive_c"
        for folder, names, file_names in os.walk(drive):
            base = Path(folder)
            for name in names:
                files[str((base / name).relative_to(drive))] = "folder"
            for name in file_names:
                path = base / name
                status = path.lstat()
                files[str(path.relative_to(drive))] = f"{status.st_size} {status.st_mtime_ns}"
        keys = {}
        for hive in ("HKLM", "HKCU") if registry else ():
            export = self.scratch / f"{hive}.reg"
            self.export_registry(hive, export)
            keys.update(parse_registry_export(export.read_text(encoding="utf-16")))
            export.unlink()
        return Listing(files, keys)

    def export_registry(self, hive: str, export: Path) -> None:
        """`reg export` of a hive, tried up to three times: on a loaded machine
        Wine's reg.exe once ended with a failure code and nothing on its error
        output just after an install. A listing only reads, so trying again
        hides nothing about the package."""
        failures = []
        for _ in range(3):
            done = self.reg("export", hive, windows_path(export), "/y")
            if done.returncode == 0:
                return
            failures.append(f"exit code {done.returncode}, output {done.stdout!r}, "
                            f"errors {done.stderr!r}")
            time.sleep(1)
        raise AssertionError(f"reg export {hive} failed: " + "; ".join(failures))


def product_code(package: Path) -> str:
    return msi_property(package, "ProductCode")


def component_codes(package: Path) -> set[str]:
    return {row[1] for row in msi_table(package, "Component")}


def installer_record_of(key: str, package: Path) -> bool:
    """Whether a key lies in Windows Installer's records of this package's
    product, upgrade code or components."""
    if not any(key.startswith(root + "\\") for root in INSTALLER_KEYS):
        return False
    codes = {squashed(product_code(package)), squashed(UPGRADE_CODE)}
    codes |= {squashed(code) for code in component_codes(package)}
    return any(code in key.upper() for code in codes)


def write_listing(folder: Path, name: str, listing: Listing) -> None:
    """A listing in a file beside the test's logs, for whoever reads a failure."""
    lines = [f"{path}  {state}" for path, state in sorted(listing.files.items())]
    for key in sorted(listing.keys):
        lines.append(f"[{key}]")
        lines += [f"  {value} = {data}" for value, data in sorted(listing.keys[key].items())]
    (folder / f"{name}.txt").write_text("\n".join(lines) + "\n")


