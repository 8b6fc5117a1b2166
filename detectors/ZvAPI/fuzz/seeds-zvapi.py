# Seeds of the parameter-file reader besides the API's own dumps (which the target writes
# itself, see LLVMFuzzerInitialize): byte 0 the detector type (even Zorvath, odd Kelmora), then
# a file with comments and line ends as hand editing leaves them.
import os, sys
out = sys.argv[1]
open(os.path.join(out, 'edited'), 'wb').write(
    b'\0# edited\r\nNum_Frames: 10 # ten\r\nFrame_Rate: 250.5\r\n  Gap_Time_us: 3\r\nThreashold_KV_1: 20\r\n'
    b'num_tds_slabs: 2\r\ncombine_slabs_1: 1\r\ncombine_slabs_10: 2\r\n')
