#!/bin/sh
# Runs the main program headless on a copy of the product line sample until every demo
# product has passed the lane twice over, and checks each verdict against the generator's
# list (verdicts.txt): off-centre products and those holding a dense foreign body are
# rejected, the others pass. kqftool must read every demo image.
# The run is also recorded: the repository holds the run, ended at exit, with every reject's
# image file, and a [SaveImage] entry has the passes written as image files.
# Usage: TessaroProductsRun.sh TESSARO KQFTOOL SAMPLES WORKDIR
set -u
TESSARO=$1
KQFTOOL=$2
SAMPLES=$3
WORK=$4
fail() { echo "FAIL: $*"; exit 1; }
counted="LabelObjects in Object Product (Object Check): Number of objects: "

for image in "$SAMPLES"/DemoAcq/*.kqf; do
    "$KQFTOOL" info "$image" > /dev/null || fail "kqftool cannot read $image"
done
products=$(grep -vc '^#' "$SAMPLES/verdicts.txt")

here=$(cd "$(dirname "$0")" && pwd)
. "$here/RunFolders.sh"
scratch_run "$WORK" "$SAMPLES"
# The program in a folder of its own: its gui.ini keeps the rejects' pictures.
TESSARO=$(program_folder "$TESSARO" "$WORK/bin")
sh "$here/../../../scripts/fresh-gui-ini" "$SAMPLES" "$WORK/bin" || exit 1
python3 - "$WORK/bin/gui.ini" "$WORK/config/Tessaro.ini" "$WORK/saved/" <<'PY' || fail "ini files"
import sys
def append(path, text):
    s = open(path, encoding="utf-16").read()
    open(path, "w", encoding="utf-16").write(s + text.replace("\n", "\r\n"))
append(sys.argv[1], "\n[GuiSettings]\nSaveRejectImages=1\n")
append(sys.argv[2], "\n[SaveImage]\nPassEntry=\n[PassEntry]\nRejectBank=-1\nImageName=1\n"
       "ImageDirectoryName=Passes\nPath=%s\n" % sys.argv[3])
PY
mkdir -p "$WORK/saved"
cd "$WORK/config" || exit 1

# Until one product more than the list holds has been judged (at most 60 s), then SIGINT.
"$TESSARO" -CONSOLE 2> ../run.log &
run=$!
for i in $(seq 600); do
    [ "$(grep -cF -- "$counted" ../run.log)" -gt "$products" ] && break
    kill -0 $run 2> /dev/null || break
    sleep 0.1
done
kill -INT $run
wait $run
code=$?
[ $code -eq 0 ] || { cat ../run.log; fail "exit code $code"; }
grep -h -e "Out of memory" -e "not inspected" ../run.log && fail "a product was not inspected"

# Each product's lines: its count, then the analyser's reject when it rejects it.
python3 - ../run.log verdicts.txt "$counted" <<'PY' || fail "verdicts differ from the list"
import sys
log, listing, counted = sys.argv[1:4]
seen = []
for line in open(log, errors="replace"):
    if counted in line:
        seen.append("pass")
    elif "ObjectAnalyser(" in line and "rejecting" in line and seen:
        seen[-1] = "reject"
# The last product's reject may still be on its way.
seen = seen[:-1]
expected = [l.split()[-1] for l in open(listing) if l.strip() and not l.startswith("#")]
n = len(expected)
print("seen", seen)
# The demo images come round in order; the run may begin with any of them.
if len(seen) < n or not any(seen[:n] == expected[k:] + expected[:k] for k in range(n)):
    sys.exit("seen %s, listed %s" % (seen, expected))
PY
# The repository: started and quit journalled, one run ended at exit, each reject's row naming
# an image file of the run's folder that kqftool reads, the run's reject page.
python3 - _repository "$KQFTOOL" <<'PY' || fail "repository"
import os, sqlite3, subprocess, sys
folder, kqftool = sys.argv[1:3]
con = sqlite3.connect(os.path.join(folder, "repository.edb"))
events = [t for (t,) in con.execute("SELECT eventstring FROM events ORDER BY eventkey")]
assert events[0] == "Tessaro started" and events[-1] == "Tessaro quit", events
runs = con.execute("SELECT productrunkey, productname, endtime, productrunname FROM productruns").fetchall()
assert len(runs) == 1 and runs[0][1] == "Object Product" and runs[0][2], runs
key, _, _, name = runs[0]
files = [f for (f,) in con.execute("SELECT path FROM rejectimages WHERE productrunkey = ?", (key,))]
assert len(files) > 0, "no reject stored"
page = open(os.path.join(folder, name, "rejects.html"), encoding="utf-8-sig").read()
for f in files:
    subprocess.run([kqftool, "info", os.path.join(folder, name, f)], check=True,
                   stdout=subprocess.DEVNULL)
    assert 'href="%s"' % f in page, f
assert page.rstrip().endswith("</BODY>"), "reject page not ended"
print("run", name, "rejects", len(files))
PY
passes=$(ls ../saved/Passes/*.kqf 2> /dev/null | wc -l)
[ "$passes" -gt 0 ] || fail "no pass saved by the [SaveImage] entry"
"$KQFTOOL" info "$(ls ../saved/Passes/*.kqf | head -1)" > /dev/null || fail "saved pass unreadable"
echo "PASS"
