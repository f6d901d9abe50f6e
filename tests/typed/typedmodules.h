#pragma once

// Typed modules for the declarations of shapesapi.h, as a host would write them: the unit tests
// and the fuzzer drive them through a dispatcher.

#include "shapesapi.h"

#include <QBuffer>

#include <functional>
#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

namespace shapes {

// Keeps a list of notes; "remove" of a note that is not there fails with an error of its own,
// and of a negative id with an exception. "export" answers later: with pages 0 it fails, with the format "pool" it runs on
// the thread pool, otherwise it sends one progress notice and answers at once; "size" answers
// with the byte count it was given.
class NotesModule : public korvel::TypedModule<NotesApi>
{
    Q_OBJECT

public:
    std::vector<Note> notes;
    // what "export" answers in "bytes"
    std::uint64_t exportBytes = 42;
    // the text buffer of the last note added, as the handler got it
    const char *lastText = nullptr;
    const char *lastTag = nullptr;

private:
    std::vector<Note> handle(NotesApi::Add, NewNote note) override
    {
        lastText = note.text.data();
        lastTag = note.tags.empty() ? nullptr : note.tags.front().data();
        Note added;
        added.id = static_cast<std::int64_t>(notes.size()) + 1;
        added.text = std::move(note.text);
        added.pinned = note.pinned.value_or(false);
        added.tags = std::move(note.tags);
        added.createdAt = "09:30";
        notes.push_back(std::move(added));
        return notes;
    }

    std::vector<Note> handle(NotesApi::List) override { return notes; }

    void handle(NotesApi::Remove, NoteId id) override
    {
        if (id.id < 0)
            throw std::runtime_error("negative id");
        if (id.id == 0 || id.id > static_cast<std::int64_t>(notes.size()))
            throw korvel::Failure{{{"reason", "no such note"}, {"id", id.id}}};
        notes.erase(notes.begin() + (id.id - 1));
    }

    std::optional<Note> handle(NotesApi::Find, NoteId id) override
    {
        if (id.id < 1 || id.id > static_cast<std::int64_t>(notes.size()))
            return std::nullopt;
        return notes[static_cast<std::size_t>(id.id - 1)];
    }

    void handle(NotesApi::Export, ExportOptions options,
                korvel::Pending<NotesApi::Export> reply) override
    {
        if (options.pages == 0)
            throw korvel::Failure{"nothing to export"};
        const ExportResult result{options.format + ".pdf", exportBytes};
        if (options.format == "pool") {
            reply.runInThreadPool([result](const korvel::Pending<NotesApi::Export> &running) {
                running.progress(0.5);
                return result;
            });
            return;
        }
        reply.progress(0.5);
        reply.resolve(result);
    }
};

// Answers every request with its data, "echo" after `alter` (when set) changed it; "total" with
// the sum of the map, "pipe" with the page's stream, "fetch" with a stream of the text.
class ShapesModule : public korvel::TypedModule<ShapesApi>
{
    Q_OBJECT

public:
    std::function<void(Shape &)> alter;

private:
    Shape handle(ShapesApi::Echo, Shape shape) override
    {
        if (alter)
            alter(shape);
        return shape;
    }
    Widths handle(ShapesApi::Sizes, Widths widths) override { return widths; }
    std::int64_t handle(ShapesApi::Total, std::map<std::string, std::int32_t> values) override
    {
        return std::accumulate(
            values.begin(), values.end(), std::int64_t(0),
            [](std::int64_t sum, const auto &item) { return sum + item.second; });
    }
    Attachment handle(ShapesApi::Store, Attachment attachment) override { return attachment; }
    std::optional<Point> handle(ShapesApi::Maybe, std::optional<Point> point) override
    {
        return point;
    }
    Download handle(ShapesApi::Pipe, Upload upload) override
    {
        const qint64 size = upload.body.stream->expectedSize();
        return {std::move(upload.name), {upload.body.stream.release(), size}};
    }
    Download handle(ShapesApi::Fetch, std::string text) override
    {
        if (text.empty())
            return {"none", {}};
        auto *source = new QBuffer;
        source->setData(text.data(), static_cast<int>(text.size()));
        source->open(QIODevice::ReadOnly);
        return {"text", {source, static_cast<qint64>(text.size())}};
    }
};

} // namespace shapes
