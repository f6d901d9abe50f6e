"use strict";
// A page that sends the host what a broken or malicious script could. The host drives it with
// runJavaScript; a run answers with what came back, or reports it to the module "probe".

let bridge = null;

new QWebChannel(qt.webChannelTransport, channel => {
    bridge = channel.objects.WebEventDispatch;
    bridge.signalToWeb.connect(json => report("push", json));
    report("ready", null);
});

function report(name, result) {
    bridge.msgToQt(JSON.stringify({module: "probe", event: name, data: result}), () => {});
}

// Settles with whatever the call gave back, a reply text or anything else.
function call(method, ...args) {
    return new Promise(resolve => bridge[method](...args, resolve));
}

const echo = data => '{"module":"echo","data":' + data + "}";
const big = "x".repeat(20 * 1024 * 1024);
const deep = count => "[".repeat(count) + "]".repeat(count);
const deepObjects = count => '{"a":'.repeat(count) + "1" + "}".repeat(count);

// Each case: the calls that it makes, all at once, without waiting for any reply.
const cases = {
    unparsable: () => ["", "{", '{"module":"echo"', "{'module':'echo'}", '{"module":"echo",}',
                       "/**/{}", "{} {}", "nul", "\ufeff{}"].map(text => call("msgToQt", text)),
    notObjects: () => ["[]", '"echo"', "42", "true", "null", '[{"module":"echo"}]']
                          .map(text => call("msgToQt", text)),
    big: () => [call("msgToQt", echo('"' + big + '"')), call("msgToQt", big),
                call("msgToQt", '"' + big + '"')],
    deep: () => [call("msgToQt", echo(deep(100000))), call("msgToQt", echo(deepObjects(100000))),
                 call("msgToQt", "[".repeat(100000))],
    surrogates: () => [echo('"a\ud800b"'), echo('"a\udc00b"'), echo('"\udc00\ud800"'),
                       echo('"\ud83d\ude00"'), echo('"\\ud800"'), echo('"\\ud83d\\ude00"'),
                       '{"module":"echo\ud800"}'].map(text => call("msgToQt", text)),
    nul: () => [echo('"a\u0000b"'), echo('"a\\u0000b"'), '{"module":"echo"}\u0000 junk',
                "\u0000"].map(text => call("msgToQt", text)),
    arguments: () => [call("msgToQt", 42), call("msgToQt", {module: "echo"}), call("msgToQt"),
                      call("msgToQt", null), call("msgToQt", [echo(1)]),
                      call("msgToQt", echo(1), "extra")],
    registration: () => [call("addEventModule", null), call("addEventModule", 42),
                         call("addEventModule", bridge), call("addEventModule", bridge, false),
                         call("addEventModule"), call("addEventModule", "echo"),
                         call("msgToQt", '{"module":""}')],
};

// Long replies are reported by their length and ends.
function summary(reply) {
    if (typeof reply !== "string")
        return "<" + typeof reply + " " + JSON.stringify(reply) + ">";
    if (reply.length <= 200)
        return reply;
    return reply.length + " chars: " + reply.slice(0, 20) + "..." + reply.slice(-20);
}

// Runs one case followed by an ordinary request, and answers with every reply in call order.
async function runCase(name) {
    const calls = cases[name]();
    calls.push(call("msgToQt", echo('"still here"')));
    const replies = await Promise.all(calls);
    return replies.map(summary);
}

// Sends count requests, batch at a time without waiting for their replies; request i carries
// the data i and its reply must be the template with "#" replaced by i. Answers how many
// settled, how many were wrong and how many came out of order.
async function flood(module, event, count, template, batch) {
    count = Number(count);
    batch = Number(batch);
    let settled = 0, wrong = 0, outOfOrder = 0;
    for (let first = 0; first < count; first += batch) {
        const calls = [];
        for (let i = first; i < Math.min(first + batch, count); ++i) {
            const text = JSON.stringify({module: module, event: event, data: i});
            calls.push(call("msgToQt", text).then(reply => {
                if (reply !== template.replace("#", i))
                    ++wrong;
                if (settled !== i)
                    ++outOfOrder;
                ++settled;
            }));
        }
        await Promise.all(calls);
    }
    return {settled: settled, wrong: wrong, outOfOrder: outOfOrder};
}

// Sends one request and reports its reply.
async function send(name, module, event, data) {
    report(name, await call("msgToQt", JSON.stringify({module: module, event: event, data: data})));
}
