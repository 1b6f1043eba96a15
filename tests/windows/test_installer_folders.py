"""Where the installer puts Orvanel.aex in a prefix whose registry records
After Effects versions, each case installed silently and removed again.

The hosts' common plug-in folder is the CommonPluginInstallPath of the newest
recorded version whose folder exists; a folder given on the command line
comes first. The app-specific PluginInstallPath is never used. This prefix
has no engine installed, so DRVO in Program Files is the installer's own.

The install runs elevated, so a folder that a standard user could redirect
or fill is passed over, the reason in the install log. Wine shows links on
the way (a Unix symbolic link is a reparse point there) and a folder anyone
may write (a Unix folder writable by all grants Everyone the right to
change it); it keeps no other owners or access lists."""

from __future__ import annotations

import os
import shutil
from dataclasses import dataclass, field
from pathlib import Path

import pytest

from installer_support import (PACKAGE, PRODUCT_KEY, PROGRAM_FILES, PROGRAM_FOLDER,
                               STANDARD_MEDIA_CORE, INSTALLER_KEYS, Prefix, compare, extracted,
                               write_listing)

HOSTS_KEY = r"HKLM\Software\Adobe\After Effects"
STUDIO = r"C:\Studio Plug-ins\MediaCore"
OLD_SHARE = r"C:\Adobe\Old MediaCore"
ELSEWHERE = r"C:\Elsewhere"


@dataclass
class Case:
    what: str
    # (version, value type, CommonPluginInstallPath)
    hosts: list[tuple[str, str, str]]
    existing: list[str]
    expected: str
    properties: list[str] = field(default_factory=list)
    program_folder: str = PROGRAM_FOLDER
    # Folders made as links to ELSEWHERE, and existing folders anyone may
    # write: what the install passes over.
    links: list[str] = field(default_factory=list)
    open_to_all: list[str] = field(default_factory=list)
    # What the install log must say about them.
    refusals: list[str] = field(default_factory=list)


CASES = [
    Case("two versions recording the standard folder",
         [("23.0", "REG_SZ", STANDARD_MEDIA_CORE + "\\"), ("24.0", "REG_SZ", STANDARD_MEDIA_CORE)],
         [STANDARD_MEDIA_CORE], STANDARD_MEDIA_CORE),
    Case("two versions, two folders: the newer by number",
         [("9.0", "REG_SZ", OLD_SHARE), ("23.0", "REG_SZ", STUDIO)],
         [OLD_SHARE, STUDIO], STUDIO),
    Case("the newest version's folder is gone",
         [("25.0", "REG_SZ", r"C:\Removed\MediaCore"), ("24.0", "REG_SZ", STUDIO)],
         [STUDIO], STUDIO),
    Case("an expandable string",
         [("24.0", "REG_EXPAND_SZ", r"%ProgramFiles%\Adobe\Common\Plug-ins\7.0\MediaCore")],
         [STANDARD_MEDIA_CORE], STANDARD_MEDIA_CORE),
    Case("no recorded folder exists",
         [("24.0", "REG_SZ", r"C:\Removed\MediaCore")], [], STANDARD_MEDIA_CORE),
    Case("the command line's folders first",
         [("23.0", "REG_SZ", STUDIO), ("24.0", "REG_SZ", STUDIO)], [STUDIO],
         # One with the backslash that folder properties end in, one without.
         r"C:\Deploy\MediaCore", [r"MEDIACORE=C:\Deploy\MediaCore" + "\\",
                                   r"INSTALLDIR=C:\Tools\Orvanel"], r"C:\Tools\Orvanel"),
    Case("a given folder that climbs out through a forward slash",
         [("24.0", "REG_SZ", STUDIO)], [STUDIO], STUDIO,
         [r"MEDIACORE=C:\Deploy/..\Windows", r"INSTALLDIR=C:\Tools/..\Windows\Orvanel"],
         refusals=[r"ignored the given MEDIACORE C:\Deploy/..\Windows: holds a forward slash",
                   r"ignored the given INSTALLDIR C:\Tools/..\Windows\Orvanel: holds a forward"]),
    Case("given folders below a link",
         [("24.0", "REG_SZ", STUDIO)], [STUDIO], STUDIO,
         [r"MEDIACORE=C:\Linked\MediaCore", r"INSTALLDIR=C:\Linked\Orvanel"],
         links=[r"C:\Linked"],
         refusals=[r"ignored the given MEDIACORE C:\Linked\MediaCore: C:\Linked\ is a junction",
                   r"ignored the given INSTALLDIR C:\Linked\Orvanel: C:\Linked\ is a junction"]),
    Case("the newest version's folder is a link",
         [("25.0", "REG_SZ", r"C:\Linked MediaCore"), ("24.0", "REG_SZ", STUDIO)], [STUDIO],
         STUDIO, links=[r"C:\Linked MediaCore"],
         refusals=[r"ignored C:\Linked MediaCore\: C:\Linked MediaCore\ is a junction"]),
    Case("the newest version's folder is open to anyone",
         [("25.0", "REG_SZ", OLD_SHARE), ("24.0", "REG_SZ", STUDIO)], [OLD_SHARE, STUDIO],
         STUDIO, open_to_all=[OLD_SHARE],
         refusals=[f"ignored {OLD_SHARE}\\: S-1-1-0 may change {OLD_SHARE}\\"]),
]


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    base = tmp_path_factory.mktemp("folders")
    with Prefix(base / "prefix", "installer-folders") as made:
        yield made
    shutil.rmtree(base / "prefix", ignore_errors=True)


