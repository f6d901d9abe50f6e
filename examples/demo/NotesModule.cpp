/*
 * Keeps the notes in memory in order of creation and answers the page's requests with a sorted
 * copy of them. Listing and adding return the whole list in their answer, while pinning and
 * deleting from the native menu happen outside a request and so push the list to the page instead.
 * Sharing leaves the list as it is and broadcasts the note's text with the current time.
 */
#include "NotesModule.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QTime>

#include <algorithm>
#include <utility>

using demo::Note;

namespace {

std::string clockTime(const QString &format)
{
    return QTime::currentTime().toString(format).toStdString();
}

} // namespace

NotesModule::NotesModule()
{
    add("Drag the title bar to move this window; double-click it to maximize.");
    add("Right-click a note for its native menu.");
    add("Share a note to broadcast it to every open window.");
    notes.front().pinned = true;
}

std::vector<Note> NotesModule::handle(demo::NotesApi::List)
{
    return list();
}

std::vector<Note> NotesModule::handle(demo::NotesApi::Add, demo::NewNote note)
{
    // Empty text, or text of only spaces, tabs and newlines, is refused before anything is stored.
    if (note.text.find_first_not_of(" \t\n") == std::string::npos)
        throw korvel::Failure{"A note needs some text"};
    add(std::move(note.text));
    return list();
}

void NotesModule::handle(demo::NotesApi::Share, demo::NoteRef ref)
{
    const Note *note = find(ref.id);
    if (!note)
        throw korvel::Failure{{{"reason", "no such note"}, {"id", ref.id}}};
    share(*note);
}

void NotesModule::contextMenu(const nlohmann::json &data, QMenu *menu)
{
    if (!data.is_object() || !data["id"].is_number_integer())
        return;
    const Note *note = find(data["id"].get<int>());
    if (!note)
        return;
    // An action may run after the list has changed, when a pointer into the vector could dangle,
    // so the actions capture the id or a copy of the text.
    const int id = note->id;
    const QString text = QString::fromStdString(note->text);
    connect(menu->addAction(note->pinned ? tr("Unpin note") : tr("Pin note")), &QAction::triggered,
            this, [this, id] { togglePin(id); });
    connect(menu->addAction(tr("Copy text")), &QAction::triggered, this,
            [text] { QGuiApplication::clipboard()->setText(text); });
    connect(menu->addAction(tr("Share with every window")), &QAction::triggered, this, [this, id] {
        if (const Note *shared = find(id))
            share(*shared);
    });
    menu->addSeparator();
    connect(menu->addAction(tr("Delete note")), &QAction::triggered, this,
            [this, id] { remove(id); });
}

bool NotesModule::isPinned(int id) const
{
    const auto note = std::find_if(notes.begin(), notes.end(),
                                   [id](const Note &candidate) { return candidate.id == id; });
    return note != notes.end() && note->pinned;
}

void NotesModule::add(std::string text)
{
    // Ids only count up and a deleted one is not used again, so an id still held by a menu action
    // can't come to mean another note.
    notes.push_back(Note{nextId++, std::move(text), clockTime(QStringLiteral("HH:mm")), false});
}

Note *NotesModule::find(int id)
{
    const auto note = std::find_if(notes.begin(), notes.end(),
                                   [id](const Note &candidate) { return candidate.id == id; });
    return note == notes.end() ? nullptr : &*note;
}

// An unknown id erases nothing, yet the list is still pushed.
void NotesModule::remove(int id)
{
    notes.erase(std::remove_if(notes.begin(), notes.end(),
                               [id](const Note &note) { return note.id == id; }),
                notes.end());
    pushList();
}

void NotesModule::share(const Note &note)
{
    broadcast<demo::NotesApi::NoteShared>({note.text, clockTime(QStringLiteral("HH:mm:ss"))});
}

void NotesModule::togglePin(int id)
{
    if (Note *note = find(id))
        note->pinned = !note->pinned;
    pushList();
}

std::vector<Note> NotesModule::list() const
{
    // pinned notes first, each group in the order of creation
    std::vector<Note> ordered(notes);
    // With notes 1, 2 and 3 and only 3 pinned this gives 3, 1, 2; the stored order is untouched,
    // so unpinning 3 puts it last again.
    std::stable_partition(ordered.begin(), ordered.end(), [](const Note &n) { return n.pinned; });
    return ordered;
}

void NotesModule::pushList()
{
    push<demo::NotesApi::Changed>(list());
}
