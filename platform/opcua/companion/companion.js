#!/usr/bin/env node
// The OPC UA protocol side of the program: an OPC UA server (node-opcua) whose address space,
// values and events the program drives over a Unix-domain socket, one JSON object per line.
// Method calls and client writes go back to the program, which decides their results.
"use strict";
const net = require("net");
const fs = require("fs");
const path = require("path");
const crypto = require("crypto");
const opcua = require("node-opcua");
const { DataType, StatusCodes, StatusCode, Variant, NodeId, coerceNodeId } = opcua;

const socketPath = process.argv[2];
if (!socketPath) {
    process.stderr.write("usage: companion.js SOCKET\n");
    process.exit(2);
}

let server = null;
let ns = null;
let nsIndex = 0;
const nodes = new Map(); // node id text -> node
const notifyWrites = new Set();
const pendingCalls = new Map();
let nextCallId = 1;

const link = net.createConnection(socketPath);
let inbox = "";
function send(message) {
    link.write(JSON.stringify(message) + "\n");
}
function log(text) {
    send({ op: "log", text });
}
link.on("data", (chunk) => {
    inbox += chunk.toString("utf8");
    let at;
    while ((at = inbox.indexOf("\n")) >= 0) {
        const line = inbox.slice(0, at);
        inbox = inbox.slice(at + 1);
        if (!line) continue;
        let message;
        try {
            message = JSON.parse(line);
        } catch (err) {
            process.stderr.write("companion: malformed message from the program\n");
            process.exit(3);
        }
        handle(message).catch((err) => {
            send({ op: "fail", to: message.op, text: String(err && err.message ? err.message : err) });
        });
    }
});
// The program owns us: when it goes, we go.
link.on("close", () => process.exit(0));
link.on("error", () => process.exit(0));

function variantOf(v) {
    if (!v || v.t === undefined || v.t === "Null") return new Variant({ dataType: DataType.Null });
    switch (v.t) {
    case "Boolean": return new Variant({ dataType: DataType.Boolean, value: !!v.v });
    case "Int16": return new Variant({ dataType: DataType.Int16, value: v.v });
    case "Int32": return new Variant({ dataType: DataType.Int32, value: v.v });
    case "Double": return new Variant({ dataType: DataType.Double, value: v.v });
    case "String": return new Variant({ dataType: DataType.String, value: v.v });
    // 100 ns ticks since 1601 as text; 0 is the null date-time.
    case "DateTime": {
        const ticks = BigInt(v.v);
        if (ticks === 0n) return new Variant({ dataType: DataType.DateTime, value: new Date(Date.UTC(1601, 0, 1)) });
        const ms = Number((ticks - 116444736000000000n) / 10000n);
        return new Variant({ dataType: DataType.DateTime, value: new Date(ms) });
    }
    default: throw new Error("unknown value type " + v.t);
    }
}

function plainOf(variant) {
    if (!variant || variant.dataType === DataType.Null) return { t: "Null" };
    const t = DataType[variant.dataType];
    let v = variant.value;
    if (variant.arrayType !== opcua.VariantArrayType.Scalar) return { t: "Array" };
    if (variant.dataType === DataType.DateTime) {
        v = (BigInt(v.getTime()) * 10000n + 116444736000000000n).toString();
    } else if (variant.dataType === DataType.Int64 || variant.dataType === DataType.UInt64) {
        v = String(v);
    } else if (typeof v === "object" && v !== null) {
        v = v.toString();
    }
    return { t, v };
}

function nodeIdOf(text) {
    return coerceNodeId(text);
}

function findNode(text) {
    return server.engine.addressSpace.findNode(nodeIdOf(text));
}

function accessOf(a) {
    return opcua.makeAccessLevelFlag(a === 3 ? "CurrentRead | CurrentWrite" : "CurrentRead");
}

function securityModeOf(name) {
    switch (name) {
    case "None": return opcua.MessageSecurityMode.None;
    case "Sign": return opcua.MessageSecurityMode.Sign;
    case "SignAndEncrypt": return opcua.MessageSecurityMode.SignAndEncrypt;
    default: throw new Error("unknown security mode " + name);
    }
}

// Users file: one "name:salt-hex:iterations:hash-hex" line per user, PBKDF2-SHA256.
function loadUsers(file) {
    const users = new Map();
    if (!file) return users;
    for (const line of fs.readFileSync(file, "utf8").split(/\r?\n/)) {
        const parts = line.trim().split(":");
        if (parts.length !== 4 || parts[0].startsWith("#")) continue;
        users.set(parts[0], { salt: Buffer.from(parts[1], "hex"), iterations: Number(parts[2]), hash: Buffer.from(parts[3], "hex") });
    }
    return users;
}

function checkUser(users, name, password) {
    const user = users.get(name);
    if (!user || typeof password !== "string") return false;
    const hash = crypto.pbkdf2Sync(password, user.salt, user.iterations, user.hash.length, "sha256");
    return crypto.timingSafeEqual(hash, user.hash);
}

