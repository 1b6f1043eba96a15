"""The package's life in a prefix where no After Effects is recorded and the
engine is installed in its default place: a silent install of the earlier
release, the upgrade to this one, a render through the installed files, a
repair, an upgrade while a host holds the module, and the silent removal.
Each step compares a listing of the prefix's files and registry before and
after it (written beside the test's logs) with what the step must change.

The steps run in order on one prefix; each starts from the state the one
before it left."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import time
from pathlib import Path

import cv2
import numpy as np
import pytest

from conftest import read_rgb, windows_path
from installer_support import (INSTALLER_KEYS, PACKAGE, PRODUCT_KEY, PROGRAM_FILES,
                               PROGRAM_FOLDER, PUBLISHER, STANDARD_MEDIA_CORE, UNINSTALL, WINE_RUN,
                               Changes, Listing, Prefix, compare, extracted, installer_record_of,
                               package_as, product_code, product_version, write_listing)

HOLD_MODULE = Path(os.environ["ORVANEL_HOLD_MODULE_EXE"])
PLUGIN = STANDARD_MEDIA_CORE + r"\Orvanel\Orvanel.aex"
INSTALLED = [PLUGIN] + [f"{PROGRAM_FOLDER}\\{name}" for name in PROGRAM_FILES]
EARLIER, LATER = "0.2.1", "0.2.3"
# The engine's install in its default place, as its own installer leaves it,
# and a log the effect wrote earlier: the removal must leave both alone.
ENGINE_ROOT = r"C:\Program Files\DRVO"
ENGINE_FILES = {ENGINE_ROOT + r"\VANTIR\Server\launcher.py": b"def launcher():\n    pass\n",
                ENGINE_ROOT + r"\RenderEngine\VANTIR Server.exe": b"MZ engine stand-in"}
PENDING = r"HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Session Manager"


class State:
    prefix: Prefix
    packages: dict[str, Path]
    contents: dict[str, Path]
    user_log: str
    start: Listing
    last: Listing  # the prefix after the latest step


@pytest.fixture(scope="module")
def state(tmp_path_factory):
    base = tmp_path_factory.mktemp("lifecycle")
    state = State()
    state.packages = {EARLIER: package_as(EARLIER, base / "earlier"),
                      product_version(): PACKAGE,
                      LATER: package_as(LATER, base / "later")}
    state.contents = {version: extracted(package, base / f"contents-{version}")
                      for version, package in state.packages.items()}
    with Prefix(base / "prefix", "installer-lifecycle") as prefix:
        state.prefix = prefix
        yield state
    shutil.rmtree(base / "prefix", ignore_errors=True)


def package_file(state: State, version: str, installed: str) -> Path:
    """The package's copy of an installed file."""
    relative = installed.split("\\", 2)[2].replace("\\", "/")  # below Program Files
    return state.contents[version] / relative


def assert_installed(state: State, version: str) -> None:
    for path in INSTALLED:
        assert state.prefix.host_path(path).read_bytes() == \
            package_file(state, version, path).read_bytes(), f"{path} is not {version}'s"


def step(state: State, name: str, action) -> Changes:
    """Runs `action` between two listings of the prefix, kept in files."""
    before = state.prefix.listing()
    write_listing(state.prefix.scratch, f"{name}-before", before)
    action()
    after = state.prefix.listing()
    write_listing(state.prefix.scratch, f"{name}-after", after)
    changes = compare(before, after)
    (state.prefix.scratch / f"{name}-changes.txt").write_text(changes.text() + "\n")
    state.last = after
    return changes


def entries(state: State) -> dict[str, dict[str, str]]:
    """The installed-programs entries of Orvanel after the latest step."""
    found = state.last.keys
    return {key: values for key, values in found.items()
            if key.startswith(UNINSTALL + "\\") and values.get("DisplayName") == "Orvanel"}


def relative(path: str) -> str:
    return path[3:].replace("\\", "/")


def assert_registered(state: State, version: str) -> None:
    """One entry in the installed-programs list, this version's."""
    found = entries(state)
    code = product_code(state.packages[version])
    assert list(found) == [f"{UNINSTALL}\\{code}"], found
    values = found[f"{UNINSTALL}\\{code}"]
    assert values["DisplayVersion"] == version
    assert values["Publisher"] == PUBLISHER
    assert code in values["UninstallString"]


