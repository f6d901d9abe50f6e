// The page of the stream tests: streams of pattern bytes (byte i is i * 31 + seed) in the shapes
// a page makes them, and a reader that sums what a stream from the host gives.
'use strict';

// what the page's streams heard of their end, by name
window.heard = {};
window.pushes = [];

function fnv(hash, bytes) {
    for (let i = 0; i < bytes.length; ++i)
        hash = Math.imul(hash ^ bytes[i], 0x01000193) >>> 0;
    return hash;
}

function pattern(begin, length, seed) {
    const bytes = new Uint8Array(length);
    for (let i = 0; i < length; ++i)
        bytes[i] = ((begin + i) * 31 + seed) & 255;
    return bytes;
}

// A chunk of bytes begin..begin+length in the shape that kind names; "views" are views of one
// buffer that every chunk of the stream shares.
function chunkOf(begin, length, seed, kind, shared) {
    const bytes = pattern(begin, length, seed);
    switch (kind) {
    case 'arraybuffer': return bytes.buffer;
    case 'dataview': return new DataView(bytes.buffer);
    case 'views':
        shared.set(bytes, 0);
        return new Uint8Array(shared.buffer, 0, length);
    default: return bytes;
    }
}

// A stream of size pattern bytes in chunks of chunk bytes; name keeps how it was cancelled in
// heard[name]. It errors with "boom" once failAt bytes are out, when failAt is given.
function patternStream(name, size, seed, kind, chunk, failAt) {
    chunk = chunk || 100000;
    if (kind === 'file')
        return Korvel.streamOf(new File([pattern(0, size, seed)], 'dropped.bin'));
    let begin = 0;
    const shared = new Uint8Array(chunk);
    heard[name] = 'open';
    return new ReadableStream({
        pull(controller) {
            if (failAt !== undefined && begin >= failAt) {
                heard[name] = 'failed';
                controller.error(new Error('boom'));
                return;
            }
            if (begin >= size) {
                heard[name] = 'ended';
                controller.close();
                return;
            }
            const length = Math.min(chunk, size - begin);
            controller.enqueue(chunkOf(begin, length, seed, kind, shared));
            begin += length;
            heard[name + ' sent'] = begin;
        },
        cancel(reason) {
            heard[name] = 'cancelled: ' + reason;
        },
    }, {highWaterMark: 0});
}

// {size, hash} of what stream gives, once it ends; reads at most limit bytes, then cancels.
async function sumOf(stream, limit) {
    const reader = stream.getReader();
    let hash = 0x811c9dc5;
    let size = 0;
    for (;;) {
        const {done, value} = await reader.read();
        if (done)
            break;
        if (!(value instanceof Uint8Array))
            throw new Error('a chunk is not a Uint8Array');
        hash = fnv(hash, value);
        size += value.length;
        if (limit !== undefined && size >= limit) {
            await reader.cancel('enough');
            return {size: size, cancelled: true};
        }
    }
    return {size: size, hash: hash.toString(16)};
}

// How reading stream went: its sum, or "error: <message>".
function outcomeOf(stream, limit) {
    return sumOf(stream, limit).then((sum) => JSON.stringify(sum),
                                      (error) => 'error: ' + error.message);
}

// Sends a request text past the client, and resolves with the reply text.
function raw(text) {
    return new Promise((resolve) => client._bridge.msgToQt(text, resolve));
}

Korvel.connect().then((connected) => {
    window.client = connected;
    connected.on('streams', 'pushed', (data) => {
        pushes.push(outcomeOf(data.body));
    });
    connected.on('*', 'broadcast', () => pushes.push('broadcast'));
    window.ready = true;
});
