// The page of the byte transport benchmark. The host starts transfer() and the page reports
// "done <milliseconds>" to the module "bench", timed by the page from the start of the transfer until
// it, or the host, has every byte: "down" is host → page, "up" page → host; "korvel" sends binary
// values, "base64" sends them as base64 text in JSON, "bare" uses the engine's own paths (a
// plain URL scheme with XMLHttpRequest, a plain WebSocket) without Korvel; "typed-progress"
// (down only) receives them in a typed module's progress notice.
'use strict';

let client = null;
// size -> the bytes that the page sends
const sources = new Map();

function source(size) {
    if (!sources.has(size)) {
        const bytes = new Uint8Array(size);
        for (let i = 0; i < size; ++i)
            bytes[i] = i * 31;
        sources.set(size, bytes);
    }
    return sources.get(size);
}

function toBase64(bytes) {
    const parts = [];
    for (let i = 0; i < bytes.length; i += 8192)
        parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 8192)));
    return btoa(parts.join(''));
}

function fromBase64(text) {
    const chars = atob(text);
    const bytes = new Uint8Array(chars.length);
    for (let i = 0; i < chars.length; ++i)
        bytes[i] = chars.charCodeAt(i);
    return bytes;
}

function bareFetch(size) {
    return new Promise((resolve, reject) => {
        const request = new XMLHttpRequest();
        request.open('GET', 'benchbare:' + size);
        request.responseType = 'arraybuffer';
        request.onload = () => resolve(new Uint8Array(request.response));
        request.onerror = () => reject(new Error('bare fetch failed'));
        request.send();
    });
}

function bareSend(port, bytes) {
    return new Promise((resolve, reject) => {
        const socket = new WebSocket('ws://127.0.0.1:' + port + '/');
        socket.onopen = () => socket.send(bytes);
        socket.onmessage = (message) => {
            resolve(Number(message.data));
            socket.close();
        };
        socket.onerror = () => reject(new Error('bare send failed'));
    });
}

const transfers = {
    down: {
        korvel: (size) => client.request('bytes', 'make', size),
        base64: (size) => client.request('bytes', 'make-base64', size).then(fromBase64),
        bare: (size) => bareFetch(size),
        'typed-progress': (size) => {
            let bytes = null;
            return client.request('typed', 'stream', size, {onProgress: (data) => bytes = data})
                .then(() => bytes);
        },
    },
    up: {
        korvel: (size) => client.request('bytes', 'take', source(size)),
        base64: (size) => client.request('bytes', 'take-base64', toBase64(source(size))),
        bare: (size, port) => bareSend(port, source(size)),
    },
};

function report(text) {
    client.request('bench', 'report', text);
}

function transfer(direction, mode, size, port) {
    if (direction === 'up')
        source(size);
    const start = performance.now();
    transfers[direction][mode](size, port).then((result) => {
        const received = typeof result === 'number' ? result : result.length;
        const elapsed = performance.now() - start;
        report(received === size ? 'done ' + elapsed : 'wrong size ' + received);
    }, (error) => report('error ' + error.message));
}

Korvel.connect().then((connected) => {
    client = connected;
    report('ready');
});
