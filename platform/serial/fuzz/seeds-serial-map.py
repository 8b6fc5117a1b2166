# Seeds of the serial port map: lines as the device rigs of the tests write them (COMn=path of a
# pseudo-terminal), with blanks around the "=", CR line ends, "\\.\" names and lines that are none.
import os, sys
out = sys.argv[1]
cases = {
    'rig': b'COM6=/tmp/rig/pty-a\nCOM8=/tmp/rig/pty-b\n',
    'blanks': b'COM1 \t= \t/dev/ttyUSB0\r\n\\\\.\\COM8=/dev/ttyUSB1\r\n',
    'odd': b'# a comment\n=nothing\nCOM=x\ncom0999=/dev/pts/3\nCOM100001=/dev/big\nCOM6',
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
