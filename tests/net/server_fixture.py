#!/usr/bin/env python3
"""Servers on the loopback interface for the HTTP client's tests when they
run as Windows programs under Wine, which cannot start the Linux servers
themselves. CTest runs this on the host as the set-up and clean-up of a
fixture.

Usage: server_fixture.py start DIR | stop DIR

start  starts one background process that serves every mode of
       http_test_server.py on its own port of 127.0.0.1 (and "echo" on
       ::1 when the system has IPv6) and runs nginx serving DIR/www, then
       writes DIR/servers.txt, one "KEY PORT" line per server (KEY: the
       test server's arguments joined by spaces, or "nginx") and a line
       "www PATH". It returns once the file is there.
stop   ends that process (it stops nginx with it) and removes the list,
       the published files and nginx's folder.

The background process also ends by itself once the process that ran
"start" (CTest) is gone, or after three hours, so no server outlives its
test run.
"""
import ctypes
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_test_server  # noqa: E402

LIFETIME_S = 3 * 3600


def die_with_parent():
    """The child gets SIGTERM when the serving process ends, however it ends."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def port_answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def nginx_config(port, root, work):
    return f"""daemon off;
master_process off;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log {work}/access.log;
  client_body_temp_path {work}/client_body;
  proxy_temp_path {work}/proxy;
  fastcgi_temp_path {work}/fastcgi;
  uwsgi_temp_path {work}/uwsgi;
  scgi_temp_path {work}/scgi;
  default_type application/octet-stream;
  sendfile on;
  server {{
    listen 127.0.0.1:{port};
    root {root};
  }}
}}
"""


def start_nginx(root, work):
    """(process, port), or (None, 0) when nginx is missing or did not start."""
    nginx = "/usr/sbin/nginx" if os.access("/usr/sbin/nginx", os.X_OK) else None
    for d in os.environ.get("PATH", "").split(os.pathsep):
        if not nginx and d and os.access(os.path.join(d, "nginx"), os.X_OK):
            nginx = os.path.join(d, "nginx")
    if not nginx:
        return None, 0
    for _ in range(5):
        port = free_port()
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as f:
            f.write(nginx_config(port, root, work))
        with open(os.path.join(work, "stderr.log"), "wb") as err:
            proc = subprocess.Popen([nginx, "-p", work, "-c", conf, "-e", work + "/error.log"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=err, preexec_fn=die_with_parent)
        end = time.monotonic() + 10
        while proc.poll() is None and time.monotonic() < end:
            if port_answers(port):
                return proc, port
            time.sleep(0.02)
        proc.kill()
        proc.wait()  # most likely the port was taken meanwhile: try another
    return None, 0


def alive(pid):
    try:
        os.kill(pid, 0)
        with open(f"/proc/{pid}/stat") as f:  # an unreaped zombie is gone too
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    except (OSError, IndexError):
        return True


def serve(folder, watched_pid):
    lines = []
    for mode in http_test_server.MODES:
        port = http_test_server.serve(socket.AF_INET, "127.0.0.1", mode)
        lines.append(f"{mode} {port}")
    try:
        port = http_test_server.serve(socket.AF_INET6, "::1", "echo")
        lines.append(f"--ipv6 echo {port}")
    except OSError:
        pass  # no IPv6 loopback: the test that needs it skips
    root = os.path.join(folder, "www")
    work = os.path.join(folder, "nginx")
    os.makedirs(root, exist_ok=True)
    os.makedirs(work, exist_ok=True)
    nginx, port = start_nginx(root, work)
    if nginx:
        lines.append(f"nginx {port}")
    lines.append(f"www {root}")

    def stop(*_):
        if nginx:
            nginx.terminate()
            try:
                nginx.wait(timeout=5)
            except subprocess.TimeoutExpired:
                nginx.kill()
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    listing = os.path.join(folder, "servers.txt")
    with open(listing + ".tmp", "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(listing + ".tmp", listing)
    end = time.monotonic() + LIFETIME_S
    while alive(watched_pid) and time.monotonic() < end:
        time.sleep(1)
    stop()


def start(folder):
    stop(folder)  # a run that was cut short may have left one
    os.makedirs(folder, exist_ok=True)
    listing = os.path.join(folder, "servers.txt")
    with open(os.path.join(folder, "servers.log"), "wb") as log:
        proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", folder,
                                 str(os.getppid())],
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                start_new_session=True)
    with open(os.path.join(folder, "servers.pid"), "w") as f:
        f.write(f"{proc.pid}\n")
    end = time.monotonic() + 60
    while time.monotonic() < end:
        if os.path.exists(listing):
            with open(listing) as f:
                sys.stdout.write(f.read())
            return 0
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    sys.stderr.write("the test servers did not start; see " + folder + "/servers.log\n")
    return 1


def stop(folder):
    pid_file = os.path.join(folder, "servers.pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        pid = 0
    if pid > 0 and alive(pid):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        end = time.monotonic() + 10
        while alive(pid) and time.monotonic() < end:
            try:  # reaps it when it is our child; else waits for it to go
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass
            time.sleep(0.05)
    for name in ("servers.txt", "servers.pid"):
        try:
            os.remove(os.path.join(folder, name))
        except FileNotFoundError:
            pass
    for name in ("www", "nginx"):  # what the tests published, nginx's logs
        shutil.rmtree(os.path.join(folder, name), ignore_errors=True)
    return 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "serve":
        serve(sys.argv[2], int(sys.argv[3]))
        return 0
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.stderr.write(__doc__)
        return 2
    return start(sys.argv[2]) if sys.argv[1] == "start" else stop(sys.argv[2])


if __name__ == "__main__":
    sys.exit(main())