async function start(m) {
    const certificateManager = new opcua.OPCUACertificateManager({
        rootFolder: m.pki,
        automaticallyAcceptUnknownCertificate: false,
    });
    await certificateManager.initialize();
    const users = loadUsers(m.users);
    const policies = [];
    const modes = [];
    for (const p of m.security) {
        if (!policies.includes(p.policy)) policies.push(p.policy);
        for (const mode of p.modes) if (!modes.includes(mode)) modes.push(mode);
    }
    const options = {
        port: m.port,
        host: m.host || undefined,
        hostname: m.host || undefined,
        resourcePath: m.resourcePath || undefined,
        serverCertificateManager: certificateManager,
        certificateFile: path.join(m.pki, "own", "certs", "server_certificate.pem"),
        privateKeyFile: path.join(m.pki, "own", "private", "private_key.pem"),
        securityPolicies: policies.map((p) => opcua.SecurityPolicy[p]),
        securityModes: modes.map(securityModeOf),
        allowAnonymous: !!m.allowAnonymous,
        userManager: {
            isValidUser: (name, password) => {
                const ok = checkUser(users, name, password);
                // Never the password.
                if (!ok) log(`WARNING: OPC UA: login of user "${name}" refused`);
                return ok;
            },
        },
        buildInfo: { productName: m.productName || "Tessaro", buildDate: m.buildDate ? new Date(m.buildDate) : new Date() },
        serverInfo: { applicationUri: m.applicationUri || undefined, productUri: "Tessaro" },
    };
    server = new opcua.OPCUAServer(options);
    await server.initialize();
    hookServer();
    try {
        await server.start();
    } catch (err) {
        send({ op: "started", ok: false, text: String(err && err.message ? err.message : err) });
        return;
    }
    try {
        fs.chmodSync(options.privateKeyFile, 0o600);
    } catch (err) {
        /* made by the manager already */
    }
    // User certificates are not configured: only user names (and anonymous when allowed).
    for (const endpoint of server.endpoints) {
        for (const description of endpoint.endpointDescriptions()) {
            description.userIdentityTokens = (description.userIdentityTokens || [])
                .filter((t) => t.tokenType !== opcua.UserTokenType.Certificate);
        }
    }
    const urls = [];
    for (const endpoint of server.endpoints) urls.push(endpoint.endpointDescriptions()[0].endpointUrl);
    send({ op: "started", ok: true, endpoints: [...new Set(urls)].map((url) => ({ url, ok: true })) });
}

// A failed call's text from the program travels as the response's diagnostic for that result.
// The result carries it to the encoding in its argument diagnostics under this marker.
const TEXT_MARK = "\u0000program:";
const encodeCallResponse = opcua.CallResponse.prototype.encode;
opcua.CallResponse.prototype.encode = function (stream) {
    const results = this.results || [];
    let texts = null;
    results.forEach((r, i) => {
        const infos = r.inputArgumentDiagnosticInfos || [];
        const mark = infos.find((d) => d && typeof d.additionalInfo === "string" && d.additionalInfo.startsWith(TEXT_MARK));
        if (!mark) return;
        texts = texts || results.map(() => new opcua.DiagnosticInfo({}));
        texts[i] = new opcua.DiagnosticInfo({ additionalInfo: mark.additionalInfo.slice(TEXT_MARK.length) });
        r.inputArgumentDiagnosticInfos = [];
    });
    if (texts) this.diagnosticInfos = texts;
    return encodeCallResponse.call(this, stream);
};

// Calls on our namespace's objects and writes of marked variables go to the program.
function hookServer() {
    const accessor = server.engine.addressSpaceAccessor;
    const callMethod = accessor.callMethod.bind(accessor);
    accessor.callMethod = async (context, request) => {
        if (!ns || request.objectId.namespace !== nsIndex) return callMethod(context, request);
        const id = nextCallId++;
        const reply = new Promise((resolve) => pendingCalls.set(id, resolve));
        send({
            op: "call", id, object: request.objectId.toString(), method: request.methodId.toString(),
            args: (request.inputArguments || []).map(plainOf),
        });
        const r = await reply;
        const result = new opcua.CallMethodResult({
            statusCode: StatusCode.makeStatusCode ? StatusCode.makeStatusCode(r.status >>> 0) : coerceStatus(r.status),
            inputArgumentResults: (r.inResults || []).map(coerceStatus),
            outputArguments: (r.out || []).map(variantOf),
        });
        if (r.text) result.inputArgumentDiagnosticInfos = [new opcua.DiagnosticInfo({ additionalInfo: TEXT_MARK + r.text })];
        return result;
    };
    const writeNode = accessor.writeNode.bind(accessor);
    accessor.writeNode = async (context, writeValue) => {
        const status = await writeNode(context, writeValue);
        const key = writeValue.nodeId.toString();
        if (status.isGood() && notifyWrites.has(key) && writeValue.attributeId === opcua.AttributeIds.Value) {
            send({ op: "write", node: key, value: plainOf(writeValue.value.value) });
        }
        return status;
    };
}

