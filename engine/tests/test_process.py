"""The server as a process: taken port, pid file, stopping by signal."""

import os
import signal
import socket
import subprocess

from conftest import PYTHON, SERVER_FOLDER, Api, envelope, free_port, wait_for


def launch(tmp_path, *args: str) -> subprocess.Popen:
    env = dict(os.environ, TMPDIR=str(tmp_path))
    env.pop("VANTIR_PORT", None)
    return subprocess.Popen(
        [PYTHON, "-u", str(SERVER_FOLDER / "launcher.py"), *args],
        env=env,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
    )


def test_a_taken_port_ends_the_server_at_once_with_a_message(tmp_path):
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        port = holder.getsockname()[1]
        pid_file = tmp_path / "DRVO" / "Logs" / f"vantir-server-{port}.pid"
        pid_file.parent.mkdir(parents=True)
        pid_file.write_text("424242\n")  # the running server's file

        process = launch(tmp_path, "--port", str(port))
        output, _ = process.communicate(timeout=60)

    assert process.returncode == 2
    assert (
        f"port {port} on 127.0.0.1 is already in use (is another VANTIR server running?); exiting"
        in output
    )
    assert "loaded plugin" not in output, "it should give up before loading the plug-ins"
    assert pid_file.read_text() == "424242\n"


def test_the_pid_file_names_the_server_and_stops_it(tmp_path):
    port = free_port()
    process = launch(tmp_path, "--port", str(port))
    try:
        pid_file = tmp_path / "DRVO" / "Logs" / f"vantir-server-{port}.pid"
        wait_for(pid_file.exists, timeout=30)
        assert int(pid_file.read_text()) == process.pid
        api = wait_for(lambda: _connect(port), timeout=30)
        assert api.call(envelope("function_exists", function_name="render")) == {"result": True}

        os.kill(int(pid_file.read_text()), signal.SIGTERM)
        output, _ = process.communicate(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert process.returncode == 0
    assert "server stopped (stopped)" in output
    assert not pid_file.exists()


def _connect(port: int):
    api = Api(port)
    try:
        api.call(envelope("function_exists", function_name="render"))
    except OSError:
        api.close()
        return None
    return api