def test_the_prefix_holds_the_engine_and_a_user_log(state):
    prefix = state.prefix
    for path, data in ENGINE_FILES.items():
        prefix.host_path(path).parent.mkdir(parents=True, exist_ok=True)
        prefix.host_path(path).write_bytes(data)
    assert prefix.reg("add", r"HKCU\Software\DRVO", "/v", "InstallPath", "/t", "REG_SZ", "/d",
                      ENGINE_ROOT, "/f").returncode == 0
    users = [p for p in (prefix.path / "drive_c" / "users").iterdir()
             if p.is_dir() and p.name != "Public"]
    assert len(users) == 1, users
    log = users[0] / "AppData" / "Local" / "DRVO" / "Logs" / "Orvanel_Adobe.log"
    log.parent.mkdir(parents=True)
    log.write_text("2024-01-01T00:00:00 info: a line of an earlier session\n")
    state.user_log = str(log.relative_to(prefix.path / "drive_c"))
    state.start = state.last = prefix.listing()
    write_listing(prefix.scratch, "start", state.start)
    assert not entries(state)


def assert_only_ours_added(state: State, changes: Changes, version: str) -> None:
    package = state.packages[version]
    ours = {f"{UNINSTALL}\\{product_code(package)}", PRODUCT_KEY}
    # Keys that may appear empty on the way to those: Windows Installer's,
    # and SOFTWARE\DRVO (the engine's setting is the user's, not the machine's).
    containers = INSTALLER_KEYS + (PRODUCT_KEY.rsplit("\\", 1)[0],)
    for key in changes.keys_added:
        assert key in ours or installer_record_of(key, package) or \
            (key.startswith(containers) and not state.last.keys[key]), \
            f"unexpected key {key}\n{changes.text()}"
    for key, name in changes.values_added:
        assert key in changes.keys_added or key in ours or installer_record_of(key, package), \
            f"a value {name} in {key}"


def test_a_silent_install_of_the_earlier_release(state):
    code = {}

    def install():
        code["exit"] = state.prefix.msiexec("/i", windows_path(state.packages[EARLIER]), "/qn",
                                            log="install")

    changes = step(state, "install", install)
    assert code["exit"] == 0
    assert_installed(state, EARLIER)
    folders = {"Program Files/Adobe", "Program Files/Adobe/Common",
               "Program Files/Adobe/Common/Plug-ins", "Program Files/Adobe/Common/Plug-ins/7.0",
               "Program Files/Adobe/Common/Plug-ins/7.0/MediaCore",
               "Program Files/Adobe/Common/Plug-ins/7.0/MediaCore/Orvanel",
               "Program Files/DRVO/Orvanel", "Program Files/DRVO/Orvanel/Licences"}
    cached = {path for path in changes.files_added if re.fullmatch(r"windows/Installer/\w+\.msi",
                                                                   path)}
    assert len(cached) == 1, changes.text()
    assert changes.files_added - cached - {"windows/Installer"} == \
        folders | {relative(path) for path in INSTALLED}, changes.text()
    assert not changes.files_removed and not changes.files_changed, changes.text()
    assert not changes.keys_removed and not changes.values_removed, changes.text()
    assert not changes.values_changed, changes.text()
    assert_only_ours_added(state, changes, EARLIER)
    assert_registered(state, EARLIER)
    values = state.last.keys[PRODUCT_KEY]
    assert values["PluginFolder"] == STANDARD_MEDIA_CORE + "\\Orvanel\\"
    # DRVO in Program Files was the engine's: not the installer's to remove.
    assert "DRVO" not in values["CreatedFolders"]


