# Seeds of the PNOZmulti 2 answers: byte 0 the largest element id, then one answer per request
# (a 16-bit length and the frame) as the simulated safety system frames them
# (simulators/serialdevices): the identity, the states, the alarm states and the diagnostic
# words, with a refusal, an error reply, a short frame and a bad check sum among them.
import os, struct, sys
out = sys.argv[1]
def frame(service, index, payload):
    body = [0x2F, 0, 0, 0, service, index] + list(payload)
    body.append((-sum(body)) & 0xFF)
    return bytes([5, 0x15, 0, len(body)] + body + [0x10])
def answer(b):
    return struct.pack('>H', len(b)) + b
identity = (1100000).to_bytes(4, 'big') + (31337).to_bytes(4, 'big') + b'\x00\x61\x02\x03' + b'\0'
states = bytes([1, 2, 3, 4, 7, 0, 0, 0]) + bytes(5)
def round_(groups, words=lambda i: i):
    a = answer(frame(90, 0, identity)) + answer(frame(20, 0, states)) + answer(frame(21, 0, bytes(13)))
    a += answer(frame(20, 0, states))
    for g in range(groups):
        p = b''.join(struct.pack('>H', words(6 * g + 1 + k)) for k in range(6)) + b'\0'
        a += answer(frame(70, g, p))
    return a
error_body = [17, 0, 0, 0]
cases = {
    'one': bytes([6]) + round_(1),
    'all': bytes([100]) + round_(17, lambda i: 0x100 * i + 1),
    'faults': bytes([12]) + answer(bytes([5, 2, 0, 1, 0, 0x10]))
              + answer(bytes([5, 0x15, 0, 5] + error_body + [(-sum(error_body)) & 0xFF, 0x10]))
              + answer(bytes([5, 0x15, 0, 2, 0x2F, 0xD1, 0x10]))
              + answer(frame(20, 0, states)[:-2] + b'\x00\x10') + round_(2),
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
