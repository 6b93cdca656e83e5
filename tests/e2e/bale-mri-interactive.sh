# A librarian session on a terminal (a pseudo-terminal here): the prompt
# before each command, each line carried out as soon as it is typed, and
# failing commands that are reported without ending the session.
. "$(dirname "$0")/lib.bash"
need llvm-ar
BALE=$KAVO_BIN/bale

echo a > a.o
echo b > b.o

"$PYTHON" - "$BALE" <<'PYTHON' || fail "interactive session"
import os, select, subprocess, sys, termios

master, slave = os.openpty()
attributes = termios.tcgetattr(slave)
attributes[3] &= ~termios.ECHO
termios.tcsetattr(slave, termios.TCSANOW, attributes)
errors = open("err.txt", "w")
child = subprocess.Popen([sys.argv[1], "-M"], stdin=slave, stdout=slave, stderr=errors)
os.close(slave)

def read_until_prompt():
    text = b""
    while not text.endswith(b"BALE >"):
        ready, _, _ = select.select([master], [], [], 20)
        if not ready:
            sys.exit("no prompt after %r" % text)
        text += os.read(master, 4096)
    return text.decode()

def check(what, expected, actual):
    if expected != actual:
        sys.exit("%s: expected %r, got %r" % (what, expected, actual))

check("first prompt", "BALE >", read_until_prompt())
# The session goes on after a failing command and after a syntax error.
os.write(master, b"DELETE x.o\n")
check("after a failing command", "BALE >", read_until_prompt())
os.write(master, b"HELP\n")
check("syntax error", "Syntax error in archive script, line 2\r\nBALE >", read_until_prompt())
os.write(master, b"CREATE new.a\n")
read_until_prompt()
# The command has run before the next line is typed.
os.write(master, b"ADDMOD a.o b.o\n")
read_until_prompt()
os.write(master, b"LIST\n")
listing = read_until_prompt()
if "Current open archive is tmp-new.a" not in listing or "b.o" not in listing:
    sys.exit("LIST: %r" % listing)
os.write(master, b"OPEN missing.a\n")
read_until_prompt()
os.write(master, b"CREATE new.a\nADDMOD b.o a.o\nSAVE\nEND\n")
if child.wait(timeout=20) != 0:
    sys.exit("status %d" % child.returncode)
PYTHON

expect_eq "saved in the session" "b.o a.o" "$(llvm-ar t new.a | tr '\n' ' ' | sed 's/ $//')"
err=$(cat err.txt)
expect_contains "failing command reported" "no open output archive" "$err"
expect_contains "missing input reported" "Can't open input archive missing.a" "$err"
[ -z "$(ls | grep '^tmp-')" ] || fail "temporary left"
