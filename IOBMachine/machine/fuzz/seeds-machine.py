# Seeds of the machine's configuration: the samples' machine.ini and SensorGain.ini behind the
# 16-bit length of the first, and files with the readers' corners: every line type's count
# keys at and past their ranges, ignore zones and blind diodes at the line's ends, defined
# messages, a gain file that stops at a bad line.
import glob, os, struct, sys
out = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
samples = os.path.join(here, '..', '..', '..', 'samples')
def put(name, machine, gains):
    open(os.path.join(out, name), 'wb').write(struct.pack('>H', len(machine)) + machine + gains)
for folder in sorted(glob.glob(os.path.join(samples, '*', 'machine.ini'))):
    base = os.path.dirname(folder)
    gains = os.path.join(base, 'SensorGain.ini')
    put(os.path.basename(base), open(folder, 'rb').read(), open(gains, 'rb').read() if os.path.exists(gains) else b'')
def ini(text):
    return b'\xff\xfe' + text.replace('\n', '\r\n').encode('utf-16-le')
put('counts', ini('[LifBoard]\nA=1\nB=2\n[A]\nNumBoardsOnLIF=65\n[B]\nNumBoardsOnLIF=-1\nReadoutInverse=1\n'
                  '[Acquisition]\nLineType=2\nDetectorBoxCount=5\n[Normalization]\nUseBlindDiodes=1\n'
                  'FirstBlindDiode=0\nLastBlindDiode=1\n[SensorSettings]\nIgnoreLeadingPixels=2\n'
                  'IgnoreTrailingPixels=2147483647\n[IgnorePixelZone]\nZ=1\n[Z]\nStartPixel=-5\nEndPixel=99999\n'),
    b'[Gains]\r\nLSGain=3\r\nGain0=7\r\n')
put('kl', ini('[Acquisition]\nLineType=100\n[KLDetector]\nNumBoards=21\nIsDualEnergy=1\n'
              '[Definable Messages]\nM=1\n[M]\nInputSignal=3\nDelay=536870912\nOutputSignal=9\n'),
    b'[Gains]\r\n\x01bad\r\nGain1=2\r\n')
put('ky', ini('[Acquisition]\nLineType=15\nDetectorBoxCount=4\n[IOBSettings]\nWatchdogTimeout=1\n'), b'')
put('nomark', b'[Acquisition]\r\nLineType=3\r\n', b'\xff\xfe[Gains]')