@pytest.fixture(scope="module")
def package_files(tmp_path_factory) -> Path:
    return extracted(PACKAGE, tmp_path_factory.mktemp("contents"))


def record_hosts(prefix: Prefix, case: Case) -> None:
    prefix.reg("delete", r"HKLM\Software\Adobe", "/f")
    for version, kind, folder in case.hosts:
        key = f"{HOSTS_KEY}\\{version}"
        for name, data in (("CommonPluginInstallPath", folder),
                           ("PluginInstallPath", rf"C:\Program Files\Adobe\Adobe After Effects "
                                                 rf"{version}\Support Files\Plug-ins")):
            done = prefix.reg("add", key, "/v", name, "/t", kind, "/d", data, "/f")
            assert done.returncode == 0, done.stdout + done.stderr


@pytest.mark.parametrize("case", CASES, ids=[case.what for case in CASES])
def test_the_module_goes_into_the_hosts_common_folder(prefix, package_files, case):
    record_hosts(prefix, case)
    made = []
    for folder in case.existing:
        # A host's folder is not empty: its own plug-ins lie there.
        path = prefix.host_path(folder)
        made += [parent for parent in [path, *path.parents] if not parent.exists()]
        path.mkdir(parents=True)
        (path / "HostsOwn.aex").write_bytes(b"not ours")
    for folder in case.open_to_all:
        prefix.host_path(folder).chmod(0o777)
    if case.links:
        elsewhere = prefix.host_path(ELSEWHERE)
        elsewhere.mkdir()
        made.append(elsewhere)
    for link in case.links:
        # Wine takes a link to an absolute Unix path for a reparse point.
        os.symlink(prefix.host_path(ELSEWHERE), prefix.host_path(link))
        made.append(prefix.host_path(link))
    before = prefix.listing()
    name = case.what.replace(" ", "-").replace(",", "").replace(":", "").replace("'", "")
    write_listing(prefix.scratch, f"{name}-before", before)

    assert prefix.msiexec("/i", str(PACKAGE), "/qn", *case.properties, log=f"{name}-install") == 0
    installed = prefix.listing(registry=False)
    module = prefix.host_path(case.expected) / "Orvanel" / "Orvanel.aex"
    assert module.read_bytes() == (
        package_files / "Adobe/Common/Plug-ins/7.0/MediaCore/Orvanel/Orvanel.aex").read_bytes()
    modules = [path for path, state in installed.files.items()
               if path.endswith("Orvanel.aex") and path not in before.files]
    assert modules == [str(module.relative_to(prefix.path / "drive_c"))], \
        "one module, in the chosen folder only"
    for file in PROGRAM_FILES:
        assert prefix.host_path(f"{case.program_folder}\\{file}").is_file()
    query = prefix.reg("query", PRODUCT_KEY, "/v", "PluginFolder")
    assert f"REG_SZ    {case.expected}\\Orvanel\\\r" in query.stdout, query.stdout
    log = (prefix.scratch / f"{name}-install.log").read_text(errors="replace")
    for refusal in case.refusals:
        assert refusal in log, refusal

    assert prefix.msiexec("/x", str(PACKAGE), "/qn", log=f"{name}-remove") == 0
    after = prefix.listing()
    write_listing(prefix.scratch, f"{name}-after", after)
    changes = compare(before, after)
    # Windows Installer's own folder and empty bookkeeping keys stay, as
    # after any package; nothing of the install does, the hosts' folders and
    # files are untouched.
    assert changes.files_removed == changes.files_changed == set(), changes.text()
    assert changes.files_added <= {"windows/Installer"}, changes.text()
    assert not changes.keys_removed and not changes.values_removed, changes.text()
    assert not changes.values_added and not changes.values_changed, changes.text()
    assert all(any(key.startswith(root) for root in INSTALLER_KEYS)
               for key in changes.keys_added), changes.text()
    for folder in case.existing:
        assert (prefix.host_path(folder) / "HostsOwn.aex").read_bytes() == b"not ours"
        (prefix.host_path(folder) / "HostsOwn.aex").unlink()
    for path in sorted(made, key=lambda path: len(path.parts), reverse=True):
        if path.is_symlink():
            path.unlink()
        else:
            path.rmdir()
