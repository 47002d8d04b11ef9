# mkstash.py OUT NEXT_ID [ID CHECKIN MESSAGE [PATH DISP MODE CONTENT]... --]...
# Writes a stash file with the given entries (a hand-made fixture for the
# transcripts).
import struct, sys, zlib
out = sys.argv[1]
next_id = int(sys.argv[2])
args = sys.argv[3:]
entries = []
while args:
    eid, checkin, msg = int(args[0]), args[1], args[2]
    args = args[3:]
    files = []
    while args and args[0] != '--':
        files.append((args[0], int(args[1]), int(args[2]), args[3]))
        args = args[4:]
    args = args[1:]
    entries.append((eid, checkin, msg, files))
b = b'YOTSTASH' + struct.pack('<HHII', 1, 0, next_id, len(entries))
for eid, checkin, msg, files in entries:
    b += struct.pack('<IB', eid, len(checkin)) + checkin.encode()
    b += struct.pack('<H', len(msg)) + msg.encode() + struct.pack('<I', len(files))
    for path, disp, mode, content in files:
        p = path.encode(); c = content.encode()
        b += struct.pack('<H', len(p)) + p + struct.pack('<BBI', disp, mode, len(c)) + c
b += struct.pack('<I', zlib.crc32(b) & 0xffffffff)
open(out, 'wb').write(b)
