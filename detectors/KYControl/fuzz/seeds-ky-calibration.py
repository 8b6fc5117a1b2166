# Seeds of the gain and offset files: "gain offset" a line per pixel of the 128, as the
# commander's SaveOffGainOffset writes them, and files its tests refuse.
import os, sys
out = sys.argv[1]
cases = {
    'saved': b''.join(b'%g %d\n' % (1 + x / 64, x) for x in range(128)),
    'ones': b'1 0\n' * 128,
    'short': b'4 12\n2.5 15\n',
    'signed-offset': b'4 12\n2 -15\n' + b'1 0\n' * 126,
    'tail': b'4 12\n2 15z\n' + b'1 0\n' * 126,
    'large': b'1e+07 18446744073709551615\n' * 128,
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
