#!/bin/sh
# The layer check on small trees: a clean one passes; an upward include, simulated
# hardware in product code, a folder's test support outside the tests that may use it, a
# folder with no row, a folder cycle, a system header in product code and a machine call from
# the set-up dialogs each fail with the file and line.
set -eu
check="$(cd "$(dirname "$0")/.." && pwd)/check-layers"
. "$(dirname "$0")/planted-tree.sh"

expect_breach() {  # expect_breach TEXT [OPTION]: the check fails and prints TEXT
    if out=$("$check" ${2:-"--no-unused"} "$tmp" 2>&1); then
        echo "FAIL: check-layers passed; expected: $1"
        exit 1
    fi
    case "$out" in
    *"$1"*) ;;
    *) echo "FAIL: expected '$1' in:"; echo "$out"; exit 1 ;;
    esac
}

put platform/sync/Sync.h '#pragma once'
put Base/Trace.h '#pragma once' '#include "platform/sync/Sync.h"'
put tessaro/core/records/Pool.h '#pragma once' '#include "Base/Trace.h"' '#include <vector>' '#include "gtest/gtest.h"'
put tessaro/core/records/Pool.cpp '#include "Pool.h"'
put simulators/board/Rig.h '#pragma once' '#include "Base/Trace.h"'
put Base/tests/TraceTest.cpp '#include "simulators/board/Rig.h"'
"$check" --no-unused "$tmp" || { echo "FAIL: clean tree rejected"; exit 1; }

put Base/ThreadPool.cpp '// waits on pool events' '#include "tessaro/core/records/Pool.h"'
expect_breach 'Base/ThreadPool.cpp:2: Base may not include tessaro/core/records'
rm "$tmp/Base/ThreadPool.cpp"

put IOBMachine/machine/Machine.cpp '#include "tessaro/core/records/Pool.h"'
expect_breach 'IOBMachine/machine/Machine.cpp:1: IOBMachine may not include tessaro/core/records'
rm -r "$tmp/IOBMachine"

# The machine's folders against each other: the machine builds its detectors and devices on
# the declarations in machine/shared; none of those reaches up into the machine, and the tests
# of the detectors and devices may run them on the machine's board object.
put IOBMachine/machine/shared/MachineConfig.h '#pragma once' '#include "Base/Trace.h"'
put IOBMachine/detectors/Detector.h '#pragma once' '#include "IOBMachine/machine/shared/MachineConfig.h"'
put IOBMachine/devices/InkjetPrinter.h '#pragma once' '#include "IOBMachine/machine/shared/MachineConfig.h"'
put IOBMachine/machine/IOBTavo.h '#pragma once' '#include "IOBMachine/detectors/Detector.h"' \
    '#include "IOBMachine/devices/InkjetPrinter.h"'
put IOBMachine/detectors/tests/DetectorTest.cpp '#include "IOBMachine/machine/IOBTavo.h"'
"$check" --no-unused "$tmp" || { echo "FAIL: the machine's folders in their order rejected"; exit 1; }
put IOBMachine/detectors/LineAcquisition.cpp '#include "IOBMachine/machine/IOBTavo.h"'
expect_breach 'IOBMachine/detectors/LineAcquisition.cpp:1: IOBMachine/detectors may not include IOBMachine ('
rm "$tmp/IOBMachine/detectors/LineAcquisition.cpp"
put IOBMachine/devices/PowerDown.cpp '#include "IOBMachine/machine/IOBTavo.h"'
expect_breach 'IOBMachine/devices/PowerDown.cpp:1: IOBMachine/devices may not include IOBMachine ('
rm "$tmp/IOBMachine/devices/PowerDown.cpp"
put IOBMachine/machine/shared/MachineConfig.cpp '#include "IOBMachine/detectors/Detector.h"'
expect_breach 'IOBMachine/machine/shared/MachineConfig.cpp:1: IOBMachine/machine/shared may not include IOBMachine/detectors'
rm -r "$tmp/IOBMachine"

