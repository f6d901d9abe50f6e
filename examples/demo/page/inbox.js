'use strict';

// The second window's page: it has one module of its own and hears every broadcast.

async function main() {
    const client = await Korvel.connect();
    const messages = document.getElementById('messages');
    client.on('*', 'note-shared', (note) => {
        const empty = document.getElementById('empty');
        if (empty)
            empty.remove();
        const item = document.createElement('li');
        item.className = 'message';
        item.innerHTML = '<p></p><span></span>';
        item.querySelector('p').textContent = note.text;
        item.querySelector('span').textContent = 'Shared at ' + note.time;
        messages.prepend(item);
    });
    const info = await client.request('inbox', 'info');
    document.getElementById('inbox-host').textContent =
        'Broadcasts to every window on ' + info.host + ' arrive here.';
    document.body.dataset.ready = 'yes';
}

main().catch((error) => {
    document.getElementById('inbox-host').textContent = error.message;
});
