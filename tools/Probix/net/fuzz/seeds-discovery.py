# Seeds of the detector search: replies as the simulated detector module answers a search
# (each behind its sender byte and 16-bit length), with and without a description in the
# datagram, and the corners: a repeated sender, a location without a host, a port past 16
# bits, a ".dll" location, a reply that is no HTTP answer.
import os, struct, sys
out = sys.argv[1]
def reply(location, body='', extra=''):
    return ('HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: %s\r\nSERVER: Linux UPnP/1.0 Brisal/1.0\r\n'
            'ST: urn:schemas-upnp-org:device:Basic:1\r\nSVER: 1.2.3\r\n%s\r\n%s' % (location, extra, body))
def datagrams(*items):
    return b''.join(bytes([who]) + struct.pack('>H', len(text.encode())) + text.encode() for who, text in items)
desc = ('<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><device>'
        '<friendlyName>Module</friendlyName><serialNumber>1234</serialNumber></device></root>')
cases = {
    'search': datagrams((0, reply('http://127.0.0.1:8080/description.xml', desc)),
                        (1, reply('http://127.0.0.2/description.xml', desc)),
                        (0, reply('http://127.0.0.1:8080/description.xml', desc))),
    'corners': datagrams((2, reply('http://:80/x')), (3, reply('http://127.0.0.4:99999999999/d', desc)),
                         (3, reply('http://127.0.0.4/a.dll')), (1, 'NOTIFY * HTTP/1.1\r\n\r\n'),
                         (5, reply('http://localhost', '\x01binary')), (6, reply('ftp:/', desc)),
                         (7, reply('http://127.0.0.3:12:34/p', desc))),
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
