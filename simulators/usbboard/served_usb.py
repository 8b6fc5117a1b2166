"""Client side of a served USB device (a stream socket "usb-VVVV-PPPP-CC-<serial>" in the
runtime folder), written from the frame description: each transfer is a request frame and its
reply frame, little-endian, each led by the size of the rest.

  request: u32 size, u32 sequence, u8 kind (1 control, 2 bulk, 3 clear halt), u8 request type
           or endpoint, u8 request, u8 0, u16 value, u16 index, u32 length, u32 time-out ms,
           then the bytes of a host-to-device transfer;
  reply:   u32 size, u32 sequence, i32 result (bytes or a negative error), then the bytes read.

One connection per endpoint.
"""
import glob
import os
import socket
import struct


class WireError(Exception):
    pass


def find(folder, vendor, product):
    paths = glob.glob(os.path.join(folder, "usb-%04x-%04x-*" % (vendor, product)))
    if len(paths) != 1:
        raise WireError("expected one served device, found %d" % len(paths))
    return paths[0]


class Endpoint:
    def __init__(self, path):
        # the device's name, not the socket's peer name: a device is bound under another
        # name and renamed when it is ready
        self.path = path
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(10)
        self.sock.connect(path)
        self.sequence = 0

    def _recv(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise WireError("device closed the connection")
            data += chunk
        return data

    def transfer(self, kind, endpoint, request=0, value=0, index=0, length=0, data=b"",
                 timeout_ms=2000):
        self.sequence += 1
        body = struct.pack("<IBBBBHHII", self.sequence, kind, endpoint, request, 0, value, index,
                           length, timeout_ms) + data
        self.sock.sendall(struct.pack("<I", len(body)) + body)
        (size,) = struct.unpack("<I", self._recv(4))
        if size < 8:
            raise WireError("reply of %d bytes" % size)
        sequence, result = struct.unpack("<Ii", self._recv(8))
        payload = self._recv(size - 8)
        if sequence != self.sequence:
            raise WireError("reply sequence %d for %d" % (sequence, self.sequence))
        if result < 0 and payload:
            raise WireError("error %d with %d bytes" % (result, len(payload)))
        if (endpoint & 0x80) and result >= 0 and len(payload) != result:
            raise WireError("result %d with %d bytes" % (result, len(payload)))
        if (endpoint & 0x80) and len(payload) > length:
            raise WireError("%d bytes for a read of %d" % (len(payload), length))
        return result, payload

    def control_in(self, request, value, index, length):
        return self.transfer(1, 0xC0, request, value, index, length)

    def control_out(self, request, value, index=0, data=b""):
        return self.transfer(1, 0x40, request, value, index, len(data), data)

    def bulk_in(self, endpoint, length, timeout_ms=2000):
        return self.transfer(2, endpoint, length=length, timeout_ms=timeout_ms)
