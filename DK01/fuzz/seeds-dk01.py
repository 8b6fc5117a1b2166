# Seeds of the material library's tables: the fixtures of its independent table writer
# (DK01/tests/tables.py), each behind the two bytes that pick its loader; laid whole where
# they fit in an input, else their head and tail as an exact-size input lays them.
import os, shutil, subprocess, sys, tempfile
out = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
work = tempfile.mkdtemp()
subprocess.run([sys.executable, os.path.join(here, '..', 'tests', 'tables.py'), 'fixtures', work], check=True)
files = {
    'single': (0, 'KB03.lut'), 'dual': (1, 'KB04.lut'), 'cat': (2, 'install/bin/CatLine.lut'),
    'matline': (3, 'install/bin/MatLine.lut'), 'matstab': (4, 'install/bin/MatStab.lut'),
    'acryl': (5, 'mat1/Acryl.lut'),
}
for name, (kind, rel) in files.items():
    data = open(os.path.join(work, rel), 'rb').read()
    if len(data) <= 60000:
        open(os.path.join(out, name), 'wb').write(bytes([kind, 0]) + data)
    # Exact size: the first half of the input at the start, the rest at the end.
    part = min(len(data) // 2, 30000)
    open(os.path.join(out, name + '-exact'), 'wb').write(bytes([kind, 1]) + data[:part] + data[-part:])
shutil.rmtree(work)
