"use strict";
// Shared by the documents that the navigation tests land on. What a test reads back: the
// pushes that reached the document, the replies it got, every message that its transport
// delivered (replies to requests of other documents included), the drops its drop zone took,
// what its frames reported, and whether its frame has loaded. The requests in onLeave are sent
// when the document is left, as a page saving its state would.
var korvelNav = {
    received: [], replies: [], raw: [], onLeave: [], dropped: [], dropZone: false,
    frames: [], frameReady: false
};

(function () {
    var transport = qt.webChannelTransport;
    function record(deliver) {
        transport.onmessage = function (message) {
            korvelNav.raw.push(String(message.data));
            if (deliver)
                deliver(message);
        };
    }
    // From the first script on, before the channel has a receiver of its own.
    record(null);

    // Connects to the bridge and asks the module "probe" for event with this document's
    // address.
    korvelNav.connect = function (event) {
        new QWebChannel(transport, function (channel) {
            var bridge = channel.objects.WebEventDispatch;
            korvelNav.bridge = bridge;
            bridge.signalToWeb.connect(function (json) { korvelNav.received.push(json); });
            bridge.msgToQt(JSON.stringify({ module: "probe", event: event, data: location.href }),
                           function (reply) { korvelNav.replies.push(reply); });
        });
        record(transport.onmessage);
    };
})();

window.addEventListener("pagehide", function () {
    korvelNav.onLeave.forEach(function (text) { korvelNav.bridge.msgToQt(text, function () {}); });
});
window.addEventListener("message", function (event) {
    if (event.data === "frame-ready")
        korvelNav.frameReady = true;
    else
        korvelNav.frames.push(String(event.data));
});
