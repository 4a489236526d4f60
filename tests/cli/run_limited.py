#!/usr/bin/env python3
"""Runs a command under a limit a user can set up in a shell, and exits with
its exit status (128 + N when signal N ended it, which it also says on
standard error, so that a case can tell a death by a signal from an exit).

usage: run_limited.py [--stdout closed|full|broken|first-line] [--stderr terminal]
                      [--file-limit BYTES] [--memory-limit BYTES] [--umask OCTAL] COMMAND...
  --stdout closed      no standard output at all (as after `>&-`)
  --stdout full        standard output is /dev/full: every write fails
  --stdout broken      a pipe whose reader has gone before the first write
  --stdout first-line  a pipe whose reader reads up to the first line end and
                       goes (`| head -1`); what it read is printed
  --stderr terminal    standard error is a terminal (a pseudo-terminal), whose
                       every byte is passed on to this standard error
  --file-limit N       no file may grow past N bytes (`ulimit -f`)
  --memory-limit N     no more than N bytes of address space (`ulimit -v`), and
                       stacks of 8 MiB (`ulimit -s 8192`), so that a thread costs that much
  --umask OCTAL        the umask the command starts with
"""
import os
import pty
import resource
import signal
import sys


def main():
    args = sys.argv[1:]
    stdout = None
    stderr = None
    file_limit = None
    memory_limit = None
    mask = None
    while args and args[0].startswith("--"):
        option, value, args = args[0], args[1], args[2:]
        if option == "--stdout":
            stdout = value
        elif option == "--stderr":
            stderr = value
        elif option == "--file-limit":
            file_limit = int(value)
        elif option == "--memory-limit":
            memory_limit = int(value)
        elif option == "--umask":
            mask = int(value, 8)
        else:
            sys.exit("run_limited.py: unknown option " + option)
    target = None
    reader = None
    if stdout == "full":
        target = os.open("/dev/full", os.O_WRONLY)
    elif stdout == "broken":
        reader, target = os.pipe()
        os.close(reader)
        reader = None
    elif stdout == "first-line":
        reader, target = os.pipe()
    elif stdout not in (None, "closed"):
        sys.exit("run_limited.py: unknown standard output " + stdout)
    terminal = None
    if stderr == "terminal":
        terminal, terminal_end = pty.openpty()
    elif stderr is not None:
        sys.exit("run_limited.py: unknown standard error " + stderr)
    pid = os.fork()
    if pid == 0:
        # As a shell starts a program: SIGPIPE and SIGXFSZ kill unless the
        # program itself says otherwise.
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        if file_limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
        if memory_limit is not None:
            resource.setrlimit(resource.RLIMIT_AS, (memory_limit, memory_limit))
            # Each thread's stack the size a shell's default limit gives it
            # (glibc sizes them by this limit), whatever the limit was here.
            hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
            stack = 8 << 20 if hard == resource.RLIM_INFINITY else min(8 << 20, hard)
            resource.setrlimit(resource.RLIMIT_STACK, (stack, hard))
        if mask is not None:
            os.umask(mask)
        if reader is not None:
            os.close(reader)
        if stdout == "closed":
            os.close(1)
        elif target is not None:
            os.dup2(target, 1)
            os.close(target)
        if terminal is not None:
            os.close(terminal)
            os.dup2(terminal_end, 2)
            os.close(terminal_end)
        os.execvp(args[0], args)
    if target is not None:
        os.close(target)
    if reader is not None:
        line = b""
        while not line.endswith(b"\n"):
            chunk = os.read(reader, 1)
            if not chunk:
                break
            line += chunk
        os.close(reader)
        sys.stdout.buffer.write(line)
        sys.stdout.flush()
    if terminal is not None:
        os.close(terminal_end)
        while True:
            try:
                chunk = os.read(terminal, 65536)
            except OSError:  # the terminal's other end is closed: all is read
                break
            if not chunk:
                break
            sys.stderr.buffer.write(chunk)
        sys.stderr.flush()
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        number = os.WTERMSIG(status)
        sys.stderr.write("run_limited.py: ended by signal %d (%s)\n" % (number, signal.Signals(number).name))
        sys.exit(128 + number)
    sys.exit(os.WEXITSTATUS(status))


main()
