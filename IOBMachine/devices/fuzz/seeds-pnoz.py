# Seeds of the PNOZ base unit's responses: the version response, then input and output
# responses, as the simulated base unit builds them (simulators/serialdevices).
import os, sys
out = sys.argv[1]
def version(modules, product=773100, device=1, serial=4711):
    r = bytearray(34)
    r[0:4] = product.to_bytes(4, 'big')
    r[4:8] = device.to_bytes(4, 'big')
    r[8:12] = serial.to_bytes(4, 'big')
    r[16], r[17] = 15, 3
    r[18:20] = (2024).to_bytes(2, 'big')
    for m in range(modules):
        r[21 + m] = 1
    return bytes(r)
def io(inputs, outputs, module_states=()):
    r = bytearray(34)
    r[0], r[1], r[2] = inputs & 0xFF, (inputs >> 8) & 0xFF, (inputs >> 16) & 0x0F
    r[3], r[4] = outputs & 0x0F, (outputs >> 4) & 0x03
    for m, v in enumerate(module_states):
        r[5 + 2 * m] = v
    return bytes(r)
cases = {
    'plain': version(0) + io(0x12345, 0x3F),
    'alarm': version(2) + io(0, 0x08, [0xFF, 0x01]) + io(0xFFFFF, 0x3F, [0, 0x80]),
    'modules': version(8) + io(0xABCDE, 0x3F, range(1, 9)),
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
