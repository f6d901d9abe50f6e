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
 * bridge object's msgToQt, pushes and broadcasts arrive on its signalToWeb.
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

        /** Resolves with the clipboard's text. */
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
            bridge.signalToWeb.connect(this._deliver.bind(this));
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
                let text;
                try {
                    text = JSON.stringify({module: module, event: event, data: data, id: id});
                } catch (error) {
                    reject(error);
                    return;
                }
                client._pending.set(id, {answer: answer, onProgress: onProgress});
                if (signal)
                    signal.addEventListener('abort', onAbort);
                client._bridge.msgToQt(text, function (replyText) {
                    let reply;
                    try {
                        reply = JSON.parse(replyText);
                    } catch (error) {
                        finish(reject, new Error('the host sent a reply that is not JSON'));
                        return;
                    }
                    // {"pending":id}: the answer comes later on signalToWeb, or came already
                    if (!(isObject(reply) && 'pending' in reply && reply.pending === id))
                        answer(reply);
                });
            });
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
            let envelope;
            try {
                envelope = JSON.parse(text);
            } catch (error) {
                reportLater(new Error('Korvel: the host pushed a text that is not JSON'));
                return;
            }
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
