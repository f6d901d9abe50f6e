    // ---- The channel and window.Korvel ----

    const BRIDGE_OBJECT = 'WebEventDispatch';
    const BROADCAST_MODULE = '*';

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
        streamOf: streamOf,
        BROADCAST: BROADCAST_MODULE,
    });
