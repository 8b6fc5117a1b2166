#!/usr/bin/python3
"""A Hitachi WJ200 or Moeller DF51 frequency drive as a Modbus RTU slave on a serial port.

Usage: drive_sim.py --model wj200|df51 --port PATH --control FILE --log FILE [--ready FILE]

The test steers the drive through the control file (JSON, re-read whenever it changes):
  status          value of the status register (3)
  fault           last fault code (register 18)
  min_freq        minimum operating frequency in Hz
  coil26_busy_ms  how long the parameter-store coil (26) stays set after a parameter write
  silent          true: requests are carried out but never answered
  exception       non-zero: every request is answered with this exception code
  registers       {"wire address": [words]} holding registers set as given
Every request the drive sees is appended to the log file as one JSON line:
  {"fc": function, "addr": wire address, "count": n} for reads,
  {"fc": function, "addr": wire address, "values": [...]} for writes.
"""
import argparse
import asyncio
import json
import logging
import os
import time

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.pdu import ExceptionResponse
from pymodbus.server import StartAsyncSerialServer
from pymodbus.transaction import ModbusRtuFramer

# Wire addresses (register or coil number minus 1).
STATUS = 2
FAULT = 17
RESET_COIL = 3
STORE_COIL = 25
MODELS = {
    # minimum operating frequency register, its scale, two words, store registers
    "wj200": {"min": 4688, "scale": 100, "wide": True, "stores": (4688, 2303)},
    "df51": {"min": 4186, "scale": 10, "wide": False, "stores": (4186, 2304)},
}


class Drive(ModbusSlaveContext):
    def __init__(self, model, control, log):
        super().__init__(
            co=ModbusSequentialDataBlock(0, [0] * 64),
            di=ModbusSequentialDataBlock(0, [0] * 64),
            hr=ModbusSequentialDataBlock(0, [0] * 5000),
            ir=ModbusSequentialDataBlock(0, [0] * 64),
            zero_mode=True,
        )
        self.model = MODELS[model]
        self.control_path = control
        self.log_path = log
        self.stamp = None
        self.busy_ms = 0
        self.busy_until = 0.0
        self.silent = False
        self.exception = 0
        self.put(STATUS, [2])
        self.set_min_freq(10.0)
        self.put_coil(1, True)  # coil 2: forward

    def put(self, addr, values):
        super().setValues(3, addr, values)

    def put_coil(self, addr, on):
        super().setValues(1, addr, [on])

    def set_min_freq(self, hz):
        raw = int(round(hz * self.model["scale"]))
        words = [(raw >> 16) & 0xFFFF, raw & 0xFFFF] if self.model["wide"] else [raw]
        self.put(self.model["min"], words)

    def poll_control(self):
        try:
            st = os.stat(self.control_path)
        except OSError:
            return
        stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
        if stamp == self.stamp:
            return
        try:
            with open(self.control_path, encoding="utf-8") as f:
                ctl = json.load(f)
        except (OSError, ValueError):
            return
        self.stamp = stamp
        if "status" in ctl:
            self.put(STATUS, [int(ctl["status"])])
        if "fault" in ctl:
            self.put(FAULT, [int(ctl["fault"])])
        if "min_freq" in ctl:
            self.set_min_freq(float(ctl["min_freq"]))
        for addr, words in ctl.get("registers", {}).items():
            self.put(int(addr), [int(w) for w in words])
        self.busy_ms = int(ctl.get("coil26_busy_ms", 0))
        self.silent = bool(ctl.get("silent", False))
        self.exception = int(ctl.get("exception", 0))

    def log(self, entry):
        with open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def validate(self, fc, address, count=1):
        self.poll_control()
        return super().validate(fc, address, count)

    def getValues(self, fc, address, count=1):
        if fc in (1, 2, 3, 4):  # a write reads back its values for the answer
            self.log({"fc": fc, "addr": address, "count": count})
        if fc == 1 and address <= STORE_COIL < address + count:
            values = super().getValues(fc, address, count)
            values[STORE_COIL - address] = time.monotonic() < self.busy_until
            return values
        return super().getValues(fc, address, count)

    def setValues(self, fc, address, values):
        values = [int(v) if not isinstance(v, bool) else (1 if v else 0) for v in values]
        self.log({"fc": fc, "addr": address, "values": values})
        super().setValues(fc, address, values)
        if address in self.model["stores"]:
            self.busy_until = time.monotonic() + self.busy_ms / 1000.0
        if fc == 5 and address == RESET_COIL and values and values[0]:
            self.put(STATUS, [2])
            self.put(FAULT, [0])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", choices=sorted(MODELS), required=True)
    ap.add_argument("--port", required=True)
    ap.add_argument("--control", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--ready")
    ap.add_argument("--slave", type=int, default=1)
    args = ap.parse_args()
    logging.basicConfig(level=logging.CRITICAL)
    drive = Drive(args.model, args.control, args.log)
    context = ModbusServerContext(slaves={args.slave: drive}, single=False)

    def manipulate(response):
        drive.poll_control()
        if drive.silent:
            response.should_respond = False
        elif drive.exception:
            fc = response.function_code & 0x7F
            ex = ExceptionResponse(fc, drive.exception)
            ex.unit_id = response.unit_id
            ex.transaction_id = response.transaction_id
            return ex, False
        return response, False

    async def run():
        server = await StartAsyncSerialServer(
            context=context,
            framer=ModbusRtuFramer,
            port=args.port,
            baudrate=19200,
            ignore_missing_slaves=True,
            response_manipulator=manipulate,
            defer_start=True,
        )
        await server.start()
        if args.ready:
            with open(args.ready, "w", encoding="utf-8") as f:
                f.write("ready\n")
        await server.serve_forever()

    asyncio.run(run())


if __name__ == "__main__":
    main()
