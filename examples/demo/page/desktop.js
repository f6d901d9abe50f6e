'use strict';

// The Windows card's file buttons, through the library's ready modules: the system's file
// dialog (client.dialog) and the file manager and clipboard (client.desktop). byId, toast and
// showError come from app.js.

Korvel.connect().then((client) => {
    const open = byId('file-open');
    const show = byId('file-show');
    const copy = byId('file-copy');
    let picked = null;
    open.addEventListener('click', () => {
        client.dialog.openFile({title: 'Pick a file', filters: ['All files (*)']}).then((path) => {
            if (path === null)
                return;
            picked = path;
            show.disabled = copy.disabled = false;
            show.title = 'Show ' + path + ' in its folder';
            toast('Picked ' + path.split('/').pop());
        }, showError);
    });
    show.addEventListener('click', () => client.desktop.reveal(picked).catch(showError));
    copy.addEventListener('click', () => {
        client.desktop.writeText(picked).then(() => toast('Path copied'), showError);
    });
});
