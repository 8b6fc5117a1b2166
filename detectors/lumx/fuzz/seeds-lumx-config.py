# Seeds of the configuration file: sections and parameters as the SDK's tests and the frame
# library's settings write them.
import os, sys
out = sys.argv[1]
cases = {
    'sections': b'# a detector\n[LUMX]\n  DiodePitch = 0x3   \r\nModuleType = 1 ; dual energy\n'
                b'LineTime = 500\n[VORN]\nDiodePitch = 5\n[Other]\nActiveChannels = 3\n'
                b'[Grabber]\nLineTime = 700\n[Detector]\nBeltSpeed = 300\nUnheard = 4\n'
                b'ASICConfig[2,17] = 51\nIntegrationTimeAB = 800\nIntegrationTimeCD = 70000\n'
                b'SubSamples = 1\n',
    'not-configurable': b'[Detector]\nSPFirmwareVersion = 1\nSubSamples = 2\n',
    'past-int': b'[LUMX]\nLineTime = 2147483648\nModuleType[-1,99999999999] = 1\n',
    'no-value': b'[LUMX]\nLineTime\n[Detector\nSubSamples = 1 # last line',
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
