// The page of the streams benchmark. The host calls the functions below and the page reports
// what it saw to the module "sbench" ("report"), or {error}. Byte i of every stream is
// i * 31 + SEED, as the host's pattern device makes it; both sides sum the bytes with WordSum.
'use strict';

const SEED = 7;
const CHUNK = 1 << 20;

let client = null;
// the page's bytes of a whole value, made before its transfer is timed
let prepared = null;

// One chunk of the pattern. It repeats every 256 bytes, so every chunk that begins at a multiple
// of 256 is a copy of this one.
const template = new Uint8Array(CHUNK);
for (let i = 0; i < CHUNK; ++i)
    template[i] = (i * 31 + SEED) & 255;

// FNV-1a over the bytes taken four at a time as little-endian words, as the host's WordSum does.
class WordSum {
    constructor() {
        this.hash = 0x811c9dc5;
        this.size = 0;
        this.pending = 0;
        this.pendingBytes = 0;
    }

    add(bytes) {
        let i = 0;
        while (i < bytes.length && this.pendingBytes !== 0)
            this.takeByte(bytes[i++]);
        const words = (bytes.length - i) >> 2;
        let hash = this.hash;
        if (((bytes.byteOffset + i) & 3) === 0) {
            const view = new Uint32Array(bytes.buffer, bytes.byteOffset + i, words);
            for (let k = 0; k < words; ++k)
                hash = Math.imul(hash ^ view[k], 0x01000193);
        } else {
            const view = new DataView(bytes.buffer, bytes.byteOffset + i, words * 4);
            for (let k = 0; k < words; ++k)
                hash = Math.imul(hash ^ view.getUint32(k * 4, true), 0x01000193);
        }
        this.hash = hash;
        for (i += words * 4; i < bytes.length; ++i)
            this.takeByte(bytes[i]);
        this.size += bytes.length;
    }

    takeByte(byte) {
        this.pending |= byte << (8 * this.pendingBytes);
        if (++this.pendingBytes < 4)
            return;
        this.hash = Math.imul(this.hash ^ this.pending, 0x01000193);
        this.pending = 0;
        this.pendingBytes = 0;
    }

    result() {
        const hash = this.pendingBytes !== 0 ? Math.imul(this.hash ^ this.pending, 0x01000193)
                                             : this.hash;
        return {size: this.size, hash: (hash >>> 0).toString(16)};
    }
}

function report(data) {
    client.request('sbench', 'report', data);
}

function reportError(error) {
    report({error: String(error && error.message || error)});
}

// size pattern bytes at once
function pattern(size) {
    const bytes = new Uint8Array(size);
    for (let at = 0; at < size; at += CHUNK)
        bytes.set(template.subarray(0, Math.min(CHUNK, size - at)), at);
    return bytes;
}

// A stream of size pattern bytes, each chunk made fresh as it is pulled and summed into sum; the
// page keeps none of them. onCancel hears a cancel.
function patternStream(size, sum, onCancel) {
    let made = 0;
    return new ReadableStream({
        pull(controller) {
            if (made >= size) {
                controller.close();
                return;
            }
            const chunk = template.slice(0, Math.min(CHUNK, size - made));
            sum.add(chunk);
            made += chunk.length;
            controller.enqueue(chunk);
        },
        cancel(reason) {
            if (onCancel)
                onCancel(reason);
        },
    }, {highWaterMark: 0});
}

async function readAll(reader, sum) {
    for (;;) {
        const {done, value} = await reader.read();
        if (done)
            return;
        sum.add(value);
    }
}

// Each resolves with {got} (down) or {sent, got} (up), the sums of both ends.
const transfers = {
    down: {
        stream: async (size) => {
            const reply = await client.request('sbench', 'send', {size: size});
            const sum = new WordSum();
            await readAll(reply.body.getReader(), sum);
            return {got: sum.result()};
        },
        whole: async (size) => {
            const bytes = await client.request('sbench', 'make', size);
            const sum = new WordSum();
            sum.add(bytes);
            return {got: sum.result()};
        },
    },
    up: {
        stream: async (size) => {
            const sum = new WordSum();
            const got = await client.request('sbench', 'sum', {body: patternStream(size, sum)});
            return {sent: sum.result(), got: got};
        },
        whole: async () => {
            const bytes = prepared;
            prepared = null;
            const sum = new WordSum();
            sum.add(bytes);
            const got = await client.request('sbench', 'take', bytes);
            return {sent: sum.result(), got: got};
        },
    },
};

function prepare(mode, size) {
    prepared = mode === 'whole' ? pattern(size) : null;
    report({prepared: true});
}

function transfer(direction, mode, size) {
    transfers[direction][mode](size).then(report, reportError);
}

function until(time) {
    return new Promise((resolve) => setTimeout(resolve, Math.max(0, time - performance.now())));
}

// Reads a host's stream of size bytes at rate bytes a second: a chunk, then a wait. Tells the
// host every 10 ms how much it has read.
async function readSlowly(size, rate) {
    const reply = await client.request('sbench', 'send', {size: size});
    const reader = reply.body.getReader();
    let taken = 0;
    const counter = setInterval(() => client.request('sbench', 'taken', taken), 10);
    const start = performance.now();
    try {
        for (;;) {
            const {done, value} = await reader.read();
            if (done)
                break;
            taken += value.length;
            await until(start + taken / rate * 1000);
        }
    } finally {
        clearInterval(counter);
    }
    return {done: taken};
}

function slowRead(size, rate) {
    readSlowly(size, rate).then(report, reportError);
}

// Reads two chunks of a host's stream, then cancels it; reports when, on the system clock.
async function readThenCancel(size) {
    const reply = await client.request('sbench', 'send', {size: size});
    const reader = reply.body.getReader();
    for (let i = 0; i < 2; ++i)
        await reader.read();
    const cancelAt = Date.now();
    await reader.cancel('enough');
    return {cancelAt: cancelAt};
}

function cancelDown(size) {
    readThenCancel(size).then(report, reportError);
}

// Sends a stream that the host deletes; reports when its source heard cancel().
function cancelUp(size) {
    const stream = patternStream(size, new WordSum(), () => report({cancelledAt: Date.now()}));
    client.request('sbench', 'hold', {body: stream}).catch(reportError);
}

Korvel.connect().then((connected) => {
    client = connected;
    report({ready: true});
});