# LineScopeLib's folders: the diagnostics pages may not reach the shutter detection above them.
put LineScopeLib/shutter/ShutterCL.h '#pragma once'
put LineScopeLib/diagnostics/PageDiagServo.cpp '#include "LineScopeLib/shutter/ShutterCL.h"'
expect_breach 'LineScopeLib/diagnostics/PageDiagServo.cpp:1: LineScopeLib/diagnostics may not include LineScopeLib/shutter'
rm -r "$tmp/LineScopeLib"

put Base/Board.cpp '#include "../simulators/board/Rig.h"'
expect_breach 'Base/Board.cpp:1: Base may not include simulators/board'
rm "$tmp/Base/Board.cpp"

# Tests of every layer make their scratch folders through the one helper; product code of a
# lower layer may not.
put Base/testsupport/ScratchFolder.h '#pragma once' '#include "platform/sync/Sync.h"'
put platform/sync/tests/SyncTest.cpp '#include "Base/testsupport/ScratchFolder.h"'
"$check" --no-unused "$tmp" || { echo "FAIL: scratch folder refused to a platform test"; exit 1; }
put platform/sync/Wait.cpp '#include "Base/testsupport/ScratchFolder.h"'
expect_breach 'platform/sync/Wait.cpp:1: platform/sync may not include Base'
rm -r "$tmp/platform/sync/tests" "$tmp/platform/sync/Wait.cpp"

put elsewhere/Thing.cpp '#include "Base/Trace.h"'
expect_breach 'elsewhere/Thing.cpp:1: folder elsewhere has no row'
rm -r "$tmp/elsewhere"

# A service tool's folders are layers of their own: its utilities may not reach up into its
# detector access.
put tools/Probix/access/Detector.h '#pragma once'
put tools/Probix/utils/Log.cpp '#include "tools/Probix/access/Detector.h"'
expect_breach 'tools/Probix/utils/Log.cpp:1: tools/Probix/utils may not include tools/Probix/access'
rm -r "$tmp/tools"

# The setup dialogs see the application only through the host interfaces below them.
put gui/host/GuiCore.h '#pragma once'
put gui/app/MainFrame.h '#pragma once' '#include "gui/host/GuiCore.h"'
put gui/setup/AutoZeroDlg.cpp '#include "gui/host/GuiCore.h"'
"$check" --no-unused "$tmp" || { echo "FAIL: a host interface refused to gui/setup"; exit 1; }
put gui/setup/AutoZeroDlg.cpp '#include "gui/host/GuiCore.h"' '#include "gui/app/MainFrame.h"'
expect_breach 'gui/setup/AutoZeroDlg.cpp:2: gui/setup may not include gui/app'
rm -r "$tmp/gui"

# The setup dialogs' folders and the operator screens' folders in their order: the product
# panels build on the limits panels, the operator panels on the viewers, never the other way.
put gui/setup/limits/AutoZeroDlg.h '#pragma once'
put gui/setup/products/ProductCopyDlg.cpp '#include "gui/setup/limits/AutoZeroDlg.h"'
put gui/screens/viewers/HTMLDlg.h '#pragma once'
put gui/screens/panels/InfoDlg.cpp '#include "gui/screens/viewers/HTMLDlg.h"'
"$check" --no-unused "$tmp" || { echo "FAIL: the GUI sub-folders in their order rejected"; exit 1; }
put gui/setup/limits/AutoZeroDlg.cpp '#include "gui/setup/products/ProductCopyDlg.h"'
put gui/setup/products/ProductCopyDlg.h '#pragma once'
expect_breach 'gui/setup/limits/AutoZeroDlg.cpp:1: gui/setup/limits may not include gui/setup/products'
rm "$tmp/gui/setup/limits/AutoZeroDlg.cpp"
put gui/screens/panels/InfoDlg.h '#pragma once'
put gui/screens/viewers/HTMLDlg.cpp '#include "gui/screens/panels/InfoDlg.h"'
expect_breach 'gui/screens/viewers/HTMLDlg.cpp:1: gui/screens/viewers may not include gui/screens/panels'
rm "$tmp/gui/screens/viewers/HTMLDlg.cpp"
# One floor each: the shell below the set-up dialogs, the set-up dialogs below the screens.
put gui/shell/NorvoDlg.cpp '#include "gui/setup/limits/AutoZeroDlg.h"'
expect_breach 'gui/shell/NorvoDlg.cpp:1: gui/shell may not include gui/setup/limits'
rm "$tmp/gui/shell/NorvoDlg.cpp"
put gui/setup/limits/AutoZeroDlg.cpp '#include "gui/screens/panels/InfoDlg.h"'
expect_breach 'gui/setup/limits/AutoZeroDlg.cpp:1: gui/setup/limits may not include gui/screens/panels'
rm -r "$tmp/gui"

