# Seeds of the configuration files: byte 0 the file (0 "detector.cnf", 1 "io.config",
# 2 "ccr.config") and the boards less one (bits 2-3), then the file as the library's tests
# and the detector's service files write them.
import os, sys
out = sys.argv[1]
cases = {
    'detector-cnf': b'\0' + b'# parameter_file commented\nIODelayLoader 0\nread_out_time\n   40\n'
                    b'PCRLoader 1\nHP_CCRLoader abc\nHTPause -12\n',
    'detector-cnf-past-int': b'\0' + b'read_out_time 99999999999\nPCRLoader -2147483648\n',
    'io-config': b'\x05' + b'[LANES]\nwrites = 4\n[BITREG]\nsensor1 = 48\n[IOREG]\nsensor1 = 64\n'
                 b'[IO1]\nBitslipcontrol1 = 0xDDDDDDDD\nIodelaycontrol1 = 7\n[DELAYS]\niudelay = 0\n',
    'io-config-top': b'\x01' + b'[LANES]\nwrites = 64\n[BITREG]\nsensor1 = 4294967167\n'
                     b'[IOREG]\nsensor1 = 4294967295\n',
    'ccr-config': b'\x06' + b'[DELAYS]\niudelay = 0\nsensordelay = 0\n[REGISTER]\nsensor1 = 176\n'
                  b'sensor2 = 208\n[BOARD]\nsensor1 = 1\nsensor2 = 255\n[CCR1]\niMaster = 62\n'
                  b'pattern = 52428\n',
    'ccr-config-top': b'\x02' + b'[REGISTER]\nsensor1 = 4294967268\nsensor2 = 4294967269\n'
                      b'[BOARD]\nsensor1 = 0\nsensor2 = 256\n',
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
