"""subreaper.py LOG CMD...: runs CMD as a child subreaper, so that what CMD starts
and leaves behind (a desktop launcher detaches the program it starts) is reparented
here. Writes "PID EXIT-CODE" to LOG for each process reaped (a signal death as its
negative number) and ends when no process is left."""

import ctypes
import os
import sys

PR_SET_CHILD_SUBREAPER = 36

libc = ctypes.CDLL(None, use_errno=True)
if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
    sys.exit("prctl: " + os.strerror(ctypes.get_errno()))

with open(sys.argv[1], "a", buffering=1) as log:
    os.posix_spawnp(sys.argv[2], sys.argv[2:], os.environ)
    while True:
        try:
            pid, status = os.waitpid(-1, 0)
        except ChildProcessError:
            break
        log.write(f"{pid} {os.waitstatus_to_exitcode(status)}\n")
