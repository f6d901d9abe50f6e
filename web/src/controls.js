    // ---- The ready modules' controls: client.window, client.dialog, client.desktop ----

    // The host's ready modules: WindowModule, DialogModule and DesktopModule.
    const WINDOW_MODULE = 'window';
    const DIALOG_MODULE = 'dialog';
    const DESKTOP_MODULE = 'desktop';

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