# A folder's own test support serves the tests of every folder that may use that folder, and
# neither its product code nor the tests of a folder below it.
put gui/host/GuiCore.h '#pragma once'
put gui/app/MainFrame.h '#pragma once' '#include "gui/host/GuiCore.h"'
put gui/app/testsupport/DocTestSupport.h '#pragma once' '#include "gui/app/MainFrame.h"'
put gui/app/tests/DocumentsTest.cpp '#include "gui/app/testsupport/DocTestSupport.h"'
"$check" --no-unused "$tmp" || { echo "FAIL: a folder's test support refused to its tests"; exit 1; }
put gui/app/MainFrame.cpp '#include "gui/app/testsupport/DocTestSupport.h"'
expect_breach 'gui/app/MainFrame.cpp:1: gui/app may not include gui/app/testsupport'
rm "$tmp/gui/app/MainFrame.cpp"
put gui/host/tests/GuiCoreTest.cpp '#include "gui/app/testsupport/DocTestSupport.h"'
expect_breach 'gui/host/tests/GuiCoreTest.cpp:1: gui/host may not include gui/app/testsupport'
rm -r "$tmp/gui"

# System headers: product code reaches the system through platform/; the platform layer, the
# firmware, test code, simulated hardware and benchmarks include them directly. Standard and
# compiler headers are no system headers.
put platform/net/Net.cpp '#include <sys/socket.h>'
put Brisal/src/Stream.cpp '#include <poll.h>'
put tessaro/plant/tests/ServerTest.cpp '#include <sys/socket.h>'
put Base/testsupport/Pty.h '#pragma once' '#include <termios.h>'
put simulators/board/Pipe.cpp '#include <unistd.h>'
put bench/Lines.cpp '#include <pthread.h>'
put tessaro/plant/Export.cpp '#include <cstdio>' '#include <cpuid.h>' '#include <time.h>'
"$check" --no-unused "$tmp" || { echo "FAIL: a system header refused where it is allowed"; exit 1; }
put tessaro/plant/Server.cpp '#include <vector>' '#include <sys/socket.h>'
expect_breach 'tessaro/plant/Server.cpp:2: <sys/socket.h> is a system header: go through platform/'
put tessaro/plant/Server.cpp '#include <netinet/in.h>'
expect_breach 'tessaro/plant/Server.cpp:1: <netinet/in.h> is a system header'
rm "$tmp/tessaro/plant/Server.cpp"
put tools/Probix/net/Client.cpp '#  include <unistd.h>'
expect_breach 'tools/Probix/net/Client.cpp:1: <unistd.h> is a system header'
rm "$tmp/tools/Probix/net/Client.cpp"
# The main program's start and frames and the operator screens as well.
put gui/app/NorvoApp.cpp '#include <signal.h>'
expect_breach 'gui/app/NorvoApp.cpp:1: <signal.h> is a system header'
put gui/screens/panels/InfoDlg.h '#pragma once' '#include <sys/types.h>'
expect_breach 'gui/screens/panels/InfoDlg.h:2: <sys/types.h> is a system header'
rm -r "$tmp/gui" "$tmp/Brisal" "$tmp/bench" "$tmp/tessaro/plant" "$tmp/Base/testsupport" \
    "$tmp/simulators/board/Pipe.cpp" "$tmp/platform/net"
