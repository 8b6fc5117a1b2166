// The scanner side of the adapter tests, on st-ethernet-ip.
//   node peer.js explicit HOST PORT INSTANCE...   identity and assembly reads as JSON
//   node peer.js io HOST SCANNER PORT IOPORT IN INSIZE OUT OUTSIZE RPI
//     prints "connected", then "input HEX" for every new input; stdin lines "out HEX" set the
//     output bytes, "quit" ends.
//   node peer.js ucmm HOST PORT CLASS:SERVICE:HEX[:INSTANCE:ATTRIBUTE]...   unconnected
//     requests (instance 1 unless given), answered as one JSON line of {status, data} each
const config = require('st-ethernet-ip/dist/config');
const { EthernetIP, IO } = require('st-ethernet-ip');
const readline = require('readline');

const [mode, host, ...rest] = process.argv.slice(2);

function request(enip, service, path, data = Buffer.alloc(0)) {
    const { CIP } = EthernetIP;
    return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('no reply')), 10000);
        enip.once('SendRRData Received', (items) => {
            clearTimeout(timer);
            const item = items.find((i) => i.TypeID === 0xb2);
            resolve(CIP.MessageRouter.parse(item.data));
        });
        enip.write_cip(CIP.MessageRouter.build(service, path, data));
    });
}

function logicalPath(classId, instance, attribute) {
    const { LOGICAL } = EthernetIP.CIP.EPATH.segments;
    const parts = [LOGICAL.build(LOGICAL.types.ClassID, classId),
                   LOGICAL.build(LOGICAL.types.InstanceID, instance)];
    if (attribute !== undefined) parts.push(LOGICAL.build(LOGICAL.types.AttributeID, attribute));
    return Buffer.concat(parts);
}

async function explicit(port, instances) {
    config.EIP_PORT = port;
    const enip = new EthernetIP.ENIP();
    await enip.connect(host);
    const out = { session: enip.session_id };
    const identity = await request(enip, 0x01, logicalPath(1, 1));
    out.identity = { status: identity.generalStatusCode, data: identity.data.toString('hex') };
    out.assemblies = {};
    for (const instance of instances) {
        const reply = await request(enip, 0x0e, logicalPath(4, instance, 3));
        out.assemblies[instance] = { status: reply.generalStatusCode,
                                     data: reply.data.toString('hex') };
    }
    console.log(JSON.stringify(out));
    enip.destroy();
}

async function ucmm(port, requests) {
    config.EIP_PORT = port;
    const enip = new EthernetIP.ENIP();
    await enip.connect(host);
    const out = [];
    for (const text of requests) {
        const [classId, service, hex, instance, attribute] = text.split(':');
        const path = logicalPath(Number(classId), Number(instance || 1),
                                 attribute === undefined ? undefined : Number(attribute));
        const reply = await request(enip, Number(service), path, Buffer.from(hex || '', 'hex'));
        out.push({ status: reply.generalStatusCode, data: reply.data.toString('hex') });
    }
    console.log(JSON.stringify(out));
    enip.destroy();
}

function io(scannerAddress, port, ioPort, input, inputSize, output, outputSize, rpi) {
    config.EIP_PORT = port;
    const scanner = new IO.Scanner(ioPort, scannerAddress);
    const conn = scanner.addConnection({
        configInstance: { assembly: 100, size: 0 },
        outputInstance: { assembly: output, size: outputSize },
        inputInstance: { assembly: input, size: inputSize },
    }, rpi, host, ioPort);
    let last = '';
    conn.on('connected', () => console.log('connected'));
    conn.on('disconnected', () => console.log('disconnected'));
    setInterval(() => {
        const now = conn.inputData.toString('hex');
        if (conn.connected && now !== last) {
            last = now;
            console.log('input ' + now);
        }
    }, Math.max(1, rpi / 2));
    readline.createInterface({ input: process.stdin }).on('line', (line) => {
        const [command, hex] = line.trim().split(' ');
        if (command === 'out') Buffer.from(hex, 'hex').copy(conn.outputData);
        if (command === 'quit') process.exit(0);
    });
}

if (mode === 'explicit') {
    explicit(Number(rest[0]), rest.slice(1).map(Number)).catch((e) => {
        console.log(JSON.stringify({ error: e.message }));
        process.exit(1);
    });
} else if (mode === 'ucmm') {
    ucmm(Number(rest[0]), rest.slice(1)).catch((e) => {
        console.log(JSON.stringify({ error: e.message }));
        process.exit(1);
    });
} else if (mode === 'io') {
    const [scanner, port, ioPort, input, inputSize, output, outputSize, rpi] = rest;
    io(scanner, Number(port), Number(ioPort), Number(input), Number(inputSize), Number(output),
       Number(outputSize), Number(rpi));
}
