'use strict';

// The second window's page: it has one module of its own and hears the notes that are shared;
// the host's rule for this window refuses the rest, as its button shows.

function tryToAddNote(client) {
    const outcome = document.getElementById('inbox-refusal');
    client.request('notes', 'add', {text: 'Written in the inbox'}).then(() => {
        outcome.textContent = 'Added: the rule let it through';
    }, (error) => {
        outcome.textContent = 'Refused: ' + error.message;
    });
}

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
    document.getElementById('inbox-try').addEventListener('click', () => tryToAddNote(client));
    const info = await client.request('inbox', 'info');
    document.getElementById('inbox-host').textContent =
        'Broadcasts to every window on ' + info.host + ' arrive here.';
    document.body.dataset.ready = 'yes';
}

main().catch((error) => {
    document.getElementById('inbox-host').textContent = error.message;
});
