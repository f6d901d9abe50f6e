/*
 * Korvel page-side client.
 *
 * Load it after Qt WebChannel's client:
 *   <script src="qrc:///qtwebchannel/qwebchannel.js"></script>
 *   <script src="qrc:///korvel/korvel.js"></script>
 * and then:
 *   const client = await Korvel.connect();
 *   const answer = await client.request('greeter', 'hello', 'Ada');
 *
 * Plain ES2017, no dependencies. Every message is one JSON text: requests go through the
 * bridge object's msgToQt, pushes and broadcasts arrive on its signalToWeb. Binary values
 * (ArrayBuffer, typed arrays, DataView, Blob) travel beside the text: small ones inside it as
 * base64, larger ones over the byte path, fetched from the host's URL scheme and uploaded over a
 * WebSocket to 127.0.0.1, by tickets that the host gives out one transfer at a time; long texts
 * take the byte path too.
 */
(function (global) {
    'use strict';

    const BRIDGE_OBJECT = 'WebEventDispatch';
    const BROADCAST_MODULE = '*';
    const DRAG_ATTRIBUTE = 'data-korvel-drag';
    const NO_DRAG_ATTRIBUTE = 'data-korvel-no-drag';
    // The host's ready window module (WindowModule) and the buttons that call it.
    const WINDOW_MODULE = 'window';
    const WINDOW_ATTRIBUTE = 'data-korvel-window';
    // attribute value -> the module's event
    const WINDOW_BUTTONS = {minimize: 'minimize', maximize: 'toggle-maximize', close: 'close'};
    // As the host has them: binary values of up to this many bytes go inside the text, texts
    // longer than this go over the byte path, and uploads go in messages of up to this size.
    const INLINE_BINARY_BYTES = 64 * 1024;
    const BYTE_TEXT_LENGTH = 1 << 20;
    const UPLOAD_MESSAGE_BYTES = 1 << 20;

    // The text of an error value: a string itself, or the string "message" of an object (as
    // typed modules answer data of the wrong shape).
    function errorMessage(error) {
        if (typeof error === 'string')
            return error;
        if (isObject(error) && typeof error.message === 'string')
            return error.message;
        return 'request failed';
    }

    /** A request that the host answered with an "error" reply. */
    class RequestError extends Error {
        constructor(error, module, event) {
            super(errorMessage(error));
            this.name = 'RequestError';
            // the reply's "error" value, whatever its type
            this.error = error;
            this.module = module;
            this.event = event;
        }
    }

    // A failing handler must not keep the others from their push; its error still reaches the
    // console as an uncaught one.
    function reportLater(error) {
        setTimeout(function () {
            throw error;
        }, 0);
    }

    // true for what JSON.parse gives for a JSON object (envelopes are objects)
    function isObject(value) {
        return value !== null && typeof value === 'object';
    }

    function handlerKey(module, event) {
        return JSON.stringify([String(module), String(event)]);
    }

    // ---- Binary values and the byte path ----

    function isBinary(value) {
        return value instanceof ArrayBuffer || ArrayBuffer.isView(value) ||
            (typeof Blob === 'function' && value instanceof Blob);
    }

    function byteLength(value) {
        return value instanceof ArrayBuffer || ArrayBuffer.isView(value) ? value.byteLength
                                                                          : value.size;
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
        if (value instanceof ArrayBuffer || ArrayBuffer.isView(value))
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

    function pointerToken(key) {
        return String(key).replace(/~/g, '~0').replace(/\//g, '~1');
    }

    // Puts value at the JSON Pointer at inside root, where the host left null; returns the root.
    function putAt(root, at, value) {
        if (at === '')
            return value;
        const tokens = at.slice(1).split('/').map(function (token) {
            return token.replace(/~1/g, '/').replace(/~0/g, '~');
        });
        let parent = root;
        for (let i = 0; i < tokens.length - 1; ++i)
            parent = parent[tokens[i]];
        parent[tokens[tokens.length - 1]] = value;
        return root;
    }

    // The prototypes of the binary values that a page sends.
    function binaryPrototypes() {
        const prototypes = [ArrayBuffer.prototype, Object.getPrototypeOf(Uint8Array.prototype),
                            DataView.prototype];
        if (typeof Blob === 'function')
            prototypes.push(Blob.prototype);
        return prototypes;
    }

    // JSON.stringify(value), and whether value holds a binary value. While it writes, the binary
    // values' prototypes have a toJSON that notes them: a value without any is written exactly as
    // JSON.stringify writes it, every getter and toJSON of the page's called once.
    function stringifyNotingBinary(value) {
        let found = false;
        const hooks = binaryPrototypes().map(function (prototype) {
            const own = Object.getOwnPropertyDescriptor(prototype, 'toJSON');
            Object.defineProperty(prototype, 'toJSON', {
                configurable: true,
                writable: true,
                value: function () {
                    found = true;
                    return null;
                },
            });
            return {prototype: prototype, own: own};
        });
        try {
            const text = JSON.stringify(value);
            return {text: text, found: found};
        } finally {
            hooks.forEach(function (hook) {
                if (hook.own)
                    Object.defineProperty(hook.prototype, 'toJSON', hook.own);
                else
                    delete hook.prototype.toJSON;
            });
        }
    }

    // The text of a request envelope and its binary values, each {at, value}, with null in their
    // places in the text.
    function writeRequest(envelope) {
        const noted = stringifyNotingBinary(envelope);
        if (!noted.found)
            return {text: noted.text, values: []};
        const values = [];
        // every object and array written, and its JSON Pointer
        const pointers = new Map();
        const text = JSON.stringify(envelope, function (key, value) {
            const at = pointers.has(this) ? pointers.get(this) + '/' + pointerToken(key) : '';
            if (isBinary(value)) {
                values.push({at: at, value: value});
                return null;
            }
            if (value !== null && typeof value === 'object')
                pointers.set(value, at);
            return value;
        });
        return {text: text, values: values};
    }

    // Sends value over ws://127.0.0.1:<port>/<ticket> in messages of up to UPLOAD_MESSAGE_BYTES;
    // resolves with the receipt that the host sends back once it has every byte.
    function uploadValue(port, ticket, value) {
        return new Promise(function (resolve, reject) {
            const socket = new WebSocket('ws://127.0.0.1:' + port + '/' + ticket);
            let receipt = null;
            socket.onopen = function () {
                const size = byteLength(value);
                for (let begin = 0; begin < size; begin += UPLOAD_MESSAGE_BYTES)
                    socket.send(slice(value, begin, Math.min(size, begin + UPLOAD_MESSAGE_BYTES)));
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

    // The envelope that the host sent, once its text and its binary values have come.
    function withBytes(envelope) {
        if (isTextTicket(envelope)) {
            return fetchBytes(envelope.text).then(function (bytes) {
                const whole = JSON.parse(new TextDecoder().decode(bytes));
                return needsBytes(whole) ? withBytes(whole) : whole;
            });
        }
        const places = envelope.binary;
        delete envelope.binary;
        return Promise.all(places.map(function (place) {
            return typeof place.ticket === 'string' ? fetchBytes(place.ticket)
                                                    : fromBase64(place.base64);
        })).then(function (values) {
            return places.reduce(function (root, place, i) {
                return putAt(root, place.at, values[i]);
            }, envelope);
        });
    }

    function isInDragRegion(target) {
        if (!target || typeof target.closest !== 'function')
            return false;
        const region = target.closest('[' + DRAG_ATTRIBUTE + ']');
        if (!region)
            return false;
        // a window button is never a handle to drag the window by
        const excluded = target.closest('[' + NO_DRAG_ATTRIBUTE + '],[' + WINDOW_ATTRIBUTE + ']');
        // a no-drag element counts only when it lies inside the region (or is the region)
        return !excluded || !region.contains(excluded);
    }

    /** The host window, through the module "window" (WindowModule). */
    class WindowControls {
        constructor(client) {
            this._client = client;
        }

        minimize() {
            return this._act('minimize');
        }

        toggleMaximize() {
            return this._act('toggle-maximize');
        }

        close() {
            return this._act('close');
        }

        /** Resolves with {maximized, minimized, fullScreen, normal, active}. */
        state() {
            return this._client.request(WINDOW_MODULE, 'state');
        }

        /**
         * Calls handler(state) with the window's current state and then on every change of it.
         * Returns a function that ends this subscription.
         */
        onState(handler) {
            if (typeof handler !== 'function')
                throw new TypeError('Korvel: onState() needs a handler function');
            let subscribed = true;
            const stop = this._client.on(WINDOW_MODULE, 'state', function (state) {
                handler(state);
            });
            // The reply is at least as new as any push that came before it.
            this.state().then(function (state) {
                if (subscribed)
                    handler(state);
            }).catch(reportLater);
            return function unsubscribe() {
                subscribed = false;
                stop();
            };
        }

        _act(event) {
            return this._client.request(WINDOW_MODULE, event).then(function () {});
        }
    }

    // The host's ready modules for dialogs (DialogModule) and desktop services (DesktopModule).
    const DIALOG_MODULE = 'dialog';
    const DESKTOP_MODULE = 'desktop';

    // A dialog's answer: what the user chose, or null when they chose nothing.
    function orNull(value) {
        return value === undefined ? null : value;
    }

    /** The system's dialogs, through the module "dialog" (DialogModule). */
    class DialogControls {
        constructor(client) {
            this._client = client;
        }

        /**
         * Resolves with the path of the file that the user chose (a list of paths with
         * options.multiple), or null when they cancelled.
         */
        openFile(options) {
            return this._open('open-file', options);
        }

        openFolder(options) {
            return this._open('open-folder', options);
        }

        saveFile(options) {
            return this._open('save-file', options);
        }

        /** Resolves with the text of the button pressed, or null when the box was closed. */
        message(options) {
            return this._open('message', options);
        }

        // Aborting options.signal closes the dialog; the other members go to the host.
        _open(event, options) {
            let data = options;
            let signal;
            if (isObject(options) && 'signal' in options) {
                data = Object.assign({}, options);
                signal = data.signal;
                delete data.signal;
            }
            return this._client.request(DIALOG_MODULE, event, data, {signal: signal}).then(orNull);
        }
    }

    /** Services of the desktop, through the module "desktop" (DesktopModule). */
    class DesktopControls {
        constructor(client) {
            this._client = client;
        }

        /** Opens an http, https or mailto URL in the system's browser or mail program. */
        openUrl(url) {
            return this._act('open-url', url);
        }

        /** Shows the file at an absolute path in the system's file manager. */
        reveal(path) {
            return this._act('reveal', path);
        }

        /** Resolves with the clipboard's text; rejects unless the user gave input to the view just before. */
        readText() {
            return this._client.request(DESKTOP_MODULE, 'clipboard-read');
        }

        writeText(text) {
            return this._act('clipboard-write', text);
        }

        _act(event, data) {
            return this._client.request(DESKTOP_MODULE, event, data).then(function () {});
        }
    }

    // Elements marked data-korvel-window="minimize", "maximize" or "close" act as the window's
    // buttons, also those that the page adds later, and also on a page that never connects
    // itself: the first click connects.
    function watchWindowButtons() {
        const doc = global.document;
        if (!doc)
            return;
        doc.addEventListener('click', function (event) {
            const target = event.target;
            const button = target && typeof target.closest === 'function'
                ? target.closest('[' + WINDOW_ATTRIBUTE + ']')
                : null;
            if (!button)
                return;
            const action = button.getAttribute(WINDOW_ATTRIBUTE);
            if (!Object.prototype.hasOwnProperty.call(WINDOW_BUTTONS, action))
                return;
            connect().then(function (client) {
                return client.window._act(WINDOW_BUTTONS[action]);
            }).catch(reportLater);
        });
    }

    class Client {
        constructor(bridge) {
            this._bridge = bridge;
            // handlerKey(module, event) -> Set of subscriptions ({handler})
            this._handlers = new Map();
            this._stopDrag = null;
            // requests that wait for their answer: id -> {answer(envelope), onProgress}
            this._pending = new Map();
            // Counted from a random start: a request that the document before this one sent
            // while this one was loading may still be pending on the host under a small id.
            this._nextId = 1 + Math.floor(Math.random() * 0x10000000000);
            /** The host window's buttons and state (see WindowControls). */
            this.window = new WindowControls(this);
            /** The system's dialogs and desktop services (see DialogControls, DesktopControls). */
            this.dialog = new DialogControls(this);
            this.desktop = new DesktopControls(this);
            // the texts from the host that wait for their bytes, in order; null when none waits
            this._inbox = null;
            bridge.signalToWeb.connect(this._deliver.bind(this));
            // Long texts from the host may come over the byte path from now on.
            bridge.msgToQt(JSON.stringify({accept: 'text'}), function () {});
        }

        /**
         * Sends {module, event, data, id} to the host. Resolves with the answer's "data"
         * (undefined when it has none); rejects with a RequestError for an "error" answer. The
         * answer is the reply itself, or, when the host answers later, the later message with
         * this request's id. options.onProgress(data) sees each progress notice; aborting
         * options.signal (an AbortSignal) cancels the request and rejects with a DOMException
         * named "AbortError".
         */
        request(module, event, data, options) {
            const onProgress = options && options.onProgress;
            const signal = options && options.signal;
            if (signal && signal.aborted)
                return Promise.reject(abortError());
            const client = this;
            const id = this._nextId++;
            return new Promise(function (resolve, reject) {
                // the one place that settles: the reply, the later answer or the abort
                function finish(settle, value) {
                    if (!client._pending.delete(id))
                        return;
                    if (signal)
                        signal.removeEventListener('abort', onAbort);
                    settle(value);
                }
                function answer(envelope) {
                    if (isObject(envelope) && 'error' in envelope)
                        finish(reject, new RequestError(envelope.error, module, event));
                    else
                        finish(resolve, isObject(envelope) ? envelope.data : undefined);
                }
                function onAbort() {
                    if (!client._pending.has(id))
                        return;
                    client._bridge.msgToQt(JSON.stringify({cancel: id}), function () {});
                    finish(reject, abortError());
                }
                let written;
                try {
                    written = writeRequest({module: module, event: event, data: data, id: id});
                } catch (error) {
                    reject(error);
                    return;
                }
                client._pending.set(id, {
                    answer: answer,
                    fail: function (error) {
                        finish(reject, error);
                    },
                    onProgress: onProgress,
                });
                if (signal)
                    signal.addEventListener('abort', onAbort);
                function send(text) {
                    // aborted while its bytes were on their way: nothing is sent
                    if (!client._pending.has(id))
                        return;
                    client._bridge.msgToQt(text, function (replyText) {
                        client._inOrder(replyText, function (reply) {
                            // {"pending":id}: the answer comes later on signalToWeb, or came already
                            if (!(isObject(reply) && 'pending' in reply && reply.pending === id))
                                answer(reply);
                        }, function (error) {
                            finish(reject, error || new Error('the host sent a reply that is not JSON'));
                        });
                    });
                }
                if (written.values.length === 0 && written.text.length <= BYTE_TEXT_LENGTH) {
                    send(written.text);
                    return;
                }
                client._withUploads(written, module, event).then(send, function (error) {
                    finish(reject, error);
                });
            });
        }

        // The text of a request whose binary values, or whose length, need the byte path: small
        // values go inside it, the others ahead of it over the socket; a long text goes there
        // itself and is named by its receipt.
        async _withUploads(written, module, event) {
            let text = written.text;
            if (written.values.length !== 0) {
                const places = await this._placesOf(written.values, module, event);
                text = text.slice(0, -1) + ',"binary":' + JSON.stringify(places) + '}';
            }
            if (text.length <= BYTE_TEXT_LENGTH)
                return text;
            const receipts = await this._upload([new TextEncoder().encode(text)], module, event);
            return JSON.stringify({text: receipts[0]});
        }

        // The places of values for the request's "binary" member, their bytes inside or uploaded.
        async _placesOf(values, module, event) {
            const large = values.filter(function (value) {
                return byteLength(value.value) > INLINE_BINARY_BYTES;
            });
            const receipts = large.length === 0 ? [] : await this._upload(large.map(function (value) {
                return value.value;
            }), module, event);
            return Promise.all(values.map(function (value) {
                const uploaded = large.indexOf(value);
                if (uploaded >= 0)
                    return {at: value.at, ticket: receipts[uploaded]};
                return bytesOf(value.value).then(function (bytes) {
                    return {at: value.at, base64: toBase64(bytes)};
                });
            }));
        }

        // Reserves uploads of values with the host and sends each over its socket; resolves with
        // their receipts, rejects with a RequestError when the host refuses (too large, say).
        _upload(values, module, event) {
            const bridge = this._bridge;
            const sizes = values.map(byteLength);
            return new Promise(function (resolve) {
                bridge.msgToQt(JSON.stringify({upload: sizes}), resolve);
            }).then(function (replyText) {
                const reply = JSON.parse(replyText);
                if (!isObject(reply) || !isObject(reply.upload))
                    throw new RequestError(isObject(reply) ? reply.error : reply, module, event);
                return Promise.all(values.map(function (value, i) {
                    return uploadValue(reply.upload.port, reply.upload.tickets[i], value);
                }));
            });
        }

        // Hands each text from the host to handle(envelope) once its bytes have come, in the
        // order of arrival; fail(error, envelope) gets the failures, with no error for a text
        // that is not JSON. A text that needs nothing more, while none waits, is handled at once.
        _inOrder(text, handle, fail) {
            let envelope;
            let ready = null;
            try {
                envelope = JSON.parse(text);
                if (needsBytes(envelope))
                    ready = withBytes(envelope);
            } catch (error) {
                ready = Promise.reject(null);
            }
            if (!ready && !this._inbox) {
                handle(envelope);
                return;
            }
            const client = this;
            const next = (this._inbox || Promise.resolve())
                .then(function () { return ready || envelope; })
                .then(handle, function (error) { fail(error, envelope); })
                .catch(reportLater);
            this._inbox = next;
            const done = function () {
                if (client._inbox === next)
                    client._inbox = null;
            };
            next.then(done, done);
        }

        /**
         * Calls handler(data, envelope) for every push of event from module; module "*" means
         * broadcasts. Returns a function that ends this subscription.
         */
        on(module, event, handler) {
            if (typeof handler !== 'function')
                throw new TypeError('Korvel: on() needs a handler function');
            const key = handlerKey(module, event);
            let subscriptions = this._handlers.get(key);
            if (!subscriptions) {
                subscriptions = new Set();
                this._handlers.set(key, subscriptions);
            }
            const subscription = {handler: handler};
            subscriptions.add(subscription);
            const handlers = this._handlers;
            return function unsubscribe() {
                subscriptions.delete(subscription);
                if (subscriptions.size === 0 && handlers.get(key) === subscriptions)
                    handlers.delete(key);
            };
        }

        /**
         * Asks module for a native context menu with data; resolves once the menu has closed
         * and its chosen action has run. options as for request().
         */
        contextMenu(module, data, options) {
            return this.request(module, 'context-menu', data, options).then(function () {});
        }

        /**
         * Tells module "drag-enter" when the pointer comes over an element marked
         * data-korvel-drag (and not over a data-korvel-no-drag element inside it), and
         * "drag-leave" when it goes. The host answers by switching the window's drag-move on
         * and off. One module at a time; returns a function that stops watching.
         */
        dragRegion(module) {
            if (this._stopDrag)
                this._stopDrag();
            const client = this;
            const doc = global.document;
            let inside = false;
            function update(now) {
                if (now === inside)
                    return;
                inside = now;
                client.request(module, now ? 'drag-enter' : 'drag-leave').catch(reportLater);
            }
            function onMove(event) {
                update(isInDragRegion(event.target));
            }
            function onLeave() {
                update(false);
            }
            doc.addEventListener('pointermove', onMove, true);
            doc.addEventListener('pointerover', onMove, true);
            doc.documentElement.addEventListener('pointerleave', onLeave);
            global.addEventListener('blur', onLeave);
            const stop = function () {
                doc.removeEventListener('pointermove', onMove, true);
                doc.removeEventListener('pointerover', onMove, true);
                doc.documentElement.removeEventListener('pointerleave', onLeave);
                global.removeEventListener('blur', onLeave);
                update(false);
                if (client._stopDrag === stop)
                    client._stopDrag = null;
            };
            this._stopDrag = stop;
            return stop;
        }

        // An answer or progress notice for a request that the host answers later.
        _deliverLater(envelope) {
            const isProgress = 'progress' in envelope;
            const pending = this._pending.get(isProgress ? envelope.progress : envelope.reply);
            if (!pending)
                return;
            if (!isProgress) {
                pending.answer(envelope);
                return;
            }
            if (typeof pending.onProgress !== 'function')
                return;
            try {
                pending.onProgress(envelope.data);
            } catch (error) {
                reportLater(error);
            }
        }

        _deliver(text) {
            const client = this;
            this._inOrder(text, function (envelope) {
                client._dispatch(envelope);
            }, function (error, envelope) {
                // a later answer whose bytes did not come still settles its request
                const answered = isObject(envelope) && !('event' in envelope) && 'reply' in envelope
                    ? client._pending.get(envelope.reply) : null;
                if (answered)
                    answered.fail(error);
                else
                    reportLater(error || new Error('Korvel: the host pushed a text that is not JSON'));
            });
        }

        _dispatch(envelope) {
            if (!isObject(envelope))
                return;
            if (!('event' in envelope) && ('reply' in envelope || 'progress' in envelope)) {
                this._deliverLater(envelope);
                return;
            }
            const subscriptions = this._handlers.get(handlerKey(envelope.module, envelope.event));
            if (!subscriptions)
                return;
            // Handlers may subscribe or unsubscribe while the push is delivered.
            Array.from(subscriptions).forEach(function (subscription) {
                if (!subscriptions.has(subscription))
                    return;
                try {
                    subscription.handler(envelope.data, envelope);
                } catch (error) {
                    reportLater(error);
                }
            });
        }
    }

    function abortError() {
        return new DOMException('Korvel: the request was aborted', 'AbortError');
    }

    // One channel per page: a second QWebChannel on the same transport would take over its
    // messages and leave the first one deaf.
    let connecting = null;

    function openChannel() {
        return new Promise(function (resolve, reject) {
            if (typeof global.QWebChannel !== 'function') {
                reject(new Error('Korvel: load qrc:///qtwebchannel/qwebchannel.js first'));
                return;
            }
            if (typeof global.qt === 'undefined' || !global.qt.webChannelTransport) {
                reject(new Error('Korvel: this page has no Qt web channel'));
                return;
            }
            new global.QWebChannel(global.qt.webChannelTransport, function (channel) {
                const bridge = channel.objects[BRIDGE_OBJECT];
                if (!bridge)
                    reject(new Error('Korvel: the channel has no object ' + BRIDGE_OBJECT));
                else
                    resolve(new Client(bridge));
            });
        });
    }

    /**
     * Resolves with the page's client, the same one for every call. With options.dragModule
     * the drag regions of the page report to that module (see Client.dragRegion).
     */
    function connect(options) {
        if (!connecting) {
            connecting = openChannel();
            // a failed attempt may be retried, for instance once qwebchannel.js has loaded
            connecting.catch(function () {
                connecting = null;
            });
        }
        const dragModule = options && options.dragModule;
        if (!dragModule)
            return connecting;
        return connecting.then(function (client) {
            client.dragRegion(dragModule);
            return client;
        });
    }

    watchWindowButtons();

    global.Korvel = Object.freeze({
        connect: connect,
        RequestError: RequestError,
        BROADCAST: BROADCAST_MODULE,
    });
})(typeof window !== 'undefined' ? window : this);
