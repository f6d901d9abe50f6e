// @ts-check
'use strict';

// The Notes card, through the typed module "notes" (NotesApi.h). When tsc is there, the build
// checks this file against the declarations that it writes from that header.

/** @param {Korvel.Types.Note[]} notes */
function renderNotes(notes) {
    const list = byId('notes');
    list.textContent = '';
    byId('note-count').textContent = String(notes.length);
    if (notes.length === 0) {
        const empty = document.createElement('li');
        empty.className = 'empty';
        empty.textContent = 'No notes yet.';
        list.appendChild(empty);
        return;
    }
    for (const note of notes) {
        const item = document.createElement('li');
        item.className = 'note' + (note.pinned ? ' pinned' : '');
        item.dataset.id = String(note.id);
        item.innerHTML = '<div class="note-body"><p class="note-text"></p>' +
                         '<div class="note-meta"><span class="created"></span></div></div>' +
                         '<button class="share" title="Broadcast to every window">Share</button>';
        /** @type {HTMLElement} */ (item.querySelector('.note-text')).textContent = note.text;
        /** @type {HTMLElement} */ (item.querySelector('.created')).textContent =
            'Added ' + note.created;
        if (note.pinned) {
            const tag = document.createElement('span');
            tag.className = 'tag';
            tag.textContent = 'Pinned';
            /** @type {HTMLElement} */ (item.querySelector('.note-meta')).prepend(tag);
        }
        list.appendChild(item);
    }
}

/**
 * The note's element that holds target, null outside any note.
 * @param {EventTarget | null} target
 */
function noteAt(target) {
    const note = target instanceof Element ? target.closest('.note') : null;
    return note instanceof HTMLElement ? note : null;
}

/** @param {Korvel.Client} client */
function wireNotes(client) {
    const input = /** @type {HTMLInputElement} */ (byId('note-input'));
    byId('note-form').addEventListener('submit', (event) => {
        event.preventDefault();
        client.request('notes', 'add', {text: input.value}).then((notes) => {
            input.value = '';
            renderNotes(notes);
        }, showError);
    });
    byId('notes').addEventListener('click', (event) => {
        const share = event.target instanceof Element ? event.target.closest('.share') : null;
        const note = noteAt(share);
        if (!note)
            return;
        client.request('notes', 'share', {id: Number(note.dataset.id)})
            .then(() => toast('Shared with every window'), showError);
    });
    // The page shows no menu of its own; a note asks the host for a native one.
    document.addEventListener('contextmenu', (event) => {
        event.preventDefault();
        const note = noteAt(event.target);
        if (!note)
            return;
        note.classList.add('menu-open');
        const closed = () => note.classList.remove('menu-open');
        client.contextMenu('notes', {id: Number(note.dataset.id)}).then(closed, (error) => {
            closed();
            showError(error);
        });
    });
    client.on('notes', 'changed', renderNotes);
}

/**
 * Shows the notes the host keeps.
 * @param {Korvel.Client} client
 */
async function loadNotes(client) {
    renderNotes(await client.request('notes', 'list'));
}
