#pragma once

// What the "notes" module and its page say to each other, declared once: NotesModule serves it,
// and the build writes notes.d.ts from it, against which the page's notes.js is type-checked.

#include <TypedModule.h>

#include <string>
#include <vector>

namespace demo {

struct Note
{
    int id = 0;
    std::string text;
    // the time it was added, "HH:mm"
    std::string created;
    bool pinned = false;
};
KORVEL_FIELDS(Note, id, text, created, pinned)

struct NewNote
{
    std::string text;
};
KORVEL_FIELDS(NewNote, text)

struct NoteRef
{
    int id = 0;
};
KORVEL_FIELDS(NoteRef, id)

// a note as it is broadcast to every window
struct SharedNote
{
    std::string text;
    std::string time;
};
KORVEL_FIELDS(SharedNote, text, time)

struct NotesApi
{
    static constexpr const char *module = "notes";
    // every note, pinned ones first
    struct List : korvel::Request<void, std::vector<Note>>
    {
        static constexpr const char *name = "list";
    };
    // adds a note and answers the new list; fails with "A note needs some text"
    struct Add : korvel::Request<NewNote, std::vector<Note>>
    {
        static constexpr const char *name = "add";
    };
    // broadcasts a note to every window; fails with {"reason":"no such note","id":…}
    struct Share : korvel::Request<NoteRef, void>
    {
        static constexpr const char *name = "share";
    };
    // the list changed outside one of the page's requests (a choice in the native menu)
    struct Changed : korvel::Push<std::vector<Note>>
    {
        static constexpr const char *name = "changed";
    };
    // broadcast: its module is "*" on the page
    struct NoteShared : korvel::Push<SharedNote>
    {
        static constexpr const char *name = "note-shared";
    };
    using Events = korvel::Events<List, Add, Share, Changed, NoteShared>;
};

} // namespace demo
