#!/usr/bin/env python3
"""Our own console programs and the README's scripts on their command lines: --help prints the
usage and exits 0, a wrong argument prints the usage and exits 2, and neither starts any work.

    command-lines-test.py table SOURCE_DIR BIN_DIR      every program of the table below
    command-lines-test.py install-deps SOURCE_DIR       install-deps on a planted tree: one
                                                        line when all is in place
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

# program (a script below SOURCE_DIR or a program of BIN_DIR), arguments, exit code, a text the
# output holds; "{work}" is a scratch folder. A program that starts working instead of
# answering (a server that serves) runs into the time limit and fails.
TABLE = [
    ("bin/kqftool", ["--help"], 0, "usage: kqftool info FILE"),
    ("bin/kqftool", ["make", "--help"], 0, "usage: kqftool info FILE"),
    ("bin/kqftool", ["--bogus"], 2, "usage: kqftool"),
    ("bin/kqftool", ["info"], 2, "usage: kqftool"),
    ("bin/kqftool", ["make", "{work}/a.kqf", "abc", "3"], 2, "usage: kqftool"),
    ("bin/fenwyn-demo", ["--help"], 0, "usage: fenwyn-demo CONFIG [LINES]"),
    ("bin/fenwyn-demo", [], 2, "usage: fenwyn-demo"),
    ("bin/fenwyn-demo", ["--bogus"], 2, "usage: fenwyn-demo"),
    ("bin/fenwyn-demo", ["camera.txt", "0"], 2, "usage: fenwyn-demo"),
    ("bin/frontend-sim", ["--help"], 0, "usage: frontend-sim FOLDER"),
    ("bin/frontend-sim", ["{work}/fe", "--help"], 0, "usage: frontend-sim FOLDER"),
    ("bin/frontend-sim", [], 2, "usage: frontend-sim"),
    ("bin/frontend-sim", ["--bogus"], 2, "usage: frontend-sim"),
    ("bin/frontend-sim", ["{work}/fe", "--modules", "99"], 2, "--modules 99 is not a number from 1 to 64"),
    ("bin/frontend-sim", ["{work}/fe", "--bus", "17"], 2, "usage: frontend-sim"),
    ("bin/frontend-sim", ["{work}/fe", "--temperature", "1e9"], 2, "usage: frontend-sim"),
    ("bin/frontend-sim", ["{work}/fe", "--diodes"], 2, "--diodes needs a value"),
    ("bin/genboot", ["--help"], 0, "usage: genboot"),
    ("bin/genboot", ["--bogus"], 2, "usage: genboot"),
    ("bin/genboot", ["--dump"], 2, "usage: genboot"),
    ("bin/genboot", ["--page", "x"], 2, "--page x is not a number from 1 to 65536"),
    ("bin/usbboard-serve", ["--help"], 0, "usage: usbboard-serve"),
    ("bin/usbboard-serve", ["--bogus"], 2, "usage: usbboard-serve"),
    ("bin/usbboard-serve", ["--rate"], 2, "usage: usbboard-serve"),
    ("bin/usbboard-serve", ["--rate", "-5"], 2, "--rate -5 is not a number from 0 to 100000"),
    ("bin/usbboard-serve", ["--config", "1,8,128"], 2, "--config takes 5 numbers"),
    ("bin/usbboard-serve", ["--config", "1,8,999,0,4"], 2, "usage: usbboard-serve"),
    ("bin/usbboard-serve", ["--bench", "1,2,3"], 2, "usage: usbboard-serve"),
]
SCRIPTS_WITHOUT_ARGUMENTS = ["install-deps", "run", "test", "test-loaded", "check-gcc",
                             "make-samples", "brisal-sim", "probix-demo"]
TABLE += [("scripts/" + s, ["--help"], 0, "Usage: scripts/" + s) for s in SCRIPTS_WITHOUT_ARGUMENTS]
TABLE += [("scripts/" + s, ["--bogus"], 2, "Usage: scripts/" + s) for s in SCRIPTS_WITHOUT_ARGUMENTS]
TABLE += [
    ("scripts/build-tools", ["--help"], 0, "Usage: scripts/build-tools [TARGET...]"),
    ("scripts/build-tools", ["--bogus"], 2, "Usage: scripts/build-tools"),
    ("scripts/fuzz", ["--help"], 0, "Usage: scripts/fuzz"),
    ("scripts/fuzz", [], 2, "Usage: scripts/fuzz"),
    ("scripts/fuzz", ["nosuch"], 2, "Usage: scripts/fuzz"),
    ("scripts/fuzz", ["list"], 0, "kqf bitmap"),
    ("scripts/fuzz-imagefile", ["--help"], 0, "Usage: scripts/fuzz-imagefile"),
    ("scripts/fuzz-imagefile", ["bogus"], 2, "Usage: scripts/fuzz-imagefile"),
    ("scripts/fuzz-eip", ["--help"], 0, "Usage: scripts/fuzz-eip"),
    ("scripts/fuzz-eip", ["bogus"], 2, "Usage: scripts/fuzz-eip"),
    ("scripts/fuzz-probix", ["--help"], 0, "Usage: scripts/fuzz-probix"),
    ("scripts/fuzz-probix", ["bogus"], 2, "Usage: scripts/fuzz-probix"),
    ("scripts/fuzz-probix-xml", ["--help"], 0, "Usage: scripts/fuzz-probix-xml"),
    ("scripts/fuzz-probix-xml", ["bogus"], 2, "Usage: scripts/fuzz-probix-xml"),
    ("scripts/test-tsan", ["--help"], 0, "Usage: scripts/test-tsan [build]"),
    ("scripts/test-tsan", ["bogus"], 2, "Usage: scripts/test-tsan"),
    ("scripts/bench", ["--help"], 0, "Usage: scripts/bench"),
    ("scripts/bench", ["--bogus"], 2, "Usage: scripts/bench"),
    ("scripts/ci-time", ["--help"], 0, "Usage: scripts/ci-time [REV]"),
    ("scripts/ci-time", ["no-such-revision"], 2, "Usage: scripts/ci-time"),
    ("scripts/ci-time", ["HEAD", "HEAD"], 2, "Usage: scripts/ci-time"),
    ("scripts/tavo3-sim", ["--help"], 0, "scripts/tavo3-sim start [board arguments]"),
    ("scripts/tavo3-sim", [], 2, "scripts/tavo3-sim stop"),
    ("scripts/kxacq-sim", ["bogus"], 2, "scripts/tavo3-sim stop"),
    ("scripts/tavo3-sim", ["stop", "now"], 2, "scripts/tavo3-sim stop"),
    ("scripts/harnel-demo", ["--help"], 0, "Usage: scripts/harnel-demo [--bench]"),
    ("scripts/harnel-demo", ["--bogus"], 2, "Usage: scripts/harnel-demo"),
    ("scripts/fresh-gui-ini", ["--help"], 0, "Usage: scripts/fresh-gui-ini"),
    ("scripts/fresh-gui-ini", ["{work}"], 2, "Usage: scripts/fresh-gui-ini"),
    ("scripts/sample-odbc", ["--help"], 0, "Usage: scripts/sample-odbc"),
    ("scripts/sample-odbc", [], 2, "Usage: scripts/sample-odbc"),
    ("scripts/sample-odbc", ["--bogus"], 2, "Usage: scripts/sample-odbc"),
    ("scripts/check-layers", ["--help"], 0, "usage: scripts/check-layers"),
    ("scripts/check-layers", ["--bogus"], 2, "usage: scripts/check-layers"),
    ("scripts/check-layers", ["{work}/none"], 2, "usage: scripts/check-layers"),
    ("scripts/readme-tools", ["--help"], 0, "usage: scripts/readme-tools"),
    ("scripts/readme-tools", ["--bogus"], 2, "usage: scripts/readme-tools"),
    ("scripts/readme-tools", ["a", "b"], 2, "usage: scripts/readme-tools"),
]
LIMIT = 60  # seconds; every case answers at once


def run(command, env, cwd):
    try:
        done = subprocess.run(command, env=env, cwd=cwd, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, errors="replace",
                              timeout=LIMIT, stdin=subprocess.DEVNULL)
        return done.returncode, done.stdout
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
        return None, out


def table(source, bin_dir):
    failed = 0
    work = tempfile.mkdtemp(prefix="command-lines-")
    try:
        for program, args, code, text in TABLE:
            path = (os.path.join(bin_dir, program[4:]) if program.startswith("bin/")
                    else os.path.join(source, program))
            args = [a.replace("{work}", work) for a in args]
            # A scratch working folder: a program that took an option for a folder or a file
            # would leave it there.
            cwd = tempfile.mkdtemp(dir=work)
            got, out = run([path] + args, dict(os.environ), cwd)
            what = "%s %s" % (program, " ".join(args))
            if got is None:
                print("FAIL %s: still running after %d s instead of answering" % (what, LIMIT))
                failed += 1
            elif got != code or text not in out:
                print("FAIL %s: exit %d, wanted %d and %r in:\n%s" % (what, got, code, text, out[-2000:]))
                failed += 1
            elif os.listdir(cwd):
                print("FAIL %s: left %s in its working folder" % (what, os.listdir(cwd)))
                failed += 1
            else:
                print("ok   %s: exit %d" % (what, got))
            if program == "bin/kqftool" and os.path.exists(os.path.join(work, "a.kqf")):
                print("FAIL %s: wrote a file" % what)
                failed += 1
        # The window without a screen: a message, no abort in the toolkit; the unattended run
        # (a .hex file) needs none.
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        got, out = run([os.path.join(bin_dir, "Joskar"), "04D8", "003C", "not-a-hex-file"], env, work)
        if got is not None and 0 < got < 128 and "needs a display" in out:
            print("ok   Joskar without a display: exit %d, says it needs one" % got)
        else:
            print("FAIL Joskar without a display: exit %s, wanted a plain failure and "
                  "'needs a display' in:\n%s" % (got, out[-2000:]))
            failed += 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d of %d cases as expected" % (len(TABLE) + 1 - failed, len(TABLE) + 1))
    return 1 if failed else 0


def put(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def install_deps(source):
    """install-deps in a planted tree, with dpkg-query, npm, apt-get and sudo as stand-ins
    that record what they were asked: all in place gives its one line and installs nothing; a
    missing package or a changed lock file is installed and told."""
    work = tempfile.mkdtemp(prefix="install-deps-")
    failed = 0
    try:
        tree = os.path.join(work, "tree")
        for f in ("scripts/install-deps", "scripts/lib/usage.sh"):
            os.makedirs(os.path.dirname(os.path.join(tree, f)), exist_ok=True)
            shutil.copy(os.path.join(source, f), os.path.join(tree, f))
        script = open(os.path.join(source, "scripts/install-deps")).read()
        peers = script.split("for peer in", 1)[1].split(";", 1)[0].split()
        for peer in peers:
            put(os.path.join(tree, peer, "package-lock.json"), "{}\n")
            put(os.path.join(tree, peer, "node_modules", ".package-lock.json"), "{}\n")
            put(os.path.join(tree, peer, "node_modules", ".lock-copy"), "{}\n")
        stubs = os.path.join(work, "bin")
        log = os.path.join(work, "calls")
        missing = os.path.join(work, "missing")
        put(missing, "")
        # Every package asked for is installed but those listed in "missing".
        put(os.path.join(stubs, "dpkg-query"),
            '#!/bin/sh\nshift 2\nfor p in "$@"; do grep -qx "$p" %s || echo "$p install ok installed"; done\n'
            % missing, 0o755)
        for tool in ("npm", "apt-get", "sudo"):
            body = 'echo "%s $*" >> %s\n' % (tool, log)
            if tool == "sudo":
                body += '"$@"\n'
            put(os.path.join(stubs, tool), "#!/bin/sh\n" + body, 0o755)
        env = dict(os.environ, PATH=stubs + ":" + os.environ["PATH"])

        def case(name, want_line, want_calls):
            nonlocal failed
            if os.path.exists(log):
                os.remove(log)
            got, out = run(["sh", os.path.join(tree, "scripts/install-deps")], env, work)
            calls = open(log).read() if os.path.exists(log) else ""
            lines = [l for l in out.splitlines() if l.strip()]
            good = got == 0 and any(want_line in l for l in lines) and all(c in calls for c in want_calls)
            if not want_calls:
                good = good and len(lines) == 1 and calls == ""
            print("%s %s: exit %s, %r%s" % ("ok  " if good else "FAIL", name, got, lines,
                                           "" if good else ", calls %r" % calls))
            failed += not good

        case("all in place: one line, nothing installed",
             "install-deps: all Debian packages and npm peers are in place", [])
        put(missing, "socat\n")
        case("a missing package is installed", "install-deps: installing socat",
             ["apt-get install", "socat"])
        put(missing, "")
        put(os.path.join(tree, peers[0], "package-lock.json"), '{"changed": 1}\n')
        case("a changed lock file: npm ci in that folder", "install-deps: npm ci in " + peers[0],
             ["npm ci"])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "table":
        return table(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    if len(sys.argv) == 3 and sys.argv[1] == "install-deps":
        return install_deps(os.path.abspath(sys.argv[2]))
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
