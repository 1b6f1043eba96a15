"""HTTP/1.1 front end: POST /api with MessagePack bodies, kept-alive connections."""

from __future__ import annotations

import errno
import io
import socket
import threading
import time
from dataclasses import dataclass
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from .buffers import BodyBuffers, ReceiveBudget
from .dispatcher import Dispatcher, Exchange
from .jobs import EngineBusy, JobManager
from .log import log
from .wire import MalformedBody, TextTooLong, TooManyValues, decode_body, encode_body, encode_pieces

API_PATH = "/api"
MSGPACK_TYPE = "application/x-msgpack"
# A 4K frame in float is about 100 MB; anything far beyond is not a frame.
MAX_BODY_BYTES = 1 << 30
# What the bodies being received and answered may hold at once: one body of
# the largest size, or ten 4K float frames. Bodies that wait as queued jobs
# are counted by the job table instead.
RECEIVING_BYTES = MAX_BODY_BYTES
# Kept on top of that for small requests (their heads, polls, progress
# queries), so that large bodies, a client's that stalls included, never
# keep them out.
SMALL_REQUEST_BYTES = 1 << 20
SMALL_ROOM_BYTES = 64 << 20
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
# A request's line and headers: a client sends a few hundred bytes.
MAX_HEAD_BYTES = 16 * 1024
# Once its first byte has come, a request's head must be whole within this.
HEAD_SECONDS = 10.0
# The slowest a body may arrive: at least this many bytes a second (or the
# rest of the body) in every window of BODY_WINDOW_SECONDS, and the whole
# body within the head's time, one window and its bytes at this rate. A
# working client sends a frame at tens of megabytes a second on loopback.
BODY_FLOOR_BYTES_PER_SECOND = 1 << 20
BODY_WINDOW_SECONDS = 5.0
# Connections served at once; beyond, new ones are refused and closed. Each
# holds a thread and a file descriptor.
MAX_CONNECTIONS = 256
# File descriptors kept for everything but connections (logs, the pid file,
# the plug-ins' files).
RESERVED_DESCRIPTORS = 64
# What a client cut off mid-request may still send, read and dropped, and for
# how long, before the connection is closed.
LINGER_BYTES = 1 << 20
LINGER_SECONDS = 1.0
# Accept failures and refused connections are logged at most this often.
LOG_EVERY_SECONDS = 1.0


@dataclass(frozen=True)
class Limits:
    """What one client may take of the engine's time, memory and connections."""

    max_head_bytes: int = MAX_HEAD_BYTES
    head_seconds: float = HEAD_SECONDS
    body_floor: int = BODY_FLOOR_BYTES_PER_SECOND
    body_window_seconds: float = BODY_WINDOW_SECONDS
    small_request_bytes: int = SMALL_REQUEST_BYTES
    small_room_bytes: int = SMALL_ROOM_BYTES
    max_connections: int = MAX_CONNECTIONS


class TooSlow(Exception):
    """A request's head or body did not arrive in time; the text says how far it got."""


class HeadTooLarge(Exception):
    pass


def _head_end(data: bytes) -> int:
    """Where the blank line that ends a request head ends in data; -1 when it is not there."""
    ends = [at + len(mark) for mark in (b"\r\n\r\n", b"\n\n") if (at := data.find(mark)) >= 0]
    return min(ends) if ends else -1


class BodyPace:
    """When the bytes of one body must have arrived (see BODY_FLOOR_BYTES_PER_SECOND)."""

    def __init__(self, limits: Limits, length: int, started: float, now: float) -> None:
        self._floor = limits.body_floor
        self._window = limits.body_window_seconds
        self._length = length
        self.deadline = started + limits.head_seconds + self._window + length / self._floor
        self._window_start = 0
        self._window_end = now + self._window
        self._need = min(int(self._floor * self._window), length)

    def time_left(self, filled: int, now: float) -> float:
        """Seconds left for the next bytes, with filled bytes in; 0 or less when too late."""
        if filled - self._window_start >= self._need:
            self._window_start = filled
            self._window_end = now + self._window
            self._need = min(int(self._floor * self._window), self._length - filled)
        return min(self._window_end, self.deadline) - now


