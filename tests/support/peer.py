#!/usr/bin/env python3
# A client on another machine, as the guard sees one: run in the suite's
# second network namespace (ip netns exec), it connects to HOST:PORT over
# the veth pair, writes "connected" and its own address to REPORT once the
# connection stands, holds it for HOLD seconds (or until REPORT.stop exists)
# and closes it. It keeps none of its starter's handles: the test's output
# pipe must close when the test ends.
import os
import socket
import sys
import time

null = os.open(os.devnull, os.O_RDWR)
for fd in (0, 1, 2):
    os.dup2(null, fd)

host, port, hold, report = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
deadline = time.monotonic() + 30
while True:
    try:
        s = socket.create_connection((host, port), timeout=5)
        break
    except OSError as e:
        if time.monotonic() > deadline:
            with open(report, "w") as f:
                f.write("failed %s\n" % e)
            sys.exit(1)
        time.sleep(0.2)
with open(report + ".tmp", "w") as f:
    f.write("connected %s %d\n" % s.getsockname())
os.replace(report + ".tmp", report)
end = time.monotonic() + hold
while time.monotonic() < end and not os.path.exists(report + ".stop"):
    time.sleep(0.1)
s.close()
with open(report, "a") as f:
    f.write("closed\n")
