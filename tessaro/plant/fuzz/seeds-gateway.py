# Seeds of the XML gateway: byte 0 is the size of the first read, then a client's requests as
# the gateway's tests send them.
import os, sys
out = sys.argv[1]
def req(body):
    return '<xml>' + body + '</xml>'
cases = {
    'info': b'\x05' + (req('<GetMachineInfoRequest RequestId="1"/>') + req('<GetNumSetupsRequest RequestId="2" LaneIdx="0"/>')).encode(),
    'names': b'\x20' + (req('<GetSetupNameRequest RequestId="3" LaneIdx="1" SetupIdx="0"/>') + 'noise'
                        + req('<SwitchToSetupRequest RequestId="4" LaneIdx="0" SetupIdx="1"/>')).encode(),
    'reset': b'\x00' + (req('<ResetRequest RequestId="5" LaneIdx="0" ProductIdx="0"/>') + '<xm').encode(),
    'broken': b'\x07' + (req('<GetSetupNameRequest RequestId="&amp;" LaneIdx="99999999999" SetupIdx="-1">') + req('')).encode(),
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
