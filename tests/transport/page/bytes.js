// The page of the byte transport's tests. A template is JSON in which the string
// "bytes:<size>:<seed>" stands for a binary value of that size; both sides expand it the same way
// and describe what they got with the same words, "bytes:<size>:<FNV-1a hash>".
'use strict';

// What the promises did, by tag, and what the push handlers received, in order.
window.results = {};
window.pushes = [];

function pattern(size, seed) {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; ++i)
        bytes[i] = (i * 31 + seed) & 255;
    return bytes;
}

function fnv(bytes) {
    let hash = 0x811c9dc5;
    for (let i = 0; i < bytes.length; ++i)
        hash = Math.imul(hash ^ bytes[i], 0x01000193) >>> 0;
    return hash.toString(16);
}

const KINDS = ['arraybuffer', 'subarray', 'dataview', 'uint16', 'blob', 'file', 'uint8'];

// The bytes of a template string in the shape that kind names; "mixed" takes the shape of its
// seed's place in KINDS.
function binaryOf(size, seed, kind) {
    const bytes = pattern(size, seed);
    switch (kind === 'mixed' ? KINDS[seed % KINDS.length] : kind) {
    case 'arraybuffer': return bytes.buffer;
    case 'subarray': {
        const wider = new Uint8Array(size + 10);
        wider.set(bytes, 5);
        return wider.subarray(5, 5 + size);
    }
    case 'dataview': {
        const wider = new Uint8Array(size + 3);
        wider.set(bytes, 3);
        return new DataView(wider.buffer, 3, size);
    }
    case 'uint16': return new Uint16Array(bytes.buffer);
    case 'blob': return new Blob([bytes]);
    case 'file': return new File([bytes], 'dropped.bin', {type: 'application/octet-stream'});
    default: return bytes;
    }
}

function expand(template, kind) {
    if (typeof template === 'string') {
        const match = /^bytes:(\d+):(\d+)$/.exec(template);
        return match ? binaryOf(Number(match[1]), Number(match[2]), kind) : template;
    }
    if (Array.isArray(template))
        return template.map((item) => expand(item, kind));
    if (template !== null && typeof template === 'object') {
        const object = {};
        for (const key of Object.keys(template))
            object[key] = expand(template[key], kind);
        return object;
    }
    return template;
}

// value with every binary value replaced by its description; Uint8Array is the only binary
// value that the host sends, anything else is named for what it is.
async function describe(value) {
    if (value instanceof Uint8Array)
        return 'bytes:' + value.length + ':' + fnv(value);
    if (value instanceof Blob)
        return describe(new Uint8Array(await value.arrayBuffer()));
    if (value instanceof ArrayBuffer)
        return describe(new Uint8Array(value));
    if (ArrayBuffer.isView(value))
        return describe(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
    if (Array.isArray(value))
        return Promise.all(value.map(describe));
    if (value !== null && typeof value === 'object') {
        const object = {};
        for (const key of Object.keys(value))
            object[key] = await describe(value[key]);
        return object;
    }
    return value;
}

// Keeps under tag what the promise gave, described, or how it failed.
function settle(tag, promise) {
    results[tag] = {state: 'pending'};
    promise.then(async (value) => {
        results[tag] = {state: 'resolved', value: JSON.stringify(await describe(value))};
    }, async (error) => {
        results[tag] = {
            state: 'rejected',
            message: String(error && error.message),
            error: error && 'error' in error ? JSON.stringify(await describe(error.error)) : '',
        };
    });
}

// Sends a request text past the client and keeps the reply text under tag.
function raw(tag, text) {
    client._bridge.msgToQt(text, (reply) => { results[tag] = reply; });
}

// Fetches what is on offer under ticket, as the client would, and keeps how it went under tag.
function fetchTicket(tag, ticket) {
    results[tag] = 'pending';
    const request = new XMLHttpRequest();
    request.open('GET', (location.protocol === 'file:' ? 'korvel-local:' : 'korvel:') + ticket);
    request.responseType = 'arraybuffer';
    request.onload = () => { results[tag] = 'fetched ' + request.response.byteLength; };
    request.onerror = () => { results[tag] = 'refused'; };
    request.send();
}

// Uploads bytes:<size>:<seed> under ticket and keeps the receipt, or the refusal, under tag.
function uploadTicket(tag, port, ticket, size, seed) {
    results[tag] = 'pending';
    const socket = new WebSocket('ws://127.0.0.1:' + port + '/' + ticket);
    let receipt = null;
    socket.onopen = () => socket.send(pattern(size, seed));
    socket.onmessage = (message) => { receipt = message.data; };
    socket.onclose = () => { results[tag] = receipt ? 'receipt ' + receipt : 'refused'; };
}

function onPush(module, event) {
    client.on(module, event, async (data) => pushes.push(JSON.stringify(await describe(data))));
}

Korvel.connect().then((connected) => {
    window.client = connected;
    window.ready = true;
});

// Requests event with template and resolves with the progress notices' data, described.
function progressOf(event, template) {
    const seen = [];
    return client.request('bytes', event, template, {onProgress: (data) => seen.push(data)})
        .then(() => Promise.all(seen.map(describe)));
}

// A frame of another origin, which fetches tickets when told to and says how it went.
function addFrame(url) {
    window.frameReady = false;
    window.addEventListener('message', (event) => {
        if (event.data === 'ready')
            window.frameReady = true;
        else
            results[event.data.tag] = event.data.result;
    });
    const frame = document.createElement('iframe');
    frame.src = url;
    document.body.appendChild(frame);
}

function fetchInFrame(tag, ticket) {
    results[tag] = 'pending';
    document.querySelector('iframe').contentWindow.postMessage({tag: tag, ticket: ticket}, '*');
}