class RateLimitedLog:
    """One warning per LOG_EVERY_SECONDS at most, with how many were held back."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._next = 0.0
        self._held = 0

    def warning(self, message: str, *args) -> None:
        with self._lock:
            now = time.monotonic()
            if now < self._next:
                self._held += 1
                return
            held, self._held, self._next = self._held, 0, now + LOG_EVERY_SECONDS
        suffix = f" ({held} more like it not logged)" if held else ""
        log.warning(message + suffix, *args)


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
        # The head has just arrived: the exchange starts here.
        self._started = time.perf_counter()
        return super().parse_request()

    def handle_one_request(self) -> None:
        """The standard library's, with the head read under a size and time
        bound and charged to the receive budget first: it reads up to 100
        header lines of 64 KiB each, for as long as they take."""
        head_charge = Charge(self.server.receiving)
        # What an answer before the head is parsed (a refusal of the head) reads.
        self.command, self.requestline, self.request_version = "", "", self.protocol_version
        try:
            try:
                head = self._read_head(head_charge)
            except TimeoutError:
                self.close_connection = True  # idle for the connection time-out
                return
            except TooSlow as slow:
                log.warning("%s; closing", slow)
                self._reply_late(HTTPStatus.REQUEST_TIMEOUT, str(slow))
                return
            except HeadTooLarge:
                most = self.server.limits.max_head_bytes
                log.warning("a request head passed %d bytes; refused", most)
                self._reply_late(HTTPStatus.REQUEST_HEADER_FIELDS_TOO_LARGE,
                                 f"the request line and headers may take {most} bytes")
                return
            except ReceiveRefused as refusal:
                log.warning("refused a request head: %s", refusal)
                self._reply_busy(str(refusal), extra_headers={"Connection": "close"})
                self.close_connection = True
                return
            if head is None:
                self.close_connection = True
                return
            network, self.rfile = self.rfile, io.BytesIO(head)
            try:
                self.raw_requestline = self.rfile.readline(65537)
                parsed = self.parse_request()
            finally:
                self.rfile = network
            # The raw head is gone; what parsing kept of it is smaller, and
            # bounded with it.
            head_charge.release()
            del head
            if not parsed:
                return
            handler = getattr(self, "do_" + self.command, None)
            if handler is None:
                self.send_error(HTTPStatus.NOT_IMPLEMENTED, f"Unsupported method ({self.command!r:.40})")
                return
            handler()
            self.wfile.flush()
        except TimeoutError as error:
            self.log_error("Request timed out: %r", error)
            self.close_connection = True
        finally:
            head_charge.release()

    def _read_head(self, charged: "Charge") -> bytes | None:
        """The request line and headers up to the blank line, and no byte of
        the body; None when the client left first. The wait for the first
        byte is the idle connection's; from there the head has HEAD_SECONDS."""
        limits = self.server.limits
        head = bytearray()
        deadline = None
        self.connection.settimeout(self.timeout)
        try:
            while True:
                if deadline is not None:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        raise TooSlow(f"a request head was not whole within {limits.head_seconds:g} s "
                                      f"({len(head)} bytes came)")
                    self.connection.settimeout(left)
                try:
                    buffered = self.rfile.peek(1)
                except TimeoutError:
                    if deadline is None:
                        raise
                    continue  # the deadline check above says so
                if not buffered:
                    return None
                if deadline is None:
                    deadline = time.monotonic() + limits.head_seconds
                kept = min(3, len(head))
                seen = bytes(head[len(head) - kept:]) + buffered[:limits.max_head_bytes + 1 - len(head)]
                end = _head_end(seen)
                take = (end if end >= 0 else len(seen)) - kept
                charged.add(take, small=True)
                head += self.rfile.read(take)
                if end >= 0:
                    return bytes(head)
                if len(head) > limits.max_head_bytes:
                    raise HeadTooLarge()
        finally:
            self.connection.settimeout(self.timeout)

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
            if isinstance(error, (TooManyValues, TextTooLong)):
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
        left, sent too slowly, or the body was refused (the bodies being
        received would hold more than the server allows)."""
        view = memoryview(self.server.buffers.take(length))[:length]
        small = length <= self.server.limits.small_request_bytes
        pace = BodyPace(self.server.limits, length, self._started, time.perf_counter())
        filled = 0
        try:
            while filled < length:
                piece = min(RECEIVE_PIECE_BYTES, length - filled)
                try:
                    charged.add(piece, small=small)
                except ReceiveRefused as refusal:
                    view.release()
                    charged.release()  # what is left of the body goes by unkept
                    self._refuse_unread(filled, length, str(refusal))
                    return None
                end = filled + piece
                while filled < end:
                    left = pace.time_left(filled, time.perf_counter())
                    count = None
                    if left > 0:
                        self.connection.settimeout(left)
                        try:
                            count = self.rfile.readinto1(view[filled:end])
                        except TimeoutError:
                            pass
                    if count is None:
                        view.release()
                        charged.release()
                        reason = (f"a body came slower than {self.server.limits.body_floor} bytes a second "
                                  f"({filled} of {length} bytes)")
                        log.warning("%s; closing", reason)
                        self._reply_late(HTTPStatus.REQUEST_TIMEOUT, reason)
                        return None
                    if not count:
                        log.warning("a client left after %d of the %d bytes it announced", filled, length)
                        view.release()
                        return None
                    filled += count
        except BaseException:
            view.release()
            raise
        finally:
            self.connection.settimeout(self.timeout)
        return view

    def _reply_late(self, status: HTTPStatus, reason: str) -> None:
        """Tells a client cut off in the middle of its request why, if it still
        listens, and closes. What it goes on sending is read and dropped for a
        moment, so that its system does not answer the close with a reset that
        would swallow the answer."""
        self.close_connection = True
        try:
            self.connection.settimeout(LINGER_SECONDS)
            self._reply_text(status, reason, extra_headers={"Connection": "close"})
            self.connection.shutdown(socket.SHUT_WR)
            ends = time.monotonic() + LINGER_SECONDS
            dropped = 0
            while dropped < LINGER_BYTES and (left := ends - time.monotonic()) > 0:
                self.connection.settimeout(left)
                piece = self.connection.recv(SKIP_PIECE_BYTES)
                if not piece:
                    break
                dropped += len(piece)
        except OSError:
            pass

    def _refuse_unread(self, received: int, length: int, reason: str) -> None:
        """Answers 503 in the middle of a body, then lets the rest of it go by
        without keeping it, so the client reads the answer, not a reset."""
        log.warning("refused a body of %d bytes after %d: %s", length, received, reason)
        self._reply_busy(reason, extra_headers={"Connection": "close"})
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_WR)
            self._skip(length - received, BodyPace(self.server.limits, length - received,
                                                  time.perf_counter(), time.perf_counter()))
        except OSError:
            pass

    def _skip(self, count: int, pace: BodyPace) -> None:
        """Reads count bytes of the stream and keeps none of them; stops where
        they come slower than pace allows, and the connection is closed."""
        scratch = memoryview(bytearray(SKIP_PIECE_BYTES))
        skipped = 0
        while skipped < count:
            left = pace.time_left(skipped, time.perf_counter())
            if left <= 0:
                self.close_connection = True
                return
            self.connection.settimeout(left)
            try:
                read = self.rfile.readinto1(scratch[:min(count - skipped, SKIP_PIECE_BYTES)])
            except TimeoutError:
                self.close_connection = True
                return
            finally:
                self.connection.settimeout(self.timeout)
            if not read:
                return
            skipped += read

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
            self._skip(length, BodyPace(self.server.limits, length, self._started, time.perf_counter()))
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

    def add(self, count: int, small: bool = False) -> None:
        """ReceiveRefused when the budget has no room for count bytes more
        (a small request's also takes the room kept for small ones)."""
        if not self.budget.charge(count, small):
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
        receiving_bytes: int = RECEIVING_BYTES, limits: Limits | None = None,
    ) -> None:
        self.dispatcher = dispatcher
        self.activity = Activity()
        self.buffers = BodyBuffers()
        self.limits = limits or Limits()
        self.receiving = ReceiveBudget(receiving_bytes, self.limits.small_room_bytes)
        self._connections = 0
        self._connections_lock = threading.Lock()
        self._refusals = RateLimitedLog()
        self._accept_failures = RateLimitedLog()
        super().__init__(address, ApiHandler)

    def connections(self) -> int:
        with self._connections_lock:
            return self._connections

    def get_request(self):
        try:
            return super().get_request()
        except OSError as error:
            self._accept_failures.warning("cannot accept a connection: %s", error)
            if error.errno in (errno.EMFILE, errno.ENFILE, errno.ENOBUFS, errno.ENOMEM):
                # The listening socket stays readable: without a pause the
                # loop would spin on the same failure.
                time.sleep(0.05)
            raise

    def process_request(self, request, client_address) -> None:
        with self._connections_lock:
            full = self._connections >= self.limits.max_connections
            if not full:
                self._connections += 1
        if full:
            self._refusals.warning("refused a connection: %d are open, as many as the engine serves",
                                   self.limits.max_connections)
            self._turn_away(request)
            return
        try:
            super().process_request(request, client_address)
        except BaseException:
            self._left()
            raise

    def process_request_thread(self, request, client_address) -> None:
        try:
            super().process_request_thread(request, client_address)
        finally:
            self._left()

    def _left(self) -> None:
        with self._connections_lock:
            self._connections -= 1

    def _turn_away(self, request: socket.socket) -> None:
        """A short 503 if the socket takes it at once, then the connection is closed."""
        text = b"the engine serves as many connections as it takes; try again shortly\n"
        answer = (b"HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
                  b"Retry-After: %d\r\nConnection: close\r\nContent-Length: %d\r\n\r\n%s"
                  % (RETRY_AFTER_SECONDS, len(text), text))
        try:
            request.setblocking(False)
            request.send(answer)
        except OSError:
            pass
        self.shutdown_request(request)