# The set-up dialogs and the operator screens reach the machine only through gui/host: no
# include of the machine or the line scope, whatever the rows below them grant, and no call of
# the machine's entry points even without one (their tests may); the application may both.
put IOBMachine/machine/shared/Machine.h '#pragma once'
put LineScopeLib/LineScopeLib.h '#pragma once'
put gui/host/MachineHost.h '#pragma once'
put gui/setup/calibration/OutputSignalDlg.cpp '#include "gui/host/MachineHost.h"' \
    '#include "tessaro/core/records/Pool.h"' '// no longer GetMachine()->GetIOBTavo()'
put gui/setup/calibration/tests/OutputSignalTest.cpp 'bool Present() { return GetMachine(); }'
put gui/app/AppMachineHost.cpp '#include "IOBMachine/machine/shared/Machine.h"' \
    '#include "LineScopeLib/LineScopeLib.h"' 'bool Present() { return GetMachine(); }'
"$check" --no-unused "$tmp" || { echo "FAIL: the machine host's layout rejected"; exit 1; }
put gui/setup/calibration/OutputSignalDlg.cpp '#include "gui/host/MachineHost.h"' \
    '#include "IOBMachine/machine/shared/Machine.h"'
expect_breach 'gui/setup/calibration/OutputSignalDlg.cpp:2: gui/setup/calibration may not include IOBMachine/machine/shared'
put gui/setup/calibration/OutputSignalDlg.cpp '#include "gui/host/MachineHost.h"' \
    'void Switch(bool on) { GetMachine()->GetIOBTavo()->SetReservedOut(1, on); }'
expect_breach 'gui/setup/calibration/OutputSignalDlg.cpp:2: gui/setup/calibration calls the machine (GetMachine)'
rm "$tmp/gui/setup/calibration/OutputSignalDlg.cpp"
put gui/screens/panels/MachineDlg.cpp '#include "LineScopeLib/LineScopeLib.h"'
expect_breach 'gui/screens/panels/MachineDlg.cpp:1: gui/screens/panels may not include LineScopeLib'
put gui/screens/panels/MachineDlg.cpp 'bool Present() { return GetMachine(); }'
expect_breach 'gui/screens/panels/MachineDlg.cpp:1: gui/screens/panels calls the machine (GetMachine)'
rm -r "$tmp/gui" "$tmp/IOBMachine" "$tmp/LineScopeLib"

# The x86 vector headers only in platform/simd, which wraps them.
put platform/simd/Simd.h '#pragma once' '#include <immintrin.h>'
"$check" --no-unused "$tmp" || { echo "FAIL: the vector headers refused to platform/simd"; exit 1; }
put tessaro/core/records/Blend.cpp '#include "Pool.h"' '#  include <emmintrin.h>'
expect_breach 'tessaro/core/records/Blend.cpp:2: <emmintrin.h> outside platform/simd'
rm "$tmp/tessaro/core/records/Blend.cpp"

put platform/file/File.h '#pragma once' '#include "platform/time/Time.h"'
put platform/time/Time.h '#pragma once' '#include "platform/file/File.h"'
expect_breach 'folder cycle platform/file -> platform/time -> platform/file'

# A row that grants a folder its own files never include (Base includes no platform folder).
rm -r "$tmp/platform"
put Base/Trace.h '#pragma once'
expect_breach 'row Base grants platform/*, which no file of Base includes' --unused

echo "check-layers: all cases behave"
