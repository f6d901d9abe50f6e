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
 * take the byte path too. A ReadableStream of bytes goes to the host over a socket of its own,
 * at the pace that the host takes it, and a stream from the host arrives as a ReadableStream.
 *
 * Built from the parts in web/src/, which share this one scope.
 */
(function (global) {
    'use strict';
