#!/usr/bin/env python3
"""A small TCP server for the HTTP client's tests (standard library only).

Usage: http_test_server.py [--ipv6] MODE [REPLY_FILE]

It listens on a free port of the loopback interface (127.0.0.1, or ::1 with
--ipv6), prints the port on one line of standard output and serves until
its standard input reaches end of file (so it never outlives the test that
started it). Every connection is handled by MODE:

  echo    read the request (the header and Content-Length bytes of body),
          answer 200 with the raw request bytes as the body
  form    the same, but parse the body as multipart/form-data with Python's
          own email parser and answer 200 with one block per part:
          "part", then "name HEX", "filename HEX", "type HEX", "data HEX"
          (HEX: the bytes in hexadecimal; "-" for an absent filename)
  reply   read the request, send the bytes of REPLY_FILE (without one: the
          bytes written in hexadecimal as the request's path after its
          "/"), close
  reset   read the request, close with a reset (SO_LINGER 0)
  drop    close at once, reading nothing
  silent  read the request, never answer and never close (until the client does)
  deaf    read nothing and never close (until the test server ends)
  drip    read the request, send a status line and header end, then one
          byte every 200 ms, 100 of them (a server that never quite stops)
"""
import email.parser
import email.policy
import os
import socket
import struct
import sys
import threading
import time


def read_request(conn):
    """The header up to its blank line, then Content-Length bytes of body
    (or up to end of file when the client closes its side earlier)."""
    raw = b""
    while b"\r\n\r\n" not in raw:
        data = conn.recv(65536)
        if not data:
            return raw
        raw += data
    headers, body = split_request(raw)
    want = int(headers.get(b"content-length", b"0") or b"0")
    chunks = [raw]
    have = len(body)
    while have < want:
        data = conn.recv(min(65536, want - have))
        if not data:
            break
        chunks.append(data)
        have += len(data)
    return b"".join(chunks)


def split_request(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    headers = {}
    for line in head.split(b"\r\n")[1:]:
        key, _, value = line.partition(b":")
        headers[key.strip().lower()] = value.strip()
    return headers, body


def hexline(key, value):
    return key + b" " + (value.hex().encode() if value is not None else b"-") + b"\n"


def describe_form(raw):
    headers, body = split_request(raw)
    ctype = headers.get(b"content-type", b"")
    message = email.parser.BytesParser(policy=email.policy.compat32).parsebytes(
        b"Content-Type: " + ctype + b"\r\nMIME-Version: 1.0\r\n\r\n" + body)
    if not message.is_multipart():
        return b"not multipart\n"
    out = []
    for part in message.get_payload():
        name = part.get_param("name", header="content-disposition")
        filename = part.get_filename()
        out.append(b"part\n")
        out.append(hexline(b"name", name.encode("utf-8", "surrogateescape") if name is not None else None))
        out.append(hexline(b"filename",
                           filename.encode("utf-8", "surrogateescape") if filename is not None else None))
        out.append(hexline(b"type", part.get_content_type().encode()))
        out.append(hexline(b"data", part.get_payload(decode=True)))
    if message.defects:
        out.append(b"defects " + repr(message.defects).encode() + b"\n")
    return b"".join(out)


def reply_from_path(raw):
    parts = raw.split(b" ", 2)
    try:
        return bytes.fromhex(parts[1][1:].decode("ascii")) if len(parts) > 1 else b""
    except ValueError:
        return b""


def answer(conn, body):
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                 b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)


deaf = []


def handle(conn, mode, reply):
    try:
        if mode == "drop":
            return
        if mode == "deaf":
            deaf.append(conn)  # kept open, never read
            conn = None
            return
        raw = read_request(conn)
        if mode == "echo":
            answer(conn, raw)
        elif mode == "form":
            answer(conn, describe_form(raw))
        elif mode == "reply":
            conn.sendall(reply if reply is not None else reply_from_path(raw))
        elif mode == "reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        elif mode == "silent":
            while conn.recv(65536):
                pass
        elif mode == "drip":
            conn.sendall(b"HTTP/1.1 200 OK\r\n\r\n")
            for _ in range(100):
                time.sleep(0.2)
                conn.sendall(b"x")
    except OSError:
        pass
    finally:
        if conn is not None:
            conn.close()


MODES = ("echo", "form", "reply", "reset", "drop", "silent", "deaf", "drip")


def serve(family, host, mode, reply=None):
    """Serves MODE on a free port of HOST in a background thread; answers
    the port."""
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.bind((host, 0))
    listener.listen(16)

    def accept_all():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=handle, args=(conn, mode, reply), daemon=True).start()

    threading.Thread(target=accept_all, daemon=True).start()
    return listener.getsockname()[1]


def main():
    args = sys.argv[1:]
    family, host = socket.AF_INET, "127.0.0.1"
    if args and args[0] == "--ipv6":
        family, host = socket.AF_INET6, "::1"
        args = args[1:]
    if not args or args[0] not in MODES:
        sys.stderr.write(__doc__)
        sys.exit(2)
    mode = args[0]
    reply = None
    if mode == "reply" and len(args) > 1:
        with open(args[1], "rb") as f:
            reply = f.read()
    print(serve(family, host, mode, reply), flush=True)
    sys.stdin.buffer.read()  # until the test closes the pipe or ends
    os._exit(0)


if __name__ == "__main__":
    main()
