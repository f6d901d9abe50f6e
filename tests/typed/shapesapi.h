#pragma once

// The declarations of two typed modules, with every kind of type that a field can have. The
// unit tests, the fuzzer and the TypeScript checks share them.

#include <TypedModule.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A build defines SHAPES_TEXT_TYPE to see that a page stops type-checking when a field's type
// changes.
#ifndef SHAPES_TEXT_TYPE
#define SHAPES_TEXT_TYPE std::string
#endif

namespace shapes {

enum class Priority { Low, High, Urgent };
KORVEL_ENUM(Priority, (Low, "low"), (High, "high"), (Urgent, "urgent"))

struct NewNote
{
    SHAPES_TEXT_TYPE text;
    std::optional<bool> pinned;
    std::vector<std::string> tags;
};
KORVEL_FIELDS(NewNote, text, pinned, tags)

struct Note
{
    std::int64_t id = 0;
    std::string text;
    bool pinned = false;
    std::vector<std::string> tags;
    std::optional<std::string> color;
    Priority priority = Priority::Low;
    std::string createdAt;
};
KORVEL_FIELDS(Note, id, text, pinned, tags, color, priority, (createdAt, "created"))

struct NoteId
{
    std::int64_t id = 0;
};
KORVEL_FIELDS(NoteId, id)

struct ExportOptions
{
    std::string format;
    std::uint32_t pages = 0;
};
KORVEL_FIELDS(ExportOptions, format, pages)

struct ExportResult
{
    std::string file;
    std::uint64_t bytes = 0;
};
KORVEL_FIELDS(ExportResult, file, bytes)

struct NotesApi
{
    static constexpr const char *module = "notes";
    struct Add : korvel::Request<NewNote, std::vector<Note>>
    {
        static constexpr const char *name = "add";
    };
    struct List : korvel::Request<void, std::vector<Note>>
    {
        static constexpr const char *name = "list";
    };
    struct Remove : korvel::Request<NoteId, void>
    {
        static constexpr const char *name = "remove";
    };
    struct Find : korvel::Request<NoteId, std::optional<Note>>
    {
        static constexpr const char *name = "find";
    };
    struct Export : korvel::Later<ExportOptions, ExportResult, double>
    {
        static constexpr const char *name = "export";
    };
    struct Changed : korvel::Push<std::vector<Note>>
    {
        static constexpr const char *name = "changed";
    };
    struct Cleared : korvel::Push<>
    {
        static constexpr const char *name = "cleared";
    };
    using Events = korvel::Events<Add, List, Remove, Find, Export, Changed, Cleared>;
};

struct Widths
{
    std::int8_t i8 = 0;
    std::uint8_t u8 = 0;
    std::int16_t i16 = 0;
    std::uint16_t u16 = 0;
    std::int32_t i32 = 0;
    std::uint32_t u32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
};
KORVEL_FIELDS(Widths, i8, u8, i16, u16, i32, u32, i64, u64)

struct Point
{
    double x = 0;
    float y = 0;
};
KORVEL_FIELDS(Point, x, y)

struct Shape
{
    std::string name;
    std::optional<Point> at;
    std::vector<Point> path;
    std::map<std::string, std::optional<Widths>> sizes;
    std::optional<std::vector<std::map<std::string, Point>>> layers;
    std::vector<std::optional<std::int32_t>> gaps;
    std::vector<Priority> priorities;
    nlohmann::json extra;
};
KORVEL_FIELDS(Shape, name, at, path, sizes, layers, gaps, priorities, (extra, "extra-data"))

struct Attachment
{
    std::string name;
    nlohmann::json::binary_t bytes;
    std::optional<nlohmann::json::binary_t> thumbnail;
};
KORVEL_FIELDS(Attachment, name, bytes, thumbnail)

// the optional member first, so that it is read while the body is not yet
struct Upload
{
    std::string name;
    korvel::StreamFromPage body;
    std::optional<korvel::StreamFromPage> preview;
};
KORVEL_FIELDS(Upload, name, preview, body)

struct Download
{
    std::string name;
    korvel::StreamToPage body;
};
KORVEL_FIELDS(Download, name, body)

struct ShapesApi
{
    static constexpr const char *module = "shapes";
    // answers with the shape it got
    struct Echo : korvel::Request<Shape, Shape>
    {
        static constexpr const char *name = "echo";
    };
    struct Sizes : korvel::Request<Widths, Widths>
    {
        static constexpr const char *name = "sizes";
    };
    // answers with the sum of the map's values
    struct Total : korvel::Request<std::map<std::string, std::int32_t>, std::int64_t>
    {
        static constexpr const char *name = "total";
    };
    struct Store : korvel::Request<Attachment, Attachment>
    {
        static constexpr const char *name = "store";
    };
    // optional data: the page may send none
    struct Maybe : korvel::Request<std::optional<Point>, std::optional<Point>>
    {
        static constexpr const char *name = "maybe";
    };
    // answers with a stream of the page's body
    struct Pipe : korvel::Request<Upload, Download>
    {
        static constexpr const char *name = "pipe";
    };
    // answers with a stream of the text, of its size; of no source for ""
    struct Fetch : korvel::Request<std::string, Download>
    {
        static constexpr const char *name = "fetch";
    };
    struct Moved : korvel::Push<Point>
    {
        static constexpr const char *name = "moved";
    };
    using Events = korvel::Events<Echo, Sizes, Total, Store, Maybe, Pipe, Fetch, Moved>;
};

} // namespace shapes
