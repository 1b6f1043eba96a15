"""HTTP/1.1 front end: POST /api with MessagePack bodies, kept-alive connections."""

from __future__ import annotations

import socket
import threading
import time
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from .buffers import BodyBuffers, ReceiveBudget
from .dispatcher import Dispatcher, Exchange
from .jobs import EngineBusy, JobManager
from .log import log
from .wire import MalformedBody, TooManyValues, decode_body, encode_body, encode_pieces

API_PATH = "/api"
MSGPACK_TYPE = "application/x-msgpack"
# A 4K frame in float is about 100 MB; anything far beyond is not a frame.
MAX_BODY_BYTES = 1 << 30
# What the bodies being received and answered may hold at once: one body of
# the largest size, or ten 4K float frames. Bodies that wait as queued jobs
# are counted by the job table instead.
RECEIVING_BYTES = MAX_BODY_BYTES
# Bodies are read, and charged to that limit, this much at a time.
RECEIVE_PIECE_BYTES = 1 << 20
# What a decoded value is charged as: about what the largest kinds (a map
# entry with a short text key, an empty map) take as Python objects.
DECODED_VALUE_BYTES = 128
# Bodies that are not kept are read through a buffer of this size.
SKIP_PIECE_BYTES = 64 * 1024
# How long a refused client is told to wait before it asks again.
RETRY_AFTER_SECONDS = 1
# At most this many buffers go to one sendmsg call (well under any IOV_MAX).
SEND_PIECES_PER_CALL = 64
# An idle kept-alive connection is closed after this many seconds.
CONNECTION_TIMEOUT_SECONDS = 600
HOUSEKEEPING_INTERVAL_SECONDS = 0.25
# How often the accept loop looks for a shutdown request.
SHUTDOWN_POLL_SECONDS = 0.1


