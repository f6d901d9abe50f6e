    // ---- Binary values and the byte path ----

    // true for bytes in memory: an ArrayBuffer, a typed array or a DataView
    function isBufferSource(value) {
        return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
    }

    function isBinary(value) {
        return isBufferSource(value) || (typeof Blob === 'function' && value instanceof Blob);
    }

    function byteLength(value) {
        return isBufferSource(value) ? value.byteLength : value.size;
    }

    // Bytes begin to end of a binary value, without copying them, for a socket to send.
    function slice(value, begin, end) {
        if (value instanceof ArrayBuffer)
            return new Uint8Array(value, begin, end - begin);
        if (ArrayBuffer.isView(value))
            return new Uint8Array(value.buffer, value.byteOffset + begin, end - begin);
        return value.slice(begin, end);
    }

    // All the bytes of a binary value, as a Uint8Array over them where they are in memory.
    function bytesOf(value) {
        if (isBufferSource(value))
            return Promise.resolve(slice(value, 0, byteLength(value)));
        return value.arrayBuffer().then(function (buffer) { return new Uint8Array(buffer); });
    }

    function toBase64(bytes) {
        let text = '';
        for (let i = 0; i < bytes.length; i += 8192)
            text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
        return btoa(text);
    }

    function fromBase64(text) {
        const chars = atob(text);
        const bytes = new Uint8Array(chars.length);
        for (let i = 0; i < chars.length; ++i)
            bytes[i] = chars.charCodeAt(i);
        return bytes;
    }

    // The JSON Pointer of the reference tokens keys, and back.
    function pointerOf(keys) {
        return keys.map(function (key) {
            return '/' + String(key).replace(/~/g, '~0').replace(/\//g, '~1');
        }).join('');
    }

    function keysOf(at) {
        return at.slice(1).split('/').map(function (token) {
            return token.replace(/~1/g, '/').replace(/~0/g, '~');
        });
    }

    // Puts value at the JSON Pointer at inside root, where the host left null; returns the root.
    function putAt(root, at, value) {
        if (at === '')
            return value;
        const keys = keysOf(at);
        let parent = root;
        for (let i = 0; i < keys.length - 1; ++i)
            parent = parent[keys[i]];
        parent[keys[keys.length - 1]] = value;
        return root;
    }

    // The text of a request envelope and its binary values, each {at, value}, and its streams,
    // each {at, stream}, in the order of the text, with null in their places there. One JSON.stringify writes it, so every getter and toJSON of the page
    // runs once, and a text without binary values is exactly what JSON.stringify writes. A
    // replacer sees a value after its toJSON, if it has one, and sees every object before the
    // members inside it: the objects on the way to the current one, and their keys, are a stack.
    function writeRequest(envelope) {
        const values = [];
        const holders = [];
        const keys = [];
        const text = JSON.stringify(envelope, function (key, value) {
            if (holders.length === 0) {
                holders.push(value);
                return value;
            }
            // back from the members of the objects that this one's siblings held
            while (holders.length > 1 && holders[holders.length - 1] !== this) {
                holders.pop();
                keys.pop();
            }
            if (value === null || typeof value !== 'object')
                return value;
            if (isBinary(value) || isStream(value)) {
                values.push(valueAt(pointerOf(keys.concat(key)), value));
                return null;
            }
            holders.push(value);
            keys.push(key);
            return value;
        });
        return {text: text, values: values};
    }

    // The sizes of the byte path in the host's answer to {"accept":"text"}, {"limits":{...}}:
    // binary values of up to inlineBinary bytes go inside the text, texts longer than longText go
    // over the byte path, uploads and streams go in messages of up to uploadMessage bytes, and a
    // stream has at most streamWindow bytes on its way (a host that does not say gets the
    // default). Null for any other reply (the host's refusal of an untrusted document, say).
    function limitsOf(reply) {
        const given = isObject(reply) ? reply.limits : null;
        if (!isObject(given))
            return null;
        const limits = Object.assign({streamWindow: DEFAULT_STREAM_WINDOW}, given);
        const valid = ['inlineBinary', 'longText', 'uploadMessage', 'streamWindow'].every(
            function (size) {
                return Number.isSafeInteger(limits[size]) && limits[size] > 0;
            });
        return valid ? limits : null;
    }

    // The byte path's socket to the host for ticket, which receives bytes as ArrayBuffers.
    function openSocket(port, ticket) {
        const socket = new WebSocket('ws://127.0.0.1:' + port + '/' + ticket);
        socket.binaryType = 'arraybuffer';
        return socket;
    }

    // Sends the bytes begin to end of value over socket, in messages of up to messageBytes, each
    // a view over the value's own bytes.
    function sendBytes(socket, value, begin, end, messageBytes) {
        for (let at = begin; at < end; at += messageBytes)
            socket.send(slice(value, at, Math.min(end, at + messageBytes)));
    }

    // Sends value over ws://127.0.0.1:<port>/<ticket> in messages of up to messageBytes;
    // resolves with the receipt that the host sends back once it has every byte.
    function uploadValue(port, ticket, value, messageBytes) {
        return new Promise(function (resolve, reject) {
            const socket = openSocket(port, ticket);
            let receipt = null;
            socket.onopen = function () {
                sendBytes(socket, value, 0, byteLength(value), messageBytes);
            };
            socket.onmessage = function (message) {
                receipt = message.data;
            };
            socket.onclose = function (event) {
                if (typeof receipt === 'string')
                    resolve(receipt);
                else
                    reject(new Error('Korvel: the host did not take a binary value' +
                                     (event.reason ? ': ' + event.reason : '')));
            };
        });
    }

    // Reserves sockets of the byte path with the host over bridge, {"upload":sizes} or
    // {"streams":sizes} for kind "upload" or "streams"; resolves with {port, tickets}, rejects
    // with a RequestError when the host refuses (too large, too many, say).
    function reserve(bridge, kind, sizes, module, event) {
        return new Promise(function (resolve) {
            bridge.msgToQt(JSON.stringify({[kind]: sizes}), resolve);
        }).then(function (replyText) {
            const reply = JSON.parse(replyText);
            if (!isObject(reply) || !isObject(reply[kind]))
                throw new RequestError(isObject(reply) ? reply.error : reply, module, event);
            return reply[kind];
        });
    }

    // Reserves uploads of values with the host over bridge and sends each over its socket;
    // resolves with their receipts, rejects with a RequestError when the host refuses.
    function upload(bridge, limits, values, module, event) {
        return reserve(bridge, 'upload', values.map(byteLength), module, event)
            .then(function (reserved) {
                return Promise.all(values.map(function (value, i) {
                    return uploadValue(reserved.port, reserved.tickets[i], value,
                                       limits.uploadMessage);
                }));
            });
    }

    // The places of values for the request's "binary" member, in their order: the bytes of
    // binary values inside or uploaded, the tickets of streams as reserved (see withUploads).
    async function placesOf(bridge, limits, values, module, event) {
        const large = values.filter(function (value) {
            return !isStreamValue(value) && byteLength(value.value) > limits.inlineBinary;
        });
        const receipts = large.length === 0 ? [] : await upload(bridge, limits, large.map(
            function (value) { return value.value; }), module, event);
        return Promise.all(values.map(function (value) {
            if (isStreamValue(value))
                return {at: value.at, stream: value.ticket};
            const uploaded = large.indexOf(value);
            if (uploaded >= 0)
                return {at: value.at, ticket: receipts[uploaded]};
            return bytesOf(value.value).then(function (bytes) {
                return {at: value.at, base64: toBase64(bytes)};
            });
        }));
    }

    // true when a written request needs the byte path: it has binary values or a long text.
    function needsBytePath(written, limits) {
        return written.values.length !== 0 || written.text.length > limits.longText;
    }

    // The text of a request whose binary values, streams or length need the byte path: small
    // values go inside it, the others ahead of it over the socket; a long text goes there
    // itself and is named by its receipt. Its streams' sockets are reserved first and their
    // pumps start once nothing else can fail, without waiting for the streams' end; aborting
    // signal stops them.
    async function withUploads(bridge, limits, written, module, event, signal) {
        const streams = written.values.filter(isStreamValue);
        const reserved = streams.length === 0 ? null
                                              : await reserveStreams(bridge, streams, module, event);
        let text = written.text;
        if (written.values.length !== 0) {
            const places = await placesOf(bridge, limits, written.values, module, event);
            text = text.slice(0, -1) + ',"binary":' + JSON.stringify(places) + '}';
        }
        if (text.length > limits.longText) {
            const receipts = await upload(bridge, limits, [new TextEncoder().encode(text)],
                                          module, event);
            text = JSON.stringify({text: receipts[0]});
        }
        if (reserved)
            pumpStreams(reserved.port, streams, limits, signal);
        return text;
    }

    // Fetches the bytes on offer under ticket, from the scheme that the document may reach.
    function fetchBytes(ticket) {
        const local = global.location && global.location.protocol === 'file:';
        return new Promise(function (resolve, reject) {
            const request = new XMLHttpRequest();
            request.open('GET', (local ? 'korvel-local:' : 'korvel:') + ticket);
            request.responseType = 'arraybuffer';
            request.onload = function () {
                if (request.response instanceof ArrayBuffer)
                    resolve(new Uint8Array(request.response));
                else
                    request.onerror();
            };
            request.onerror = function () {
                reject(new Error('Korvel: a binary value from the host did not arrive'));
            };
            request.send();
        });
    }

    // {"text":<ticket>}: the host's envelope waits on the byte path.
    function isTextTicket(envelope) {
        return typeof envelope.text === 'string' && Object.keys(envelope).length === 1;
    }

    function needsBytes(envelope) {
        return isObject(envelope) && ('binary' in envelope || isTextTicket(envelope));
    }

    // The value at a place of the host's "binary" member: a Uint8Array (or the promise of one)
    // for a binary value, a ReadableStream that asks the host over bridge for its bytes for a
    // stream.
    function placedValue(place, bridge) {
        if (typeof place.stream === 'string')
            return streamFromHost(bridge, place.stream);
        return typeof place.ticket === 'string' ? fetchBytes(place.ticket)
                                                : fromBase64(place.base64);
    }

    // The envelope that the host sent, once its text and its binary values have come; its
    // streams come later, as they are read. Where a binary value does not come, the streams of
    // the envelope are cancelled, as nobody will read them.
    function withBytes(envelope, bridge) {
        if (isTextTicket(envelope)) {
            return fetchBytes(envelope.text).then(function (bytes) {
                const whole = JSON.parse(new TextDecoder().decode(bytes));
                return needsBytes(whole) ? withBytes(whole, bridge) : whole;
            });
        }
        const places = envelope.binary;
        delete envelope.binary;
        const pending = places.map(function (place) {
            return placedValue(place, bridge);
        });
        return Promise.all(pending).then(function (values) {
            return places.reduce(function (root, place, i) {
                return putAt(root, place.at, values[i]);
            }, envelope);
        }, function (error) {
            pending.filter(isStream).forEach(function (stream) {
                stream.cancel().catch(function () {});
            });
            throw error;
        });
    }
