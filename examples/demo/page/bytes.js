'use strict';

// The "Bytes" card: a picture that the host paints arrives as its pixels in a Uint8Array, over
// the byte path, and a file dropped on the drop zone goes to the host as it is, a Blob, which
// answers with its size and SHA-256.

(function () {
    const byId = (id) => document.getElementById(id);

    function formatSize(bytes) {
        if (bytes < 1024)
            return bytes + ' B';
        if (bytes < 1 << 20)
            return (bytes / 1024).toFixed(1) + ' KiB';
        return (bytes / (1 << 20)).toFixed(1) + ' MiB';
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

    // Sends file to the host and shows what it says of it, with the host's progress on the way;
    // the page checks the host's SHA-256 against its own.
    async function digest(client, file) {
        const result = byId('bytes-result');
        const meter = byId('bytes-meter');
        result.dataset.matches = '';
        result.dataset.progressSeen = '';
        byId('bytes-name').textContent = file.name + ', ' + formatSize(file.size);
        byId('bytes-sha').textContent = 'hashing on the host…';
        meter.style.width = '0%';
        const answer = await client.request('bytes', 'digest', {name: file.name, file: file}, {
            onProgress: (percent) => {
                meter.style.width = percent + '%';
                result.dataset.progressSeen = 'yes';
            },
        });
        const own = hex(await crypto.subtle.digest('SHA-256', await file.arrayBuffer()));
        const matches = answer.sha256 === own && answer.size === file.size;
        byId('bytes-sha').textContent = 'SHA-256 ' + answer.sha256;
        byId('bytes-check').textContent = matches ? 'the page agrees' : 'the page disagrees';
        result.dataset.matches = matches ? 'yes' : 'no';
    }

    function wireDropZone(client) {
        const zone = byId('bytes-drop');
        const take = (file) => file && digest(client, file).catch(showError);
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
        window.digestFile = (file) => take(file);
    }

    Korvel.connect().then((client) => {
        byId('bytes-paint').addEventListener('click', () => showPicture(client).catch(showError));
        wireDropZone(client);
        return showPicture(client);
    }).catch(showError);
})();
