    // ---- The client: requests, pushes and their answers ----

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

    // The JSON value of text, or null when it is not JSON.
    function parsedOrNull(text) {
        try {
            return JSON.parse(text);
        } catch (error) {
            return null;
        }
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
            // the host's sizes for the byte path (see limitsOf); null until its answer came
            this._limits = null;
            // the requests that wait for those sizes, in their order; null when none waits
            this._waiting = null;
            bridge.signalToWeb.connect(this._deliver.bind(this));
            this._askLimits();
        }

        // Long texts from the host may come over the byte path from now on; the answer gives the
        // sizes that the requests need.
        _askLimits() {
            const client = this;
            this._waiting = [];
            this._bridge.msgToQt(JSON.stringify({accept: 'text'}), function (replyText) {
                const reply = parsedOrNull(replyText);
                const waiting = client._waiting;
                client._waiting = null;
                client._limits = limitsOf(reply);
                const refusal = isObject(reply) && 'error' in reply ? reply
                                                                     : {error: 'request failed'};
                waiting.forEach(function (wait) {
                    if (client._limits)
                        wait.proceed(client._limits);
                    else
                        wait.refused(refusal);
                });
            });
        }

        // Calls proceed(limits) with the host's sizes for the byte path: at once when they are
        // known, else once they come, in the order of the calls. Where the host answers without
        // them (to an untrusted document), refused(reply) gets its error reply instead, and the
        // next call asks again.
        _withLimits(proceed, refused) {
            if (this._limits) {
                proceed(this._limits);
                return;
            }
            if (!this._waiting)
                this._askLimits();
            this._waiting.push({proceed: proceed, refused: refused});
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
                    cancelWaitingStreams(written.values);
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
                client._withLimits(function (limits) {
                    // aborted while it waited: nothing is sent
                    if (!client._pending.has(id))
                        return;
                    if (!needsBytePath(written, limits)) {
                        send(written.text);
                        return;
                    }
                    withUploads(client._bridge, limits, written, module, event, signal)
                        .then(send, function (error) {
                            finish(reject, error);
                        });
                }, answer);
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
                    ready = withBytes(envelope, this._bridge);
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
            this._stopDrag = watchDragRegions(this, module);
            return this._stopDrag;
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
