# Seeds of the firmware update: address, chosen file and host key, each NUL-ended, then the
# firmware file as the detector's build writes it (its version text before the marker), and
# the corners: a path with blanks, quotes and wildcards, a key with a second line, an option
# for an address, a file without marker or version.
import os, sys
out = sys.argv[1]
program = b'v.2.3.4-rc1 build\x00' + bytes(range(256)) * 8 + b'[Brisal: main]' + b'\x7fELF' * 64
key = 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEa+b/c= probix@bench'
cases = {
    'plain': ('127.0.0.1', '/home/service/Firmware/KontronSMARC.bin', key, program),
    'odd': ('127.0.0.2', '/tmp/Probix "test" [*]/Firmware/VarisciteSOM.bin\\x', '', program),
    'inject': ('-oProxyCommand=x', 'a\nrm -rf /', key + '\nevil ssh-rsa AAAA', b'[Brisal: no version'),
    'nomarker': ('host.local', 'f', 'k', b'v.1.0.0 but no marker'),
}
for name, (address, path, hostkey, content) in cases.items():
    head = b''.join(s.encode() + b'\0' for s in (address, path, hostkey))
    open(os.path.join(out, name), 'wb').write(head + content)