def test_the_upgrade_replaces_the_same_files_in_place(state):
    version = product_version()
    code = {}
    installed_before = {relative(path) for path in INSTALLED}

    def upgrade():
        code["exit"] = state.prefix.msiexec("/i", windows_path(PACKAGE), "/qn", log="upgrade")

    changes = step(state, "upgrade", upgrade)
    assert code["exit"] == 0
    assert_installed(state, version)
    cached_old = {p for p in changes.files_removed if p.startswith("windows/Installer/")}
    cached_new = {p for p in changes.files_added if p.startswith("windows/Installer/")}
    assert len(cached_old) == len(cached_new) == 1, changes.text()
    assert changes.files_removed == cached_old and changes.files_added == cached_new, \
        changes.text()
    # The files whose bytes differ between the releases are rewritten; the
    # licences, equal in both, may be rewritten or kept.
    differing = {relative(path) for path in INSTALLED
                 if package_file(state, EARLIER, path).read_bytes() !=
                 package_file(state, version, path).read_bytes()}
    assert {"Program Files/Adobe/Common/Plug-ins/7.0/MediaCore/Orvanel/Orvanel.aex",
            "Program Files/DRVO/Orvanel/orvanel-render.exe",
            "Program Files/DRVO/Orvanel/README.txt"} <= differing
    assert differing <= changes.files_changed <= installed_before, changes.text()
    earlier = state.packages[EARLIER]
    for key in changes.keys_removed:
        assert key == f"{UNINSTALL}\\{product_code(earlier)}" or \
            installer_record_of(key, earlier), key
    assert_only_ours_added(state, changes, version)
    assert_registered(state, version)


def test_an_earlier_release_refuses_to_replace_a_later_one(state):
    code = {}

    def downgrade():
        code["exit"] = state.prefix.msiexec("/i", windows_path(state.packages[EARLIER]), "/qn",
                                            log="downgrade")

    changes = step(state, "downgrade", downgrade)
    assert code["exit"] == 1603
    # Refused for the installed later release (Wine logs no launch
    # condition's message under /qn).
    log = (state.prefix.scratch / "downgrade.log").read_text(errors="replace")
    assert f"WIX_DOWNGRADE_DETECTED = {product_code(PACKAGE)}" in log
    assert changes.text() == "(nothing)"
    assert_installed(state, product_version())
    assert_registered(state, product_version())


def test_the_installed_program_renders_through_the_installed_module(state, engine, material,
                                                                    tmp_path):
    program = f"{PROGRAM_FOLDER}\\orvanel-render.exe"
    source = material["files"][0]
    masks, out = tmp_path / "mask.png", tmp_path / "out.png"
    for show, output in (("mask", masks), ("result", out)):
        run = state.prefix.run(program, "--quiet", "--fail-on-panel", "--plugin", PLUGIN,
                               "--show", show, "--target", material["target"], source, output)
        assert run.returncode == 0, run.stdout + run.stderr
    mask = cv2.imread(str(masks), cv2.IMREAD_GRAYSCALE) > 128
    assert mask.sum() > 2000, "the frame holds a face"
    before, after = read_rgb(source), read_rgb(out)
    assert after.shape == before.shape
    difference = np.abs(after - before).max(axis=2)
    near_face = cv2.dilate(mask.astype(np.uint8), np.ones((31, 31), np.uint8)) > 0
    assert difference[mask].mean() > 15, "the face changed"
    assert difference[~near_face].max() <= 4.0, "nothing but the face changed"
    assert engine.poll() is None


def test_a_repair_restores_missing_and_changed_files(state):
    version = product_version()
    damaged = [PLUGIN, f"{PROGRAM_FOLDER}\\orvanel-render.exe"]
    for path in damaged:
        state.prefix.host_path(path).unlink()
    readme = state.prefix.host_path(f"{PROGRAM_FOLDER}\\README.txt")
    readme.write_text("overwritten")
    code = {}

    def repair():
        code["exit"] = state.prefix.msiexec(
            "/i", product_code(PACKAGE), "REINSTALL=ALL", "REINSTALLMODE=pomus", "/qn",
            log="repair")

    changes = step(state, "repair", repair)
    assert code["exit"] == 0
    assert_installed(state, version)
    assert changes.files_added == {relative(path) for path in damaged}, changes.text()
    assert changes.files_changed == {relative(f"{PROGRAM_FOLDER}\\README.txt")}, changes.text()
    assert not changes.files_removed and not changes.keys_added and not changes.keys_removed
    assert_registered(state, version)


