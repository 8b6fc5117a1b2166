# Seeds of the test tool's settings: 16-bit length of the ini part, the ini file, then
# calibration.csv, both as the tool writes them.
import os, struct, sys
out = sys.argv[1]
ini = ('[USBHarnel]\nnDetectorDelay=0\nwLineRate=800\nbyPackThreshold=230\ndwGrabLength=300\n'
       'bFixedLengthGrab=1\nnLeftBlanking=64\nnRightBlanking=448\nShowDiodes=1\nShowPixels=1\n'
       'UseDiodeLUT=0\nLUTSteps=1000\nMultiCal=0\nGamma=1.80\nIPAddress=127.0.0.1\nPort=25000\n').encode()
csv = 'offset, gain, limit25, gain25, limit50, gain50, limit75, gain75, full on\n'
csv += ''.join('%d,%f,%d,%f,%d,%f,%d,%f,%d\n' % (i, 1.0 + i / 100, 100, 1.0, 200, 1.0, 300, 1.0, 255) for i in range(8))
cases = {
    'both': struct.pack('>H', len(ini)) + ini + csv.encode(),
    'ini': struct.pack('>H', len(ini)) + ini.replace(b'\n', b'\r\n').replace(b'[USBHarnel]', b'[usbharnel]'),
    'csv': b'\0\0' + b'header\n1,2.5\n,,\n7,0.0,1,1,1,1,1,1,0\n',
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