function coerceStatus(code) {
    const c = opcua.getStatusCodeFromCode ? opcua.getStatusCodeFromCode(code >>> 0) : null;
    return c || new opcua.ConstantStatusCode({ value: code >>> 0, name: "Bad", description: "" });
}

function addNode(m) {
    const parent = findNode(m.parent);
    if (!parent) throw new Error("no parent " + m.parent + " for " + m.id);
    // A plain browse name takes the namespace's own index.
    const common = { nodeId: m.id, browseName: m.browse };
    if (m.displayName !== undefined) common.displayName = { text: m.displayName, locale: m.locale || "" };
    let node;
    switch (m.cls) {
    case "ObjectType":
        node = ns.addObjectType({ ...common, subtypeOf: findNode(m.parent), isAbstract: false });
        break;
    case "EventType":
        node = ns.addEventType({ ...common, subtypeOf: findNode(m.parent), isAbstract: false });
        break;
    case "Object": {
        const options = { ...common, typeDefinition: findNode(m.type) };
        if (m.ref === "Organizes") options.organizedBy = parent;
        else options.componentOf = parent;
        if (m.notifier) options.eventNotifier = 1;
        node = ns.addObject(options);
        break;
    }
    case "Variable": {
        const options = {
            ...common,
            dataType: m.dataType,
            accessLevel: accessOf(m.access),
            userAccessLevel: accessOf(m.access),
            value: variantOf(m.value),
            minimumSamplingInterval: 0,
        };
        if (m.mandatory) options.modellingRule = "Mandatory";
        options.componentOf = parent;
        node = ns.addVariable(options);
        if (m.notifyWrites) notifyWrites.add(node.nodeId.toString());
        break;
    }
    case "Method": {
        // The program checks the arguments; the declared ones are added as properties below.
        const options = { ...common };
        if (m.mandatory) options.modellingRule = "Mandatory";
        node = ns.addMethod(parent, options);
        // Never reached: calls on our namespace go to the program.
        node.bindMethod((inputArguments, context, callback) => callback(null, { statusCode: StatusCodes.BadNotImplemented }));
        break;
    }
    case "Arguments": {
        const value = new Variant({
            dataType: DataType.ExtensionObject,
            arrayType: opcua.VariantArrayType.Array,
            value: m.args.map((a) => new opcua.Argument({
                name: a.name, dataType: opcua.resolveNodeId(a.dataType), valueRank: -1,
                arrayDimensions: null, description: { text: "" },
            })),
        });
        node = ns.addVariable({
            ...common, propertyOf: parent, dataType: "Argument", valueRank: 1,
            accessLevel: accessOf(1), userAccessLevel: accessOf(1), value,
        });
        break;
    }
    default: throw new Error("unknown node class " + m.cls);
    }
    nodes.set(m.id, node);
}

function setValue(m) {
    const node = nodes.get(m.node);
    if (!node) throw new Error("no variable " + m.node);
    const when = m.ts ? new Date(m.ts) : new Date();
    node.setValueFromSource(variantOf(m.value), StatusCodes.Good, when);
}

function fireEvent(m) {
    const source = nodes.get(m.source);
    if (!source) throw new Error("no event source " + m.source);
    const data = {
        message: { dataType: DataType.LocalizedText, value: { locale: m.locale || "", text: m.message } },
        severity: { dataType: DataType.UInt16, value: m.severity },
        sourceName: { dataType: DataType.String, value: m.sourceName },
    };
    if (m.time) {
        data.time = { dataType: DataType.DateTime, value: new Date(m.time) };
        data.receiveTime = { dataType: DataType.DateTime, value: new Date(m.time) };
    }
    for (const [name, v] of Object.entries(m.fields || {})) {
        const key = name.charAt(0).toLowerCase() + name.slice(1);
        data[key] = variantOf(v);
    }
    source.raiseEvent(findNode(m.type), data);
}

async function handle(m) {
    switch (m.op) {
    case "start": return start(m);
    case "ns":
        ns = server.engine.addressSpace.registerNamespace(m.uri);
        nsIndex = ns.index;
        send({ op: "ns", index: nsIndex });
        return;
    case "node": return addNode(m);
    case "ref": {
        const from = findNode(m.from);
        from.addReference({ referenceType: m.type, nodeId: nodeIdOf(m.to) });
        return;
    }
    case "set": return setValue(m);
    case "event": return fireEvent(m);
    case "reply": {
        const resolve = pendingCalls.get(m.id);
        if (resolve) {
            pendingCalls.delete(m.id);
            resolve(m);
        }
        return;
    }
    case "echo": // the link test: these bytes back, unchanged
        link.write(String(m.raw));
        return;
    case "sync":
        send({ op: "sync", id: m.id });
        return;
    case "stop":
        if (server) await server.shutdown(m.ms || 0);
        send({ op: "stopped" });
        process.exit(0);
    default: throw new Error("unknown operation " + m.op);
    }
}