def test_an_upgrade_while_a_host_holds_the_module_replaces_it_at_the_restart(state):
    prefix = state.prefix
    version = product_version()
    held = prefix.host_path(PLUGIN)
    command = [str(WINE_RUN), "--prefix", str(prefix.path), str(HOLD_MODULE), PLUGIN]
    with (prefix.scratch / "host.out").open("wb") as out:
        host = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=out,
                                stderr=subprocess.STDOUT, env=prefix.env)
    try:
        deadline = time.monotonic() + 60
        while b"held" not in (prefix.scratch / "host.out").read_bytes():
            assert host.poll() is None, (prefix.scratch / "host.out").read_text()
            assert time.monotonic() < deadline, "the host did not load the module"
            time.sleep(0.1)
        exit_code = prefix.msiexec("/i", windows_path(state.packages[LATER]), "/qn",
                                   log="upgrade-held")
        # Installed, the module's replacement waiting for the restart: the
        # installer says so and restarts nothing.
        assert exit_code == 3010
        assert held.read_bytes() == package_file(state, version, PLUGIN).read_bytes()
        for path in INSTALLED[1:]:
            assert prefix.host_path(path).read_bytes() == \
                package_file(state, LATER, path).read_bytes()
        state.last = prefix.listing()
        # Pairs of lines: the file to replace, emptied first, then the copy
        # that takes its place.
        pending = state.last.keys[PENDING]["PendingFileRenameOperations"].splitlines()
        plugin = "\\??\\" + PLUGIN
        assert pending[0] == plugin and pending[1] == "", pending
        assert pending[3] == "!" + plugin or pending[3] == plugin, pending
        assert pending[2].startswith("\\??\\" + STANDARD_MEDIA_CORE + "\\Orvanel\\"), pending
        assert_registered(state, LATER)
    finally:
        host.stdin.close()
        host.wait(timeout=60)
    assert host.returncode == 0
    restart = prefix.run("wineboot", "--restart")
    assert restart.returncode == 0, restart.stderr
    assert_installed(state, LATER)
    state.last = prefix.listing()
    assert "PendingFileRenameOperations" not in state.last.keys[PENDING]
    leftovers = [p.name for p in held.parent.iterdir() if p.name != "Orvanel.aex"]
    assert leftovers == [], "the replacement left its temporary copy"


def test_a_silent_removal_takes_all_it_made_and_nothing_else(state):
    code = {}
    package = state.packages[LATER]

    def remove():
        code["exit"] = state.prefix.msiexec("/x", product_code(package), "/qn", log="remove")

    changes = step(state, "remove", remove)
    assert code["exit"] == 0
    assert not entries(state)
    end = state.last
    # Gone: every installed file, the folders the install made, the cached
    # package, the product's keys and Windows Installer's records of it.
    for path in INSTALLED:
        assert relative(path) in changes.files_removed
    assert not changes.files_added and not changes.files_changed, changes.text()
    assert not changes.keys_added and not changes.values_added, changes.text()
    # Everything since the start, but for what the render wrote into the
    # user's folders and the restart into Wine's own, is Windows Installer's
    # empty bookkeeping.
    since = compare(state.start, end)
    (state.prefix.scratch / "since-start-changes.txt").write_text(since.text() + "\n")
    assert since.files_removed == set(), since.text()
    assert {path for path in since.files_added | since.files_changed
            if not path.startswith("users/")} == {"windows/Installer"}, since.text()
    assert state.user_log in since.files_changed, "the render wrote to the user's log"
    assert not since.keys_removed, since.text()
    assert not since.values_added and not since.values_removed and not since.values_changed, \
        since.text()
    for key in since.keys_added:
        assert any(key.startswith(root) for root in INSTALLER_KEYS) and not end.keys[key], key
    for key in end.keys:
        assert "Orvanel" not in key and not installer_record_of(key, package), key
    assert not [path for path in end.files if "Orvanel" in path and path != state.user_log
                and "Orvanel_Adobe" not in path], "a file of the install is left"
    # The engine's install and the user's log and setting are where they were.
    for path, data in ENGINE_FILES.items():
        assert state.prefix.host_path(path).read_bytes() == data
    assert end.keys[r"HKEY_CURRENT_USER\Software\DRVO"]["InstallPath"] == ENGINE_ROOT
    log = (state.prefix.path / "drive_c" / state.user_log).read_text()
    assert log.startswith("2024-01-01T00:00:00 info: a line of an earlier session\n")
