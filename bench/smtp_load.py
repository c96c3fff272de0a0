#!/usr/bin/env python3
"""SMTP ingest load on keld-sandbox: several processes, each keeping one session open and
sending messages back to back (envelope and DATA in one write, the body once 354 is back).
Each message is a 4 KB multipart/alternative mail to one of the given identities.

  bench/smtp_load.py HOST:PORT MESSAGES PROCESSES ADDRESS...

Prints "messages N seconds S rate R" (R in messages per second, every one answered 250)."""
import multiprocessing
import socket
import sys
import time


def mail(to, n):
    text = ("Your verification code is %06d.\r\n" % (n % 1000000)) * 50
    html = "<p>" + text.replace("\r\n", "<br>\r\n") + "</p>"
    return (
        "From: App <noreply@app.example>\r\nTo: %s\r\nSubject: Code %d\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/alternative; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n%s\r\n"
        "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n%s\r\n--b--\r\n" % (to, n, text, html)
    )


class Conn:
    def __init__(self, host, port):
        self.sock = socket.create_connection((host, port))
        self.buf = b""

    def reply(self):
        """The next complete reply's code."""
        while True:
            while b"\r\n" in self.buf:
                line, self.buf = self.buf.split(b"\r\n", 1)
                if line[3:4] != b"-":
                    return line[:3]
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("connection closed")
            self.buf += chunk


def worker(args):
    where, count, addresses, seed = args
    host, port = where.rsplit(":", 1)
    c = Conn(host, int(port))
    c.reply()
    c.sock.sendall(b"EHLO load.example\r\n")
    c.reply()
    bodies = [mail(a, i).encode() for i, a in enumerate(addresses)]
    ok = 0
    for i in range(count):
        k = (seed + i) % len(addresses)
        c.sock.sendall(b"MAIL FROM:<noreply@app.example>\r\nRCPT TO:<%s>\r\nDATA\r\n"
                       % addresses[k].encode())
        codes = (c.reply(), c.reply(), c.reply())
        if codes != (b"250", b"250", b"354"):
            raise RuntimeError("envelope refused: %r" % (codes,))
        c.sock.sendall(bodies[k] + b".\r\n")
        if c.reply() == b"250":
            ok += 1
    c.sock.sendall(b"QUIT\r\n")
    c.reply()
    return ok


def main():
    where, total, procs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    addresses = sys.argv[4:]
    per = total // procs
    with multiprocessing.Pool(procs) as pool:
        start = time.monotonic()
        ok = sum(pool.map(worker, [(where, per, addresses, p * 7) for p in range(procs)]))
        seconds = time.monotonic() - start
    if ok != per * procs:
        print("only %d of %d messages were stored" % (ok, per * procs), file=sys.stderr)
        sys.exit(1)
    print("messages %d seconds %.2f rate %.0f" % (ok, seconds, ok / seconds))


if __name__ == "__main__":
    main()
