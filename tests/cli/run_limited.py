#!/usr/bin/env python3
"""Runs a command under a limit a user can set up in a shell, and exits with
its exit status (128 + N when signal N ended it).

usage: run_limited.py [--stdout closed|full|broken] [--file-limit BYTES] COMMAND...
  --stdout closed   no standard output at all (as after `>&-`)
  --stdout full     standard output is /dev/full: every write fails
  --stdout broken   a pipe whose reader has gone before the first write
  --file-limit N    no file may grow past N bytes (`ulimit -f`)
"""
import os
import resource
import signal
import sys


def main():
    args = sys.argv[1:]
    stdout = None
    file_limit = None
    while args and args[0].startswith("--"):
        option, value, args = args[0], args[1], args[2:]
        if option == "--stdout":
            stdout = value
        elif option == "--file-limit":
            file_limit = int(value)
        else:
            sys.exit("run_limited.py: unknown option " + option)
    target = None
    if stdout == "full":
        target = os.open("/dev/full", os.O_WRONLY)
    elif stdout == "broken":
        reader, target = os.pipe()
        os.close(reader)
    elif stdout not in (None, "closed"):
        sys.exit("run_limited.py: unknown standard output " + stdout)
    pid = os.fork()
    if pid == 0:
        # As a shell starts a program: SIGPIPE and SIGXFSZ kill unless the
        # program itself says otherwise.
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        if file_limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
        if stdout == "closed":
            os.close(1)
        elif target is not None:
            os.dup2(target, 1)
            os.close(target)
        os.execvp(args[0], args)
    if target is not None:
        os.close(target)
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        sys.exit(128 + os.WTERMSIG(status))
    sys.exit(os.WEXITSTATUS(status))


main()
