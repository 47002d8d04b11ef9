#!/usr/bin/env python3
"""Runs a command with its standard input and standard error on a
pseudo-terminal (Python 3 stdlib only), standing in for a person at it.

usage: ptyrun.py [--answer TEXT] [--signal NAME] [--stop] -- COMMAND...

Standard output of the command is this program's own. What the command
wrote to the terminal is printed afterwards, one line
"tty: " + its Python repr, then "exit N" (or "signal NAME").
  --answer TEXT  typed once "Password for" has shown on the terminal
                 ("\\r" and "\\n" in TEXT stand for CR and LF); before it
                 is typed, "echo at prompt: on|off" is printed
  --signal NAME  sent to the command once "Password for" has shown,
                 instead of an answer; afterwards "echo after: on|off"
                 tells whether the terminal's echo was put back
  --stop         once "Password for" has shown, stops the command with
                 SIGTSTP, prints "echo while stopped: on|off" once it
                 has stopped, continues it with SIGCONT and prints "echo
                 after continue: on|off"; then --answer or --signal as
                 above (the command runs in a process group of its own
                 in this program's session, so that the stop is not
                 discarded as it is for an orphaned group)
Gives up after 20 seconds, killing the command by its pid.
"""
import os
import pty
import select
import signal
import subprocess
import sys
import termios
import time


def echo_on(fd):
    return bool(termios.tcgetattr(fd)[3] & termios.ECHO)


def main():
    args = sys.argv[1:]
    answer = None
    sig = None
    stop = False
    while args and args[0] != "--":
        if args[0] == "--answer":
            answer = args[1].replace("\\r", "\r").replace("\\n", "\n")
            args = args[2:]
        elif args[0] == "--stop":
            stop = True
            args = args[1:]
        elif args[0] == "--signal":
            sig = getattr(signal, args[1])
            args = args[2:]
        else:
            sys.exit("ptyrun: unknown option " + args[0])
    cmd = args[1:]
    master, slave = pty.openpty()
    sys.stdout.flush()
    if stop:
        child = subprocess.Popen(cmd, stdin=slave, stderr=slave, process_group=0)
    else:
        child = subprocess.Popen(cmd, stdin=slave, stderr=slave, start_new_session=True)
    os.close(slave)
    seen = b""
    acted = False
    deadline = time.time() + 20
    try:
        while time.time() < deadline:
            if not acted and b"Password for" in seen:
                acted = True
                # Let the prompt's read start with echo already off.
                time.sleep(0.2)
                if stop:
                    os.kill(child.pid, signal.SIGTSTP)
                    _, status = os.waitpid(child.pid, os.WUNTRACED)
                    if not os.WIFSTOPPED(status):
                        sys.exit("ptyrun: the command did not stop")
                    print("echo while stopped: " + ("on" if echo_on(master) else "off"), flush=True)
                    os.kill(child.pid, signal.SIGCONT)
                    # The handler turns echo off again once it runs on.
                    settle = time.time() + 5
                    while echo_on(master) and time.time() < settle:
                        time.sleep(0.05)
                    print("echo after continue: " + ("on" if echo_on(master) else "off"), flush=True)
                if sig is not None:
                    print("echo at prompt: " + ("on" if echo_on(master) else "off"), flush=True)
                    os.kill(child.pid, sig)
                elif answer is not None:
                    print("echo at prompt: " + ("on" if echo_on(master) else "off"), flush=True)
                    os.write(master, answer.encode())
            r, _, _ = select.select([master], [], [], 0.1)
            if r:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    if child.poll() is not None:
                        break
                    continue
                seen += chunk
            elif child.poll() is not None:
                break
        else:
            child.kill()
    finally:
        rc = child.wait()
    if sig is not None:
        print("echo after: " + ("on" if echo_on(master) else "off"))
    print("tty: " + repr(seen.decode("utf-8", "replace")))
    if rc < 0:
        print("signal " + signal.Signals(-rc).name)
    else:
        print("exit %d" % rc)
    os.close(master)


if __name__ == "__main__":
    main()
