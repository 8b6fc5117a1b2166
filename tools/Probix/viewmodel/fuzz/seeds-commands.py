# Seeds of the remote-command lines: a client's session as the tool's remote control sends
# it (reads, writes, an addressed detector, the repeat of an empty line, a backspace), and the
# corners: a line of 64 bytes, a value past 64 bits, a line with two '='.
import os, sys
out = sys.argv[1]
cases = {
    'session': '\rLineRate?\r\rDetectors?\rDetector[B].Name?\rLineRate=800\rBeltSpeed=20\r'
               'Exposure=50\rHighGain=1\rTestMode=0\rLineSyncMode=2\rReset=1\rDiodeValues?\r',
    'edit': 'Lx\bineRate?\rDetector[1234].LineRate=1000\r\n?\r',
    'corners': 'x' * 64 + 'Rate?\rLineRate=99999999999999999999\rBeltSpeed=-1\ra=b=c\r'
               'Detector[].Name?\rDetector[A]\r=\r',
}
for name, text in cases.items():
    open(os.path.join(out, name), 'wb').write(text.encode())
