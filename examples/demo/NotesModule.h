#pragma once

#include "NotesApi.h"

#include <vector>

// "notes": a small list of notes with a native context menu per note; sharing a note
// broadcasts it to every open window. Its requests and pushes are those of demo::NotesApi.
class NotesModule : public korvel::TypedModule<demo::NotesApi>
{
    Q_OBJECT

public:
    NotesModule();

    void contextMenu(const nlohmann::json &data, QMenu *menu) override;

    int count() const { return static_cast<int>(notes.size()); }
    bool isPinned(int id) const;

private:
    std::vector<demo::Note> handle(demo::NotesApi::List) override;
    std::vector<demo::Note> handle(demo::NotesApi::Add, demo::NewNote note) override;
    void handle(demo::NotesApi::Share, demo::NoteRef ref) override;

    void add(std::string text);
    demo::Note *find(int id);
    void remove(int id);
    void share(const demo::Note &note);
    void togglePin(int id);
    std::vector<demo::Note> list() const;
    // tells the page that the list changed outside one of its requests
    void pushList();

    std::vector<demo::Note> notes;
    int nextId = 1;
};
