# Seeds of the camera file: the demo's camera.txt as the toolkit ships it, and variants of it
# at the bounds of its counts.
import os, sys
out = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
demo = open(os.path.join(here, '..', 'demo', 'camera.txt'), 'rb').read()
cases = {
    'camera': demo,
    'no-interpolation': demo.replace(b'num_itpl', b'#num_itpl'),
    'wide-order': demo.replace(b'bytes_per_adc_write = ', b'bytes_per_adc_write = 6'),
    'register-mode-0': demo.replace(b'register_mode = 1', b'register_mode = 0'),
    'cut': demo[:len(demo) // 2],
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