class Activity:
    """When the last request was seen, for the idle shutdown."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._last = time.monotonic()

    def touch(self) -> None:
        with self._lock:
            self._last = time.monotonic()

    def idle_seconds(self) -> float:
        with self._lock:
            return time.monotonic() - self._last


class ApiHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VANTIR-reference/1.0"
    timeout = CONNECTION_TIMEOUT_SECONDS
    # The status line and headers go out in one write and the body in
    # another; with Nagle's algorithm a short body then waits for the
    # client's delayed acknowledgement of the headers.
    disable_nagle_algorithm = True
    server: "EngineHTTPServer"
    _started = 0.0

    def parse_request(self) -> bool:
        # The request line has just arrived: the exchange starts here.
        self._started = time.perf_counter()
        return super().parse_request()

    def do_POST(self) -> None:
        self.server.activity.touch()
        try:
            self._post()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        except Exception:  # one broken request must not end the connection thread silently
            log.exception("unexpected failure while answering %s", self.path)
            self._reply_text(HTTPStatus.INTERNAL_SERVER_ERROR, "internal error; see the engine log")
            self.close_connection = True
        finally:
            self.server.activity.touch()

    def _post(self) -> None:
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            self._refuse(HTTPStatus.LENGTH_REQUIRED, "the body must be sent with a Content-Length")
            return
        length_text = self.headers.get("Content-Length")
        if length_text is None:
            self._refuse(HTTPStatus.LENGTH_REQUIRED, "the body must be sent with a Content-Length")
            return
        try:
            length = int(length_text)
        except ValueError:
            length = -1
        if length < 0:
            self._refuse(HTTPStatus.BAD_REQUEST, f"bad Content-Length {length_text!r}")
            return
        if length > MAX_BODY_BYTES:
            self._refuse(
                HTTPStatus.REQUEST_ENTITY_TOO_LARGE,
                f"body of {length} bytes is larger than {MAX_BODY_BYTES}",
            )
            return
        charged = Charge(self.server.receiving)
        try:
            self._answer(length, charged)
        finally:
            charged.release()

    def _answer(self, length: int, charged: "Charge") -> None:
        body = self._read_body(length, charged)
        if body is None:
            self.close_connection = True
            return
        exchange = Exchange(receive=time.perf_counter() - self._started)
        if self.path.split("?", 1)[0] != API_PATH:
            self._reply_text(HTTPStatus.NOT_FOUND, f"no such endpoint {self.path!r}; POST to {API_PATH}")
            return
        decoding = time.perf_counter()
        try:
            request = decode_body(body, on_values=charged.values)
        except ReceiveRefused as refusal:
            log.warning("refused a body of %d bytes while decoding it: %s", length, refusal)
            self._reply_busy(str(refusal))
            return
        except MalformedBody as error:
            log.warning("malformed request body (%d bytes): %s", length, error)
            if isinstance(error, TooManyValues):
                self._reply_text(HTTPStatus.REQUEST_ENTITY_TOO_LARGE, str(error))
            else:
                self._reply_text(HTTPStatus.BAD_REQUEST, f"malformed MessagePack body: {error}")
            return
        finally:
            del body
        exchange.decode = time.perf_counter() - decoding
        exchange.held_bytes = charged.bytes
        try:
            answer = self.server.dispatcher.handle(request, exchange)
        except EngineBusy as refusal:
            log.warning("refused a request: %s", refusal)
            self._reply_busy(str(refusal))
            return
        finally:
            del request
        encoding = time.perf_counter()
        try:
            pieces = encode_pieces(answer)
        except (TypeError, ValueError, OverflowError) as error:
            log.error("cannot encode the answer: %s", error)
            pieces = [encode_body({"error": f"The engine could not encode its answer: {error}"})]
        del answer
        sending = time.perf_counter()
        try:
            self._reply_pieces(HTTPStatus.OK, pieces, MSGPACK_TYPE)
        finally:
            del pieces  # the receive buffer a result was drawn in is free from here
        exchange.sent(encode=sending - encoding, send=time.perf_counter() - sending)

    def _read_body(self, length: int, charged: "Charge") -> memoryview | None:
        """The body, read straight into a receive buffer; None if the peer
        left or the body was refused (the bodies being received would hold
        more than the server allows)."""
        view = memoryview(self.server.buffers.take(length))[:length]
        filled = 0
        try:
            while filled < length:
                piece = min(RECEIVE_PIECE_BYTES, length - filled)
                try:
                    charged.add(piece)
                except ReceiveRefused as refusal:
                    view.release()
                    charged.release()  # what is left of the body goes by unkept
                    self._refuse_unread(filled, length, str(refusal))
                    return None
                count = self.rfile.readinto(view[filled:filled + piece])
                if not count:
                    log.warning("a client left after %d of the %d bytes it announced", filled, length)
                    view.release()
                    return None
                filled += count
        except BaseException:
            view.release()
            raise
        return view

    def _refuse_unread(self, received: int, length: int, reason: str) -> None:
        """Answers 503 in the middle of a body, then lets the rest of it go by
        without keeping it, so the client reads the answer, not a reset."""
        log.warning("refused a body of %d bytes after %d: %s", length, received, reason)
        self._reply_busy(reason, extra_headers={"Connection": "close"})
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_WR)
            self._skip(length - received)
        except OSError:
            pass

    def _skip(self, count: int) -> None:
        """Reads count bytes of the stream and keeps none of them."""
        scratch = memoryview(bytearray(SKIP_PIECE_BYTES))
        while count > 0:
            read = self.rfile.readinto(scratch[:min(count, SKIP_PIECE_BYTES)])
            if not read:
                return
            count -= read

    def _reply_busy(self, reason: str, extra_headers: dict | None = None) -> None:
        headers = {"Retry-After": str(RETRY_AFTER_SECONDS), **(extra_headers or {})}
        self._reply_text(HTTPStatus.SERVICE_UNAVAILABLE, reason, extra_headers=headers)

    def _not_allowed(self) -> None:
        self.server.activity.touch()
        self._discard_body()
        self._reply_text(
            HTTPStatus.METHOD_NOT_ALLOWED,
            f"{self.command} is not supported; POST MessagePack to {API_PATH}",
            extra_headers={"Allow": "POST"},
        )

    do_GET = do_HEAD = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = _not_allowed

    def _discard_body(self) -> None:
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            length = -1
        if 0 <= length <= MAX_BODY_BYTES:
            self._skip(length)
        else:
            self.close_connection = True

    def _refuse(self, status: HTTPStatus, text: str) -> None:
        """Answer and close: the rest of the stream cannot be framed."""
        self._reply_text(status, text, extra_headers={"Connection": "close"})
        self.close_connection = True

    def _reply_text(self, status: HTTPStatus, text: str, extra_headers: dict | None = None) -> None:
        self._reply(status, (text + "\n").encode("utf-8"), "text/plain; charset=utf-8", extra_headers)

    def _reply(
        self, status: HTTPStatus, payload: bytes, content_type: str, extra_headers: dict | None = None
    ) -> None:
        self._reply_pieces(status, [payload], content_type, extra_headers)

    def _reply_pieces(
        self, status: HTTPStatus, pieces: list, content_type: str, extra_headers: dict | None = None
    ) -> None:
        """Status line, headers and body in one scatter-gather send."""
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(sum(memoryview(p).nbytes for p in pieces)))
        for name, value in (extra_headers or {}).items():
            self.send_header(name, value)
        # What end_headers would write, taken here so that it leaves with the body.
        self._headers_buffer.append(b"\r\n")
        head = b"".join(self._headers_buffer)
        self._headers_buffer = []
        send_all(self.connection, [head] if self.command == "HEAD" else [head, *pieces])

    def log_message(self, format: str, *args) -> None:  # noqa: A002 - the base class's name
        log.debug("%s %s", self.address_string(), format % args)

    def log_error(self, format: str, *args) -> None:  # noqa: A002
        log.warning("%s %s", self.address_string(), format % args)


def send_all(connection: socket.socket, pieces: list) -> None:
    """Sends every byte of pieces, in order, with as few system calls as the socket allows."""
    views = [view for view in (memoryview(p).cast("B") for p in pieces) if view.nbytes]
    while views:
        sent = connection.sendmsg(views[:SEND_PIECES_PER_CALL])
        done = 0
        while done < len(views) and sent >= views[done].nbytes:
            sent -= views[done].nbytes
            done += 1
        del views[:done]
        if sent:
            views[0] = views[0][sent:]


class ReceiveRefused(Exception):
    """A request refused for what the requests being received hold; the text says why."""


class Charge:
    """What one request has charged to the receive budget: its body as it
    arrives, then its decoded values; given back when the request ends."""

    def __init__(self, budget: ReceiveBudget) -> None:
        self.budget = budget
        self.bytes = 0

    def add(self, count: int) -> None:
        """ReceiveRefused when the budget has no room for count bytes more."""
        if not self.budget.charge(count):
            raise ReceiveRefused(
                f"the engine holds {self.budget.used()} bytes of requests being received or "
                f"answered (at most {self.budget.limit}); try again shortly",
            )
        self.bytes += count

    def values(self, count: int) -> None:
        self.add(count * DECODED_VALUE_BYTES)

    def release(self) -> None:
        self.budget.release(self.bytes)
        self.bytes = 0


class EngineHTTPServer(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64

    def __init__(
        self, address: tuple[str, int], dispatcher: Dispatcher | None,
        receiving_bytes: int = RECEIVING_BYTES,
    ) -> None:
        self.dispatcher = dispatcher
        self.activity = Activity()
        self.buffers = BodyBuffers()
        self.receiving = ReceiveBudget(receiving_bytes)
        super().__init__(address, ApiHandler)


class EngineServer:
    """The listening socket, the job pool and the housekeeping loop."""

    def __init__(
        self, host: str, port: int, jobs: JobManager, receiving_bytes: int = RECEIVING_BYTES
    ) -> None:
        self.jobs = jobs
        # Bound before the plug-ins load, so a taken port fails at once.
        self.httpd = EngineHTTPServer((host, port), None, receiving_bytes)
        self.port = self.httpd.server_address[1]

    def attach(self, dispatcher: Dispatcher) -> None:
        """Sets what answers requests; must be called before serving."""
        self.httpd.dispatcher = dispatcher

    def run_until_stopped(self, stop: threading.Event, idle_timeout_seconds: float) -> str:
        """Serve until stop is set or the server has been idle too long.

        Returns why it stopped: "stopped" or "idle".
        """
        if self.httpd.dispatcher is None:
            raise RuntimeError("attach a dispatcher before serving")
        serving = threading.Thread(
            target=self.httpd.serve_forever, args=(SHUTDOWN_POLL_SECONDS,), name="vantir-http", daemon=True
        )
        serving.start()
        reason = "stopped"
        try:
            while not stop.wait(HOUSEKEEPING_INTERVAL_SECONDS):
                self.jobs.drop_expired()
                if self.jobs.active_count():
                    self.httpd.activity.touch()
                elif 0 < idle_timeout_seconds <= self.httpd.activity.idle_seconds():
                    log.info("no request for %.0f s; exiting", idle_timeout_seconds)
                    reason = "idle"
                    break
        finally:
            self.httpd.shutdown()
            self.httpd.server_close()
            self.jobs.shutdown()
            serving.join()
        return reason
