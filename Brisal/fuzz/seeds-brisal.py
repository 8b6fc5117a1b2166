# Seeds of the firmware's readers: byte 0 picks the reader (0 TCP commands, 1 serial commands,
# 2 an HTTP request, 3 a discovery datagram); the requests are the tools' and the tests'.
import os, sys
out = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
description = open(os.path.join(here, '../../samples/brisal/description.xml'), 'rb').read()
cases = {
    'queries': b'\0DetectorConfig?\rDetectorScanRate?\rDetectorTemperature?\rDetectorMaxLength?\r',
    'settings': b'\0DetectorScanRate=1200\rDetectorExposureTime=100\rDetectorMode=32768\rDetectorState=Offsets\rDetectorScanning=0\r',
    'serial': b'\1DetectorDescription?\rDetectorDescription=<root/>\rDetectorReboot=0\rHarnel=3\r',
    'get': b'\2GET /description.xml HTTP/1.1\r\nHOST: 127.0.0.1\r\n\r\n',
    'put': b'\2PUT /description.xml HTTP/1.1\r\nCONTENT-LENGTH: %d\r\n\r\n' % len(description) + description,
    'search': b'\3M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: "ssdp:discover"\r\nMX: 0\r\nST: urn:qdcvnq:device:*\r\n\r\n',
    'dhcp': b'\3FORCE-DHCP * HTTP/1.1\r\nTARGET: 127.0.0.1\r\n\r\n',
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
