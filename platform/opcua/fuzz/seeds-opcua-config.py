# Seeds of the "ServerConfig.xml" reader: the shipped sample, and the forms the server's tests
# give it (a "None" policy, a path in the URL, a bad URL, no PKI folder).
import os, sys
out = sys.argv[1]
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..')
with open(os.path.join(root, 'samples', 'ServerConfig.xml'), 'rb') as f:
    sample = f.read()
cases = {
    'sample': sample,
    'none': b'<ServerConfig><Endpoint Url="opc.tcp://localhost:4841/x"><Security Policy="None"><Mode>Sign</Mode></Security>'
            b'</Endpoint><PkiFolder>/abs/pki</PkiFolder><UsersFile>u.txt</UsersFile></ServerConfig>',
    'bad-url': b'<ServerConfig><Endpoint Url="http://x:1"/></ServerConfig>',
    'no-pki': b'<?xml version="1.0"?><ServerConfig><Endpoint Url="opc.tcp://h:65535"/></ServerConfig>',
    'entities': b'<!DOCTYPE ServerConfig [<!ENTITY p "pki">]><ServerConfig><PkiFolder>&p;&#x41;</PkiFolder></ServerConfig>',
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
