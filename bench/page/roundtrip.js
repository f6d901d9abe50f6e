// The page of the round-trip benchmark. The host starts runBatch() and times it until the page
// reports "done" through the probe; broadcasts are reported as "received".
"use strict";

let dispatch = null;
let probe = null;

// One row of a table, with strings and numbers, keys in the order that the host keeps.
function tableRow(index) {
    const cities = ["Lyon", "Zürich", "São Paulo", "Oslo"];
    return {city: cities[index % cities.length], id: index, name: "row " + index,
            price: index * 0.25, quantity: index % 97};
}

// A table of about one mebibyte of JSON text.
function largeTable() {
    const rows = [];
    for (let size = 0; size < 1 << 20; size += JSON.stringify(rows[rows.length - 1]).length + 1)
        rows.push(tableRow(rows.length));
    return rows;
}

// The same request for each size, as an object and as its text.
const requests = {};
for (const [size, data] of [["small", tableRow(1)], ["large", largeTable()]]) {
    const object = {data: data, event: "move", module: "table"};
    const text = JSON.stringify(object);
    requests[size] = {object: object, text: text, textWithoutId: text.slice(0, -1)};
}

// Requests answered later, by id: the resolve of each one's promise.
const waiting = new Map();
let nextId = 1;

// Sends the request with a fresh id and resolves with the later answer's text.
function later(request, event) {
    const id = nextId++;
    const text = request.textWithoutId.replace('"event":"move"', '"event":"' + event + '"') +
                 ',"id":' + id + '}';
    return new Promise(resolve => {
        waiting.set(id, resolve);
        dispatch.msgToQt(text, () => {});
    });
}

function call(method, argument) {
    return new Promise(resolve => method(argument, resolve));
}

// For each way of sending: the function that sends one request, and the check of its reply.
const senders = {
    // the bridge, with a request text that the page built once
    bridge: request => ({
        send: () => call(dispatch.msgToQt, request.text),
        check: reply => JSON.stringify(JSON.parse(reply).data) === JSON.stringify(request.object.data),
    }),
    // the bridge, for a page that holds its request and reply as objects
    bridgeObjects: request => ({
        send: () => call(dispatch.msgToQt, JSON.stringify(request.object)).then(JSON.parse),
        check: reply => JSON.stringify(reply.data) === JSON.stringify(request.object.data),
    }),
    // the bridge, answered later but at once by the module
    deferred: request => ({
        send: () => later(request, "move-later"),
        check: reply => JSON.stringify(JSON.parse(reply).data) === JSON.stringify(request.object.data),
    }),
    // the bridge, answered later from a thread of the pool
    worker: request => ({
        send: () => later(request, "move-worker"),
        check: reply => JSON.stringify(JSON.parse(reply).data) === JSON.stringify(request.object.data),
    }),
    // a plain slot that parses the text and serializes it again, as any JSON bridge must
    floor: request => ({
        send: () => call(probe.reserialize, request.text),
        check: reply => reply === request.text,
    }),
    // a plain slot that takes and returns a QString
    string: request => ({
        send: () => call(probe.echo, request.text),
        check: reply => reply === request.text,
    }),
    // a plain slot that takes and returns a QJsonObject
    object: request => ({
        send: () => call(probe.echoObject, request.object),
        check: reply => JSON.stringify(reply) === request.text,
    }),
};

// Sends count requests of the size, each once the reply to the one before has come, and
// reports "done" (or "wrong reply" when the last reply, checked on request, was wrong).
async function runBatch(mode, size, count, check) {
    const sender = senders[mode](requests[size]);
    let reply;
    for (let i = 0; i < count; ++i)
        reply = await sender.send();
    probe.notify(!check || sender.check(reply) ? "done" : "wrong reply");
}

new QWebChannel(qt.webChannelTransport, channel => {
    dispatch = channel.objects.WebEventDispatch;
    probe = channel.objects.BenchProbe;
    dispatch.signalToWeb.connect(text => {
        const message = JSON.parse(text);
        const resolve = waiting.get(message.reply);
        if (resolve) {
            waiting.delete(message.reply);
            resolve(text);
            return;
        }
        if (message.module === "*" && message.event === "bench-broadcast")
            probe.notify("received");
    });
    probe.notify("ready");
});
