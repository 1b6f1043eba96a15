"""scripts/install-engine, and the engine started the way the plug-in starts it."""

import json
import os
import signal
import socket
import subprocess
from pathlib import Path

import pytest

from conftest import REPO_ROOT, Api, envelope, free_port, render_args, wait_for

INSTALL = REPO_ROOT / "scripts" / "install-engine"


def install(home: Path, *args: str, **env_overrides: str) -> subprocess.CompletedProcess:
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env.update(HOME=str(home), **env_overrides)
    return subprocess.run([str(INSTALL), *args], env=env, capture_output=True, text=True, timeout=120)


def launcher_statement(root: Path) -> str:
    # As the plug-in composes it: root + "/" + "/VANTIR" + "/Server", inside a
    # single-quoted Python literal with backslashes and quotes escaped.
    folder = f"{root}//VANTIR/Server".replace("\\", "\\\\").replace("'", "\\'")
    return f"import sys;sys.path.append('{folder}');from launcher import launcher;launcher()"


def start_like_the_plugin(root: Path, tmp: Path, **env_overrides: str) -> tuple[subprocess.Popen, Path]:
    log_folder = tmp / "DRVO" / "Logs"
    log_folder.mkdir(parents=True, exist_ok=True)
    log_path = log_folder / "launcher.log"
    env = dict(os.environ, TMPDIR=str(tmp), PYTHONUNBUFFERED="1", **env_overrides)
    with open(log_path, "wb") as log_file:
        process = subprocess.Popen(
            [str(root / "RenderEngine" / "VANTIR Server.exe"), "-I", "-u", "-c", launcher_statement(root)],
            cwd=f"{root}//VANTIR/Server",
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=log_file,
            stderr=subprocess.STDOUT,
        )
    return process, log_path


@pytest.mark.parametrize(
    "root_arg, env, expected_root, setting_file",
    [
        ("Program Files/DRVO", {}, "Program Files/DRVO", ".config/DRVO/InstallPath"),
        (None, {}, ".local/share/DRVO", ".config/DRVO/InstallPath"),
        (None, {"XDG_DATA_HOME": "{tmp}/data", "XDG_CONFIG_HOME": "{tmp}/conf"}, "data/DRVO",
         "conf/DRVO/InstallPath"),
        (None, {"XDG_DATA_HOME": "", "XDG_CONFIG_HOME": ""}, ".local/share/DRVO", ".config/DRVO/InstallPath"),
    ],
)
def test_install_lays_out_the_tree_and_records_the_root(tmp_path, root_arg, env, expected_root, setting_file):
    home = tmp_path / "home"
    home.mkdir()
    base = tmp_path if root_arg or env.get("XDG_DATA_HOME") else home
    env = {k: v.format(tmp=tmp_path) for k, v in env.items()}
    args = [str(tmp_path / root_arg)] if root_arg else []
    result = install(home, *args, **env)
    assert result.returncode == 0, result.stderr

    root = base / expected_root
    config_base = tmp_path if env.get("XDG_CONFIG_HOME") else home
    assert (config_base / setting_file).read_text() == f"{root}\n"
    server = root / "VANTIR" / "Server"
    for module in ("launcher.py", "vantir/http_server.py", "vantir/wire.py", "vantir_plugins/orvanel/render.py"):
        assert (server / module).is_file(), module
    assert not list(server.rglob("__pycache__"))
    interpreter = root / "RenderEngine" / "VANTIR Server.exe"
    assert interpreter.is_symlink() and os.readlink(interpreter) == "/usr/bin/python3"
    assert json.loads((root / "VANTIR" / "settings.json").read_text()) == {
        "idle_timeout_seconds": 1800, "workers": 2,
    }


def test_reinstall_replaces_the_server_and_keeps_the_settings(tmp_path):
    root = tmp_path / "root"
    assert install(tmp_path, str(root)).returncode == 0
    stale = root / "VANTIR" / "Server" / "vantir" / "removed_module.py"
    stale.write_text("raise SystemExit('stale')\n")
    settings = root / "VANTIR" / "settings.json"
    settings.write_text('{"idle_timeout_seconds": 60}\n')
    assert install(tmp_path, str(root)).returncode == 0
    assert not stale.exists()
    assert settings.read_text() == '{"idle_timeout_seconds": 60}\n'


def test_install_refuses_a_root_with_a_line_break(tmp_path):
    result = install(tmp_path, str(tmp_path / "a\nb"))
    assert result.returncode == 1
    assert result.stderr == "install-engine: ROOT must not contain a line break\n"
    assert not (tmp_path / ".config" / "DRVO" / "InstallPath").exists()


def port_is_free(port: int) -> bool:
    with socket.socket() as probe:
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
        return True


def stop(process: subprocess.Popen, pid_file: Path) -> None:
    if pid_file.exists():
        os.kill(int(pid_file.read_text()), signal.SIGTERM)
    try:
        process.wait(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


@pytest.mark.default_port
def test_the_launcher_statement_starts_an_engine_on_port_7007(tmp_path, astronaut, target_photo):
    root = tmp_path / "Program Files" / "DRVO"
    assert install(tmp_path, str(root)).returncode == 0
    wait_for(lambda: port_is_free(7007), timeout=60)

    process, log_path = start_like_the_plugin(root, tmp_path)
    pid_file = tmp_path / "DRVO" / "Logs" / "vantir-server.pid"
    try:
        wait_for(pid_file.exists, timeout=30)
        assert int(pid_file.read_text()) == process.pid
        api = Api(7007)
        assert wait_for(lambda: _exists(api), timeout=30) == {"result": True}
        call = envelope("call_plugin", method_version=1, function_name="render",
                        args=render_args(astronaut, target_photo))
        assert api.call(call) == {"status": "queued"}
        answer = api.wait_result(call["request_id"])
        assert answer["result"]["error"] == ""
        assert answer["result"]["result"]["image"].width == 512
    finally:
        stop(process, pid_file)
    assert process.returncode == 0
    log = log_path.read_text()
    assert "listening on http://127.0.0.1:7007/api" in log
    assert "Orvanel.render" in log and "1 face(s) found, 1 replaced" in log
    assert not pid_file.exists()


def _exists(api: Api):
    try:
        return api.call(envelope("function_exists", method_version=1, function_name="render"))
    except OSError:
        api.close()
        return None


def test_the_idle_time_comes_from_the_install_root(tmp_path):
    root = tmp_path / "root"
    assert install(tmp_path, str(root)).returncode == 0
    (root / "VANTIR" / "settings.json").write_text('{"idle_timeout_seconds": 1}')
    port = free_port()

    process, log_path = start_like_the_plugin(root, tmp_path, VANTIR_PORT=str(port))
    pid_file = tmp_path / "DRVO" / "Logs" / f"vantir-server-{port}.pid"
    try:
        process.wait(timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert process.returncode == 0
    log = log_path.read_text()
    assert f"listening on http://127.0.0.1:{port}/api" in log
    assert "idle timeout 1 s" in log and "no request for 1 s; exiting" in log
    assert not pid_file.exists()
