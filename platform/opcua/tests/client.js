#!/usr/bin/env node
// The OPC UA client of the tests (node-opcua's client). One JSON command per stdin line,
// one answer per stdout line: "ok <json>" or "err <text>"; events arrive as "event <json>".
"use strict";
const path = require("path");
const readline = require("readline");
const opcua = require(path.join(__dirname, "../companion/node_modules/node-opcua"));
const { DataType, AttributeIds, MessageSecurityMode, SecurityPolicy } = opcua;

let client = null;
let session = null;
let subscription = null;
const out = (line) => process.stdout.write(line + "\n");

function plain(variant) {
    if (!variant || variant.dataType === DataType.Null) return { t: "Null", v: null };
    let v = variant.value;
    if (variant.dataType === DataType.DateTime) v = v ? v.getTime() : null;
    else if (variant.dataType === DataType.LocalizedText) v = { locale: v.locale, text: v.text };
    else if (v && typeof v === "object" && !Array.isArray(v)) v = v.toString();
    else if (Array.isArray(v) || ArrayBuffer.isView(v)) v = Array.from(v).map((x) => (x && x.toJSON ? x.toJSON() : x));
    return { t: DataType[variant.dataType], v };
}

function makeVariant(a) {
    return new opcua.Variant({ dataType: DataType[a.t], value: a.v });
}

function certificateManager(pki) {
    return new opcua.OPCUACertificateManager({ rootFolder: pki, automaticallyAcceptUnknownCertificate: true });
}

async function makeClient(c) {
    const cm = certificateManager(c.pki);
    await cm.initialize();
    return opcua.OPCUAClient.create({
        applicationName: "TessaroTestClient",
        endpointMustExist: false,
        securityMode: MessageSecurityMode[c.mode || "None"],
        securityPolicy: SecurityPolicy[c.policy || "None"],
        clientCertificateManager: cm,
        connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
        requestedSessionTimeout: 60000,
        keepSessionAlive: false,
    });
}

const commands = {
    // The client's certificate, made now; answers its file.
    async makecert(c) {
        const probe = await makeClient(c);
        await probe.createDefaultCertificate();
        return { file: probe.certificateFile };
    },
    async connect(c) {
        client = await makeClient(c);
        await client.connect(c.url);
        const identity = c.user
            ? { type: opcua.UserTokenType.UserName, userName: c.user, password: c.password }
            : { type: opcua.UserTokenType.Anonymous };
        try {
            session = await client.createSession(identity);
        } catch (err) {
            await client.disconnect();
            throw err;
        }
        return { connected: true };
    },
    async endpoints(c) {
        const probe = await makeClient(c);
        await probe.connect(c.url);
        const list = await probe.getEndpoints();
        await probe.disconnect();
        return list.map((e) => ({ url: e.endpointUrl, mode: MessageSecurityMode[e.securityMode],
            policy: e.securityPolicyUri.split("#")[1],
            tokens: (e.userIdentityTokens || []).map((t) => opcua.UserTokenType[t.tokenType]) }));
    },
    async read(c) {
        const dv = await session.read({ nodeId: c.node, attributeId: AttributeIds[c.attribute || "Value"] });
        return { status: dv.statusCode.value, ...plain(dv.value),
                 sourceTs: dv.sourceTimestamp ? dv.sourceTimestamp.getTime() : null };
    },
    async write(c) {
        const status = await session.write({ nodeId: c.node, attributeId: AttributeIds.Value,
            value: { value: makeVariant(c) } });
        return { status: status.value };
    },
    async call(c) {
        // The raw transaction, so that the response's diagnostics are seen as well.
        const request = new opcua.CallRequest({ methodsToCall: [{ objectId: c.object, methodId: c.method,
            inputArguments: (c.args || []).map(makeVariant) }] });
        const response = await new Promise((resolve, reject) =>
            session.performMessageTransaction(request, (err, r) => (err ? reject(err) : resolve(r))));
        const result = response.results[0];
        const diagnostic = (response.diagnosticInfos || [])[0];
        return { status: result.statusCode.value, text: diagnostic ? diagnostic.additionalInfo : null,
                 inResults: (result.inputArgumentResults || []).map((s) => s.value),
                 out: (result.outputArguments || []).map(plain) };
    },
    async browse(c) {
        const result = await session.browse({ nodeId: c.node, browseDirection: opcua.BrowseDirection[c.direction || "Forward"],
            resultMask: 63, includeSubtypes: true });
        return (result.references || []).map((r) => ({ ref: r.referenceTypeId.toString(), id: r.nodeId.toString(),
            browse: r.browseName.toString(), type: r.typeDefinition.toString() }));
    },
    async subscribeEvents(c) {
        subscription = await session.createSubscription2({ requestedPublishingInterval: 50,
            requestedLifetimeCount: 6000, requestedMaxKeepAliveCount: 20, publishingEnabled: true });
        const fields = ["EventType", "SourceName", "Message", "Severity", ...c.fields];
        const item = await subscription.monitor(
            { nodeId: "i=2253", attributeId: AttributeIds.EventNotifier },
            { queueSize: 10000, filter: opcua.constructEventFilter(fields), discardOldest: false },
            opcua.TimestampsToReturn.Both);
        item.on("changed", (values) => {
            const event = {};
            fields.forEach((f, i) => { event[f] = plain(values[i]); });
            out("event " + JSON.stringify(event));
        });
        return { fields };
    },
    async subscribeValue(c) {
        if (!subscription) {
            subscription = await session.createSubscription2({ requestedPublishingInterval: 20,
                requestedLifetimeCount: 6000, requestedMaxKeepAliveCount: 20, publishingEnabled: true });
        }
        const item = await subscription.monitor({ nodeId: c.node, attributeId: AttributeIds.Value },
            { samplingInterval: 0, queueSize: 100000, discardOldest: false },
            opcua.TimestampsToReturn.Both);
        item.on("changed", (dv) => out("value " + JSON.stringify({ node: c.node, ...plain(dv.value) })));
        return { node: c.node };
    },
    async close() {
        if (session) await session.close().catch(() => {});
        if (client) await client.disconnect().catch(() => {});
        session = null;
        client = null;
        subscription = null;
        return { closed: true };
    },
    async quit() {
        process.exit(0);
    },
};

const rl = readline.createInterface({ input: process.stdin });
let chain = Promise.resolve();
rl.on("line", (line) => {
    chain = chain.then(async () => {
        let c;
        try {
            c = JSON.parse(line);
            const result = await commands[c.op](c);
            out("ok " + JSON.stringify(result));
        } catch (err) {
            out("err " + String(err && err.message ? err.message : err).split("\n")[0]);
        }
    });
});
rl.on("close", () => chain.then(() => process.exit(0)));
