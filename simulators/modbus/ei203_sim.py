#!/usr/bin/python3
"""An Emerson EI203 servo drive as a Modbus RTU slave on a serial port, moving a shutter.

Usage: ei203_sim.py --port PATH --control FILE --log FILE [--ready FILE]

Switching an initiate coil (1101 + n) on runs motion command n (HR 1306 + 5n): HomeInitiate
homes (HOMING for homing_ms, then READY with the home sensor as home_sensor_after says),
IndexInitiate indexes (INDEXING for index_ms, or forever with stuck_indexing; the position
feedback IR 2026 then reads the index record's position), the jog commands (StartJogging with
its parameter, Jog+, Jog-, Jog+Fast, Jog-Fast) jog (JOGGING, the position moving by the jog
velocity HR 1151, default 1000 counts/s, five times that fast) until their coil is switched off
or a Stop or StopJogging command runs (DECELERATING for decel_ms, then READY). The test
steers the drive through the control file (JSON, re-read whenever it changes):
  axis               axis name (HR 5..16), default "GVCalibShutter"
  enabled            drive-enable input (DI 1), default true
  home_sensor        home sensor now (DI 69)
  home_sensor_after  home sensor after a homing run, default true
  faults             how many of the next mode readings while homing read FAULT
  stuck_indexing     true: an index move never ends
  store_stuck        true: the store into the memory (coil 1001) never ends
  homing_ms          how long one homing run lasts, default 50
  decel_ms           how long a jog takes to stop, default 50
  hr, ir             {"wire address": [values]} written into the tables
  silent             true: requests are carried out but never answered
  exception          non-zero: every request is answered with this exception code
Every request is appended to the log file as one JSON line like drive_sim.py's.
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

DISABLED, READY, FAULT, HOMING, INDEXING, JOGGING, DECELERATING = 0, 1, 2, 3, 4, 5, 6
ENABLE_DI = 0
HOME_DI = 64 + 4
INITIATE = 1100
MOTION = 1305
CLEAR_FAULT = 1006
STORE_NVM = 1001
POSITION_IR = 2025
JOG_VELOCITY_HR = 1150
INDEX_HR = 3000
# (direction, fast) of the jog commands: StartJogging's parameters, then types 6 to 9
JOG_PARAMETER = {0: (1, False), 1: (1, True), 2: (-1, False), 3: (-1, True)}
JOG_TYPE = {6: (1, False), 7: (-1, False), 8: (1, True), 9: (-1, True)}


class Drive(ModbusSlaveContext):
    def __init__(self, control, log):
        super().__init__(
            co=ModbusSequentialDataBlock(0, [0] * 1200),
            di=ModbusSequentialDataBlock(0, [0] * 128),
            hr=ModbusSequentialDataBlock(0, [0] * 10000),
            ir=ModbusSequentialDataBlock(0, [0] * 2100),
            zero_mode=True,
        )
        self.control_path = control
        self.log_path = log
        self.stamp = None
        self.silent = False
        self.exception = 0
        self.faults = 0
        self.home_after = True
        self.stuck = False
        self.store_stuck = False
        self.homing_ms = 50
        self.index_ms = 50
        self.decel_ms = 50
        self.mode = READY
        self.until = 0.0
        self.position = 0
        self.jog = None  # (command number, counts per second, start time, start position)
        self.index_target = 0
        self.set_axis("GVCalibShutter")
        super().setValues(2, ENABLE_DI, [1])
        # 0 Stop, 1 Home, 2 Index, 3 Jog+, 4 Jog- as the shutter's programming has them
        programmed = [3, 1, 2, 6, 7]
        for number, kind in enumerate(programmed):
            super().setValues(3, MOTION + 5 * number, [kind, 0])

    def set_axis(self, name):
        raw = name.encode("latin-1")[:24].ljust(24, b"\0")
        super().setValues(3, 4, [(raw[i] << 8) | raw[i + 1] for i in range(0, 24, 2)])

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
        if "axis" in ctl:
            self.set_axis(ctl["axis"])
        if "enabled" in ctl:
            super().setValues(2, ENABLE_DI, [1 if ctl["enabled"] else 0])
        if "home_sensor" in ctl:
            super().setValues(2, HOME_DI, [1 if ctl["home_sensor"] else 0])
        for table, fc in (("hr", 3), ("ir", 4)):
            for addr, values in ctl.get(table, {}).items():
                super().setValues(fc, int(addr), [int(v) for v in values])
        self.homing_ms = int(ctl.get("homing_ms", 50))
        self.decel_ms = int(ctl.get("decel_ms", 50))
        self.home_after = bool(ctl.get("home_sensor_after", True))
        self.faults = int(ctl.get("faults", 0))
        self.stuck = bool(ctl.get("stuck_indexing", False))
        self.store_stuck = bool(ctl.get("store_stuck", False))
        self.silent = bool(ctl.get("silent", False))
        self.exception = int(ctl.get("exception", 0))

    def log(self, entry):
        with open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def jog_position(self):
        if self.jog is None:
            return self.position
        _, speed, start, origin = self.jog
        return origin + int(speed * (time.monotonic() - start))

    def stop_jog(self):
        if self.jog is not None:
            self.position = self.jog_position()
            self.jog = None
            self.mode, self.until = DECELERATING, time.monotonic() + self.decel_ms / 1000.0

    def start_jog(self, number, direction, fast):
        hr = super().getValues(3, JOG_VELOCITY_HR, 2)
        speed = ((hr[0] << 16) | hr[1]) or 1000
        self.stop_jog()
        self.jog = (number, direction * speed * (5 if fast else 1), time.monotonic(),
                    self.position)
        self.mode = JOGGING

    def actual_mode(self):
        if not super().getValues(2, ENABLE_DI, 1)[0]:
            self.stop_jog()
            return DISABLED
        if self.mode == DECELERATING and time.monotonic() >= self.until:
            self.mode = READY
        if self.mode == HOMING and self.faults > 0:
            self.faults -= 1
            return FAULT
        if self.mode in (HOMING, INDEXING) and time.monotonic() >= self.until:
            if self.mode == INDEXING and self.stuck:
                return INDEXING
            if self.mode == HOMING:
                super().setValues(2, HOME_DI, [1 if self.home_after else 0])
                self.position = 0
            else:
                hr = super().getValues(3, INDEX_HR + 25 * self.index_target + 1, 2)
                self.position = (hr[0] << 16) | hr[1]
            self.mode = READY
        return self.mode

    def validate(self, fc, address, count=1):
        self.poll_control()
        return super().validate(fc, address, count)

    def getValues(self, fc, address, count=1):
        if fc in (1, 2, 3, 4):
            self.log({"fc": fc, "addr": address, "count": count})
        if fc == 4 and address == 0:
            return [self.actual_mode()] + super().getValues(fc, 1, count - 1) if count > 1 \
                else [self.actual_mode()]
        if fc == 4 and address <= POSITION_IR + 1 < address + count:
            raw = self.jog_position() & 0xFFFFFFFF
            super().setValues(4, POSITION_IR, [raw >> 16, raw & 0xFFFF])
        return super().getValues(fc, address, count)

    def setValues(self, fc, address, values):
        values = [int(v) if not isinstance(v, bool) else (1 if v else 0) for v in values]
        self.log({"fc": fc, "addr": address, "values": values})
        super().setValues(fc, address, values)
        if fc == 5 and address == STORE_NVM and not self.store_stuck:
            super().setValues(1, STORE_NVM, [0])  # the copy into the memory is done at once
        if fc == 5 and INITIATE <= address < INITIATE + 8:
            number = address - INITIATE
            kind, parameter = super().getValues(3, MOTION + 5 * number, 2)
            parameter &= 0xFF
            if not values[0]:
                if self.jog is not None and self.jog[0] == number:
                    self.stop_jog()
            elif kind == 1:
                self.stop_jog()
                self.mode, self.until = HOMING, time.monotonic() + self.homing_ms / 1000.0
            elif kind == 2:
                self.stop_jog()
                self.index_target = parameter & 0x0F
                self.mode, self.until = INDEXING, time.monotonic() + self.index_ms / 1000.0
            elif kind == 3 or kind == 5:  # Stop, StopJogging
                self.stop_jog()
                if kind == 3 and self.mode in (HOMING, INDEXING):
                    self.mode = READY
            elif kind == 4 and parameter in JOG_PARAMETER:
                self.start_jog(number, *JOG_PARAMETER[parameter])
            elif kind in JOG_TYPE:
                self.start_jog(number, *JOG_TYPE[kind])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", required=True)
    ap.add_argument("--control", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--ready")
    args = ap.parse_args()
    logging.basicConfig(level=logging.CRITICAL)
    drive = Drive(args.control, args.log)
    context = ModbusServerContext(slaves={1: drive}, single=False)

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
