    // ---- Streams over the byte path, both ways ----

    // The window of a host that does not give one: the most bytes on their way in a stream.
    const DEFAULT_STREAM_WINDOW = 8388608;
    const CLOSED_NORMALLY = 1000;
    // Korvel's own close code: the stream ended before its end, for the reason given
    const CLOSED_FAILED = 4000;
    const PAGE_CANCELLED = 'the page cancelled the stream';
    const NOT_BYTES = 'the page\'s stream gave a chunk that is not bytes';
    // A close reason has room for 123 bytes of UTF-8.
    const REASON_BYTES = 120;

    // The host ends a stream with a text message, "end" after the last byte or "fail <reason>",
    // and the page closes the connection: a host that closed it itself could meet a message of
    // the page's on its way, and the page would see the connection break instead. The page ends
    // its own stream with "end" too before it closes.
    const STREAM_ENDED = 'end';
    const HOST_FAILED = 'fail ';

    // The reason of the host's "fail <reason>" message, null for any other.
    function hostFailure(data) {
        return typeof data === 'string' && data.startsWith(HOST_FAILED)
            ? data.slice(HOST_FAILED.length) : null;
    }

    function isStream(value) {
        return typeof ReadableStream === 'function' && value instanceof ReadableStream;
    }

    // An entry of a written request's values (see writeRequest): {at, stream} or {at, value}.
    function valueAt(at, value) {
        if (!isStream(value))
            return {at: at, value: value};
        // read by its pump later: a stream that someone else reads would give it nothing
        if (value.locked)
            throw new TypeError('Korvel: a ReadableStream in a request must not be locked');
        return {at: at, stream: value};
    }

    function isStreamValue(value) {
        return 'stream' in value;
    }

    /** blob.stream(), declaring blob.size to the host as the stream's size. */
    function streamOf(blob) {
        if (!(typeof Blob === 'function' && blob instanceof Blob))
            throw new TypeError('Korvel: streamOf() needs a Blob');
        const stream = blob.stream();
        stream.korvelSize = blob.size;
        return stream;
    }

    // The size that a stream declares (see streamOf), or -1 when it does not.
    function declaredSize(stream) {
        const size = Object.prototype.hasOwnProperty.call(stream, 'korvelSize')
            ? stream.korvelSize : -1;
        return Number.isSafeInteger(size) && size >= 0 ? size : -1;
    }

    // Reserves a socket for each of the written streams, whose entries take their tickets;
    // resolves with {port, tickets}.
    function reserveStreams(bridge, streams, module, event) {
        const sizes = streams.map(function (value) {
            return declaredSize(value.stream);
        });
        return reserve(bridge, 'streams', sizes, module, event).then(function (reserved) {
            streams.forEach(function (value, i) {
                value.ticket = reserved.tickets[i];
            });
            return reserved;
        });
    }

    // text cut to the room of a close reason, on a character's boundary
    function closeReason(text) {
        let bytes = 0;
        let cut = '';
        for (const character of text) {
            const point = character.codePointAt(0);
            bytes += point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
            if (bytes > REASON_BYTES)
                break;
            cut += character;
        }
        return cut;
    }

    function failureText(error) {
        return isObject(error) && typeof error.message === 'string' ? error.message
                                                                    : String(error);
    }

    // Closes socket with code and reason once it is open: the host hears why, even from a
    // socket that is still connecting.
    function closeWhenOpen(socket, code, reason) {
        if (socket.readyState !== WebSocket.CONNECTING) {
            socket.close(code, reason);
            return;
        }
        socket.onopen = function () {
            socket.close(code, reason);
        };
    }

    // The streams of a request that was aborted before their pumps started are cancelled here;
    // a pump that runs has the stream's reader (the stream is locked) and stops itself.
    function cancelWaitingStreams(values) {
        values.filter(isStreamValue).forEach(function (value) {
            if (!value.stream.locked)
                value.stream.cancel(PAGE_CANCELLED).catch(function () {});
        });
    }

    // Starts the pump of each written stream to the socket of its ticket, unless signal was
    // aborted already (cancelWaitingStreams then cancelled them).
    function pumpStreams(port, streams, limits, signal) {
        if (signal && signal.aborted)
            return;
        const readers = streams.map(function (value) {
            return value.stream.getReader();
        });
        streams.forEach(function (value, i) {
            pumpStream(readers[i], openSocket(port, value.ticket), limits, signal);
        });
    }

    // Sends what reader gives over socket, in messages of up to limits.uploadMessage bytes,
    // with never more than limits.streamWindow bytes sent that the host has not taken: the host
    // says how many it took so far, in a text message. The end of the stream sends "end" and
    // closes the socket normally; its failure, a chunk that is not bytes or the abort of signal
    // close it with the reason and cancel the reader, and so does the host's "fail <reason>".
    function pumpStream(reader, socket, limits, signal) {
        let sent = 0;
        let taken = 0;
        // the chunk that is being sent, from offset on; null when the next one is to be read
        let chunk = null;
        let offset = 0;
        let reading = false;
        let finished = false;

        function settle(reason) {
            finished = true;
            if (signal)
                signal.removeEventListener('abort', onAbort);
            if (reason !== null)
                reader.cancel(reason).catch(function () {});
        }
        function close(code, reason) {
            if (finished)
                return;
            settle(code === CLOSED_NORMALLY ? null : reason);
            closeWhenOpen(socket, code, reason);
        }
        function onAbort() {
            close(CLOSED_FAILED, PAGE_CANCELLED);
        }
        function fail(error) {
            close(CLOSED_FAILED, closeReason('the page\'s stream failed: ' + failureText(error)));
        }
        function sendChunk() {
            const end = Math.min(chunk.byteLength, offset + limits.streamWindow - (sent - taken));
            sendBytes(socket, chunk, offset, end, limits.uploadMessage);
            sent += end - offset;
            offset = end;
            if (offset === chunk.byteLength)
                chunk = null;
        }
        function take(result) {
            reading = false;
            if (finished)
                return;
            if (result.done) {
                // said in so many words: the engine closes a going document's sockets normally
                socket.send(STREAM_ENDED);
                close(CLOSED_NORMALLY, '');
                return;
            }
            if (!isBufferSource(result.value)) {
                close(CLOSED_FAILED, NOT_BYTES);
                return;
            }
            chunk = result.value;
            offset = 0;
            pump();
        }
        function pump() {
            if (finished || socket.readyState !== WebSocket.OPEN)
                return;
            try {
                if (chunk && sent - taken < limits.streamWindow)
                    sendChunk();
            } catch (error) {
                fail(error);
                return;
            }
            if (chunk || reading || sent - taken >= limits.streamWindow)
                return;
            reading = true;
            reader.read().then(take, fail);
        }

        if (signal)
            signal.addEventListener('abort', onAbort);
        socket.onopen = pump;
        socket.onmessage = function (message) {
            const failure = hostFailure(message.data);
            if (failure !== null) {
                // the host stops reading: the page's close ends the connection cleanly
                if (!finished) {
                    settle(failure);
                    socket.close(CLOSED_NORMALLY);
                }
                return;
            }
            const total = typeof message.data === 'string' && /^[0-9]{1,16}$/.test(message.data)
                ? Number(message.data) : -1;
            // the host cannot have taken what was not sent, nor give any back
            if (total >= taken && total <= sent)
                taken = total;
            pump();
        };
        // the host says why in a message before it closes; a close without one is a break
        socket.onclose = function () {
            if (!finished)
                settle('the stream to the host broke');
        };
    }

    // A ReadableStream of the bytes that the host offers under ticket: its start asks the host
    // over bridge for the socket, whose messages wait in the stream's own queue; each read takes
    // one and tells the host how many bytes the page took so far, so that the host reads its
    // source at the reader's pace. The page's cancel closes the socket with its reason.
    function streamFromHost(bridge, ticket) {
        let socket = null;
        // the messages that came and were not read
        const queue = [];
        let taken = 0;
        // null while the host sends; "ended" after its last message, "failed" when the stream
        // errored, "cancelled" when the page cancelled it
        let end = null;
        // a pull's attempt to deliver, waiting for a message or the end
        let waiting = null;

        function connect(controller, replyText) {
            const reply = parsedOrNull(replyText);
            if (!isObject(reply) || !isObject(reply.stream))
                throw new Error('Korvel: ' + errorMessage(isObject(reply) ? reply.error : reply));
            socket = openSocket(reply.stream.port, ticket);
            if (end === 'cancelled')
                closeWhenOpen(socket, CLOSED_FAILED, PAGE_CANCELLED);
            socket.onmessage = function (message) {
                if (message.data instanceof ArrayBuffer) {
                    queue.push(new Uint8Array(message.data));
                    awake();
                    return;
                }
                const failure = hostFailure(message.data);
                if (end !== null || (message.data !== STREAM_ENDED && failure === null))
                    return;
                end = failure === null ? 'ended' : 'failed';
                if (failure !== null) {
                    queue.length = 0;
                    controller.error(new Error('Korvel: ' + failure));
                }
                // the page closes, so that no message of its own meets a closed connection
                socket.close(CLOSED_NORMALLY);
                awake();
            };
            // a close before the host's "end" or "fail" is no end: the connection broke
            socket.onclose = function () {
                if (end !== null)
                    return;
                end = 'failed';
                queue.length = 0;
                controller.error(new Error('Korvel: the stream from the host broke'));
                awake();
            };
        }
        function awake() {
            const attempt = waiting;
            waiting = null;
            if (attempt)
                attempt();
        }
        // Hands the next message to the reader, or the end; false when neither is there yet.
        function deliver(controller) {
            if (end === 'failed' || end === 'cancelled')
                return true;
            if (queue.length !== 0) {
                const bytes = queue.shift();
                controller.enqueue(bytes);
                taken += bytes.byteLength;
                if (socket.readyState === WebSocket.OPEN)
                    socket.send(String(taken));
                return true;
            }
            if (end === null)
                return false;
            controller.close();
            return true;
        }

        return new ReadableStream({
            start(controller) {
                return new Promise(function (resolve) {
                    bridge.msgToQt(JSON.stringify({stream: ticket}), resolve);
                }).then(function (replyText) {
                    connect(controller, replyText);
                });
            },
            // With no high-water mark a pull comes only for a read, and must not end without
            // an answer to it: the stream would not pull again.
            pull(controller) {
                return new Promise(function (resolve) {
                    function attempt() {
                        if (deliver(controller))
                            resolve();
                        else
                            waiting = attempt;
                    }
                    attempt();
                });
            },
            cancel() {
                end = 'cancelled';
                queue.length = 0;
                if (socket)
                    closeWhenOpen(socket, CLOSED_FAILED, PAGE_CANCELLED);
            },
        }, {highWaterMark: 0});
    }
