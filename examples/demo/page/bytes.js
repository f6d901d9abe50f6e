'use strict';

// The "Bytes" card: a picture that the host paints arrives as its pixels in a Uint8Array, over
// the byte path. A file dropped on the drop zone streams to the host, which saves a copy and
// answers with its size and SHA-256. A file of the size asked for, generated as it goes, streams
// to the host, which saves it, and streams back from the host to be checked; neither side ever
// holds it whole, and Cancel stops either.

(function () {
    const byId = (id) => document.getElementById(id);

    const MiB = 1 << 20;
    // the largest dropped file whose SHA-256 the page computes too: WebCrypto hashes only whole
    // buffers
    const CHECKED_SIZE = 256 * MiB;

    function formatSize(bytes) {
        if (bytes < 1024)
            return bytes + ' B';
        if (bytes < MiB)
            return (bytes / 1024).toFixed(1) + ' KiB';
        if (bytes < 1024 * MiB)
            return (bytes / MiB).toFixed(1) + ' MiB';
        return (bytes / (1024 * MiB)).toFixed(2) + ' GiB';
    }

    function hex(buffer) {
        return Array.from(new Uint8Array(buffer), (byte) => byte.toString(16).padStart(2, '0')).join('');
    }

    async function showPicture(client) {
        const picture = await client.request('bytes', 'picture');
        const canvas = byId('bytes-picture');
        const {pixels, width, height} = picture;
        canvas.width = width;
        canvas.height = height;
        const rgba = new Uint8ClampedArray(pixels.buffer, pixels.byteOffset, pixels.length);
        canvas.getContext('2d').putImageData(new ImageData(rgba, width, height), 0, 0);
        canvas.dataset.painted = String(Number(canvas.dataset.painted || 0) + 1);
        byId('bytes-picture-note').textContent =
            width + '×' + height + ' pixels, ' + formatSize(pixels.length);
    }

    // Streams file to the host, which saves a copy, and shows what it says of it, with its
    // progress on the way; the page checks the host's SHA-256 against its own when the file is
    // small enough to hold whole.
    async function importFile(client, file) {
        const result = byId('bytes-result');
        const meter = byId('bytes-meter');
        result.dataset.matches = '';
        result.dataset.progressSeen = '';
        byId('bytes-name').textContent = file.name + ', ' + formatSize(file.size);
        byId('bytes-sha').textContent = 'streaming to the host…';
        byId('bytes-check').textContent = '';
        meter.style.width = '0%';
        const answer = await client.request('bytes', 'save', {name: file.name, body: Korvel.streamOf(file)}, {
            onProgress: (progress) => {
                meter.style.width = (file.size ? 100 * progress.written / file.size : 100) + '%';
                result.dataset.progressSeen = 'yes';
            },
        });
        byId('bytes-sha').textContent = 'SHA-256 ' + answer.sha256;
        if (file.size > CHECKED_SIZE) {
            byId('bytes-check').textContent = 'saved as ' + answer.path;
            result.dataset.matches = answer.size === file.size ? 'yes' : 'no';
            return;
        }
        const own = hex(await crypto.subtle.digest('SHA-256', await file.arrayBuffer()));
        const matches = answer.sha256 === own && answer.size === file.size;
        byId('bytes-check').textContent = (matches ? 'the page agrees; ' : 'the page disagrees; ') +
            'saved as ' + answer.path;
        result.dataset.matches = matches ? 'yes' : 'no';
    }

    function wireDropZone(client) {
        const zone = byId('bytes-drop');
        const take = (file) => file && importFile(client, file).catch(showError);
        // The page takes the drop itself: the view never navigates to what is dropped.
        zone.addEventListener('dragover', (event) => {
            event.preventDefault();
            zone.classList.add('over');
        });
        zone.addEventListener('dragleave', () => zone.classList.remove('over'));
        zone.addEventListener('drop', (event) => {
            event.preventDefault();
            zone.classList.remove('over');
            take(event.dataTransfer.files[0]);
        });
        byId('bytes-choose').addEventListener('change', (event) => take(event.target.files[0]));
        // for the self-test, which has no file manager to drag from
        window.importFile = (file) => take(file);
    }

    // The generated file: byte i is (i * 31 + the number of its MiB) mod 256, so that every MiB
    // differs and any part of the file can be checked where it is.
    function generatedStream(size) {
        let made = 0;
        return new ReadableStream({
            pull(controller) {
                if (made >= size) {
                    controller.close();
                    return;
                }
                const chunk = new Uint8Array(Math.min(MiB, size - made));
                const mib = made / MiB;
                for (let i = 0; i < chunk.length; ++i)
                    chunk[i] = (i * 31 + mib) & 255;
                controller.enqueue(chunk);
                made += chunk.length;
            },
        }, {highWaterMark: 0});
    }

    // true when bytes, found at offset at of a file, are the generated file's there
    function isGenerated(bytes, at) {
        for (let i = 0; i < bytes.length;) {
            const mib = Math.floor((at + i) / MiB);
            const end = Math.min(bytes.length, (mib + 1) * MiB - at);
            for (; i < end; ++i) {
                if (bytes[i] !== (((at + i) * 31 + mib) & 255))
                    return false;
            }
        }
        return true;
    }

    // The generated file's row: one stream at a time, to the host or back, with its progress,
    // speed and Cancel. Its outcome, in data-outcome, is "saved", "intact", "damaged",
    // "cancelled" or "failed".
    function wireStreamRow(client) {
        const row = byId('stream');
        const save = byId('stream-save');
        const load = byId('stream-load');
        const cancel = byId('stream-cancel');
        const state = byId('stream-state');
        // the name of the file that the host saved last, and its size
        let saved = null;
        // stops the stream that runs, if one does
        let stop = null;

        function running(stopper) {
            stop = stopper;
            save.disabled = load.disabled = stopper !== null;
            cancel.disabled = stopper === null;
            load.disabled = load.disabled || saved === null;
        }

        function progress(verb, done, total, since) {
            const seconds = Math.max((performance.now() - since) / 1000, 0.001);
            byId('stream-meter').style.width = (total ? 100 * done / total : 100) + '%';
            state.textContent = verb + ' ' + formatSize(done) + ' of ' + formatSize(total) + ', ' +
                (done / 1e6 / seconds).toFixed(0) + ' MB/s';
            row.dataset.done = String(done);
        }

        function finish(outcome, text) {
            row.dataset.outcome = outcome;
            state.textContent = text;
            running(null);
        }

        async function saveGenerated() {
            const size = Math.round(Number(byId('stream-size').value) * MiB);
            if (!(size > 0))
                return finish('failed', 'Give a size of more than 0 MiB');
            const name = 'generated-' + formatSize(size).replace(' ', '-') + '.bin';
            const abort = new AbortController();
            const since = performance.now();
            row.dataset.outcome = row.dataset.done = '';
            running(() => abort.abort());
            progress('Saved', 0, size, since);
            try {
                const answer = await client.request('bytes', 'save', {name: name, body: generatedStream(size)}, {
                    signal: abort.signal,
                    onProgress: (notice) => progress('Saved', notice.written, size, since),
                });
                saved = answer.size === size ? {name: name, size: size} : null;
                row.dataset.path = answer.path;
                finish(saved ? 'saved' : 'failed', saved ? 'Saved ' + formatSize(size) + ' as ' + answer.path
                    : 'The host saved ' + formatSize(answer.size) + ' of ' + formatSize(size));
            } catch (error) {
                const cancelled = error.name === 'AbortError';
                finish(cancelled ? 'cancelled' : 'failed', cancelled ? 'Cancelled' : error.message);
            }
        }

        async function readBack() {
            const since = performance.now();
            row.dataset.outcome = row.dataset.done = '';
            running(() => {});
            try {
                const answer = await client.request('bytes', 'load', {name: saved.name});
                const reader = answer.body.getReader();
                let cancelled = false;
                running(() => {
                    cancelled = true;
                    reader.cancel('the user cancelled').catch(() => {});
                });
                let at = 0;
                let intact = true;
                for (;;) {
                    const {done, value} = await reader.read();
                    if (done || cancelled)
                        break;
                    intact = intact && isGenerated(value, at);
                    at += value.length;
                    progress('Received', at, answer.size, since);
                }
                if (cancelled)
                    return finish('cancelled', 'Cancelled');
                intact = intact && at === saved.size;
                finish(intact ? 'intact' : 'damaged', (intact ? 'Received ' : 'Damaged: received ') +
                    formatSize(at) + ' back, the page counted and checked them, and kept none');
            } catch (error) {
                finish('failed', error.message);
            }
        }

        save.addEventListener('click', () => saveGenerated());
        load.addEventListener('click', () => readBack());
        cancel.addEventListener('click', () => stop && stop());
    }

    Korvel.connect().then((client) => {
        byId('bytes-paint').addEventListener('click', () => showPicture(client).catch(showError));
        wireDropZone(client);
        wireStreamRow(client);
        return showPicture(client);
    }).catch(showError);
})();
