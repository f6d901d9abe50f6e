"use strict";

// What the view tests read back with runJavaScript, and the calls they make.
var korvelTest = {
    bridge: null,
    // reply texts by request id; null until the reply has arrived
    replies: [],
    // signalToWeb texts in order of arrival
    received: [],
    // DOM contextmenu events seen by the page
    contextMenuEvents: 0,

    // Sends a request text; returns the id under which its reply will stand.
    request: function (text) {
        var id = this.replies.length;
        this.replies.push(null);
        this.bridge.msgToQt(text, function (reply) {
            korvelTest.replies[id] = reply;
        });
        return id;
    },

    // Sends a request text and reports its reply to the host once it has arrived.
    requestAndReport: function (text) {
        var id = this.replies.length;
        this.replies.push(null);
        this.bridge.msgToQt(text, function (reply) {
            korvelTest.replies[id] = reply;
            korvelTest.report("replied", reply);
        });
        return id;
    },

    // Tells the host's "page" module what happened here.
    report: function (event, data) {
        this.bridge.msgToQt(JSON.stringify({ module: "page", event: event, data: data }),
                            function () {});
    },

    // "usable", "null" or "throws": what the page gets from window.localStorage.
    localStorageState: function () {
        try {
            if (window.localStorage === null)
                return "null";
            window.localStorage.setItem("korvel", "1");
            return window.localStorage.getItem("korvel") === "1" ? "usable" : "broken";
        } catch (e) {
            return "throws";
        }
    }
};

window.addEventListener("contextmenu", function () {
    korvelTest.contextMenuEvents += 1;
});

// A plain web view has no channel; the view tests use such a view as a control.
if (typeof qt !== "undefined") {
    new QWebChannel(qt.webChannelTransport, function (channel) {
        korvelTest.bridge = channel.objects.WebEventDispatch;
        korvelTest.bridge.signalToWeb.connect(function (json) {
            korvelTest.received.push(json);
            korvelTest.report("received", json);
        });
        korvelTest.report("ready", null);
    });
}
