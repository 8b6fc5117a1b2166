# Seeds of the power-down unit's messages on COM1: status characters, the acknowledgement,
# value reports ('R', index, value) and the power-down request, as the tests have the
# simulated unit send them.
import os, sys
out = sys.argv[1]
cases = {
    'status': b'0Y1',
    'values': b'R\x00\x10R\x04\xffR\x05\x01Y',
    'powerdown': b'YR\x02\x7fU',
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