def raise_file_limit() -> tuple[int, int] | None:
    """Raises the soft limit on open files to the hard one; the limits before
    and after, or None where the system has no such limit."""
    try:
        import resource
    except ImportError:  # Windows: no per-process descriptor limit to raise
        return None
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = hard if hard != resource.RLIM_INFINITY else max(soft, 1 << 16)
    if soft != resource.RLIM_INFINITY and soft < wanted:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
        except (ValueError, OSError) as error:
            log.warning("cannot raise the open-file limit from %d to %d: %s", soft, wanted, error)
            return soft, soft
        return soft, wanted
    return soft, soft


def connection_cap(file_limit: int | None, wanted: int = MAX_CONNECTIONS) -> int:
    """The connections to serve at once under a file limit: each takes one descriptor."""
    if file_limit is None:
        return wanted
    return max(1, min(wanted, file_limit - RESERVED_DESCRIPTORS))


class EngineServer:
    """The listening socket, the job pool and the housekeeping loop."""

    def __init__(
        self, host: str, port: int, jobs: JobManager, receiving_bytes: int = RECEIVING_BYTES,
        limits: Limits | None = None,
    ) -> None:
        self.jobs = jobs
        # Bound before the plug-ins load, so a taken port fails at once.
        self.httpd = EngineHTTPServer((host, port), None, receiving_bytes, limits)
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
