#!/bin/sh
# The README's default sample under a real X server (start it under run-under-xvfb), from the
# sample's own gui.ini as the run command gives it: once images pass the lane, the first
# picture of the screen shows the product at the default display settings, its pixels clearly
# darker than the view's ground. The picture is kept (first.png) for a person to look at.
# Usage: TessaroDefaultScreen.sh TESSARO SAMPLES WORKDIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
SAMPLES=$2
WORK=$3
# Whether the picture shows the product clearly darker than the view's ground.
product_shown() {
python3 - "$1" <<'PY'
import subprocess, sys
# The lane view right of the tool bar, below its header and above the status bar.
ppm = subprocess.run(["convert", sys.argv[1], "-crop", "700x600+55+50", "-colorspace", "gray",
                      "-depth", "8", "gray:-"], stdout=subprocess.PIPE, check=True).stdout
counts = [0] * 256
for v in ppm:
    counts[v] += 1
# The view's ground where no image lies: the most common value of its left column.
column = [ppm[y * 700] for y in range(600)]
ground = max(set(column), key=column.count)
product = sum(n for v, n in enumerate(counts) if v < ground - 60)
share = 100 * product // len(ppm)
print(f"view ground {ground}, {share}% of the view at least 60 levels darker")
if share < 5:
    print("FAIL: the default sample's product is not clearly shown")
    sys.exit(1)
PY
}
. "$here/RunFolders.sh"
scratch_run "$WORK" "$SAMPLES"
TESSARO=$(program_folder "$1" "$WORK/bin")
sh "$here/../../../scripts/fresh-gui-ini" "$SAMPLES" "$WORK/bin" || exit 1
cd "$WORK/config" || exit 1
ODBCSYSINI=$(sh "$here/../../../scripts/sample-odbc" .) || exit 1
export ODBCSYSINI
"$TESSARO" -CONSOLE 2> ../run.log &
run=$!
for i in $(seq 900); do
    grep -q "Runtime Tp 2 Processor Pipe: " ../run.log && break
    kill -0 $run 2> /dev/null || break
    sleep 0.1
done
# A loaded machine may draw the first images some seconds after the lane passes them: the
# screen is grabbed each second until the product shows, for 30 s at most.
shown=1
for i in $(seq 30); do
    sleep 1
    import -silent -window root -depth 8 ../first.png 2> /dev/null
    product_shown ../first.png
    shown=$?
    [ $shown -eq 0 ] && break
    kill -0 $run 2> /dev/null || break
done
kill -INT $run
wait $run || { tail -20 ../run.log; echo "FAIL: exit code"; exit 1; }
[ $shown -eq 0 ] || exit 1
# At level 0 too every tool bar button shows its picture.
convert ../first.png -depth 8 ../first.ppm || exit 1
PYTHONDONTWRITEBYTECODE=1 python3 -c "
import sys
sys.path.insert(0, '$here')
import TessaroScreen as screen
failures = screen.tool_bar_failures(screen.read_ppm('../first.ppm'), 'level 0')
for f in failures:
    print('FAIL:', f)
sys.exit(1 if failures else 0)"
