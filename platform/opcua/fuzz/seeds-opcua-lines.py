"""Seeds of the companion line reader: the messages the companion sends, one file each."""
import json
import os
import sys

out = sys.argv[1]
messages = [
    {"op": "log", "text": "OPC UA: up"},
    {"op": "fail", "to": "node", "text": "no parent"},
    {"op": "started", "ok": True, "endpoints": [{"url": "opc.tcp://127.0.0.1:4840", "ok": True}]},
    {"op": "ns", "index": 2},
    {"op": "sync", "id": 7},
    {"op": "call", "id": 1, "object": "ns=2;s=Thing", "method": "ns=2;s=Thing.Echo",
     "args": [{"t": "Int16", "v": 21}, {"t": "DateTime", "v": "133000000000000000"}]},
    {"op": "write", "node": "ns=2;s=Thing.Command", "value": {"t": "Int32", "v": 7}},
    {"op": "stopped"},
]
for i, m in enumerate(messages):
    with open(os.path.join(out, "seed-%d" % i), "w") as f:
        f.write(json.dumps(m) + "\n")
