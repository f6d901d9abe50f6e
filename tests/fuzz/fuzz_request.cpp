// Feeds arbitrary texts to WebEventDispatch::msgToQt and aborts unless every reply is a JSON
// object with one member at most, "data", "error", "pending", "upload" or "text", besides the
// "binary" places of a "data" or "error" (each a null in the reply), whatever the page sent and
// whatever the modules answered; and unless every request answered {"pending":id} gets exactly
// one later answer on signalToWeb (none once cancelled), with progress only before it. Typed
// modules answer data of the wrong shape with an error that names its place in the data. The
// byte path is a stand-in that offers everything and expects uploads that never come.

#include "EventModule.h"
#include "ShareEventModule.h"
#include "WebEventDispatch.h"
#include "bridge/dispatchparts.h"
#include "echomodule.h"
#include "typedmodules.h"

#include <QApplication>
#include <QString>
#include <QThreadPool>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

using nlohmann::json;

namespace {

json nested(int depth)
{
    json value = "bottom";
    for (int level = 0; level < depth; ++level)
        value = json::array({std::move(value)});
    return value;
}

// Leaves values in the request that a reply cannot simply copy out, one kind per event.
class OddModule : public EventModule
{
public:
    OddModule()
        : EventModule("odd")
    {}

    bool onMessage(const std::string &event, json &request) override
    {
        static const std::map<std::string, std::pair<std::string, json>> answers = {
            {"error-bad-utf8", {"error", "\xC3\x28"}},
            {"response-bad-utf8", {"response", "ok\xFF"}},
            {"response-bad-key", {"response", {{"\xE2\x82", 1}}}},
            {"response-deep", {"response", nested(400)}},
            {"error-deep", {"error", nested(300)}},
            {"response-huge",
             {"response",
              json::array({1e308, -1e308, 5e-324, std::numeric_limits<std::uint64_t>::max(),
                           std::numeric_limits<std::int64_t>::min()})}},
        };
        const auto answer = answers.find(event);
        if (answer != answers.end()) {
            request[answer->second.first] = answer->second.second;
            return true;
        }
        if (event == "replace-request") {
            request = json::array({std::move(request)});
            return true;
        }
        if (event == "decline-after-answer") {
            request["response"] = 1;
            return false;
        }
        if (event == "throw")
            throw std::runtime_error("odd module failed");
        // throws a JSON error unless "data" is an object with the member "key"
        return event == "throw-json" && request["data"].at("key").is_null();
    }
};

// Answers later, one way per event: "now" with its data, "fail" with its data as the error,
// "progress" after a notice, "twice" settles twice, "bad-utf8" with text that is not UTF-8,
// "abandon" drops the handle and "keep" keeps it until the input has been handled.
class LaterModule : public EventModule
{
public:
    LaterModule()
        : EventModule("later")
    {}

    bool onMessage(const std::string &event, json &request) override
    {
        const json data = request["data"];
        const PendingReply reply = deferReply(request);
        if (event == "now") {
            reply.resolve(data);
        } else if (event == "fail") {
            reply.reject(data);
        } else if (event == "progress") {
            reply.progress(data);
            reply.resolve();
        } else if (event == "twice") {
            reply.resolve(1);
            reply.reject(2);
        } else if (event == "bad-utf8") {
            reply.resolve("\xFF");
        } else if (event == "keep") {
            kept.push_back(reply);
        } else if (event != "abandon") {
            return false;
        }
        return true;
    }

    std::vector<PendingReply> kept;
};

// Answers with binary values: "small" inline, "large" by ticket, "later" by ticket from a
// thread of the pool, each holding the request's data as text.
class BytesModule : public EventModule
{
public:
    BytesModule()
        : EventModule("bytes")
    {}

    bool onMessage(const std::string &event, json &request) override
    {
        const std::string text = request["data"].dump();
        const auto binary = [text](std::size_t size) {
            std::vector<std::uint8_t> bytes(text.begin(), text.end());
            bytes.resize(size);
            return json{{"bytes", json::binary(std::move(bytes))}, {"text", text}};
        };
        if (event == "small")
            request["response"] = binary(text.size());
        else if (event == "large")
            request["response"] = binary(70000);
        else if (event == "later")
            deferReply(request).runInThreadPool(
                [binary](const PendingReply &) { return binary(70000); });
        else
            return false;
        return true;
    }
};

// The byte path of a view, without the view: everything can be fetched, and uploads are expected
// on a port where nothing listens.
class StandInLink : public korvel::transport::Link
{
public:
    bool servesOffers() const override { return true; }
    quint16 expectUpload(const std::string &, std::size_t) override { return 9; }
    void dropUploads(const std::vector<std::string> &) override {}
    void serve(korvel::transport::Transfers *) override {}
};

// Fills no menu: the request is answered at once and the menu released.
class MenuModule : public EventModule
{
public:
    MenuModule()
        : EventModule("menu")
    {}

    void contextMenu(const json &data, QMenu *) override
    {
        // Serializing is what a real module does with menu data, and what recursion could
        // break on.
        lastData = data.dump();
    }

    std::string lastData;
};

// Declines every event but leaves a mark for the shared module behind it.
class MarkingShare : public ShareEventModule
{
public:
    bool onMessage(const std::string &, json &request) override
    {
        request["marked"] = true;
        return false;
    }
};

// Takes the event "shared", answering with what the modules before it left in the request.
class AnsweringShare : public ShareEventModule
{
public:
    bool onMessage(const std::string &event, json &request) override
    {
        if (event != "shared")
            return false;
        request["response"] = {{"marked", request["marked"]}, {"data", request["data"]}};
        return true;
    }
};

struct Host
{
    Host()
    {
        later = new LaterModule;
        dispatcher.addEventModule(later);
        dispatcher.addEventModule(new EchoModule);
        dispatcher.addEventModule(new OddModule);
        dispatcher.addEventModule(new MenuModule);
        dispatcher.addEventModule(new BytesModule);
        korvel::DispatchParts::of(&dispatcher)->transfers.setLink(&link);
        auto *answering = new AnsweringShare;
        auto *front = new EventModule("front");
        front->addShareEventModule(new MarkingShare);
        front->addShareEventModule(answering);
        dispatcher.addEventModule(front);
        auto *second = new EventModule("second-front");
        second->addShareEventModule(answering);
        dispatcher.addEventModule(second);
        typedNotes = new shapes::NotesModule;
        dispatcher.addEventModule(typedNotes);
        dispatcher.addEventModule(new shapes::ShapesModule);
    }

    StandInLink link;
    WebEventDispatch dispatcher;
    LaterModule *later;
    shapes::NotesModule *typedNotes;
    // ids answered {"pending":id} whose later answer has not come yet
    std::set<json> pending;
};

Host *host = nullptr;

void failWith(const char *what, const QString &reply)
{
    std::fprintf(stderr, "%s: %s\n", what, reply.left(200).toUtf8().constData());
    std::abort();
}

json parseObject(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const json parsed =
        json::parse(utf8.constData(), utf8.constData() + utf8.size(), nullptr, false);
    if (parsed.is_discarded())
        failWith("not JSON", text);
    if (!parsed.is_object())
        failWith("not an object", text);
    return parsed;
}

bool isId(const json &value)
{
    return value.is_number() || value.is_string();
}

// The id that a request text cancels, as the dispatcher reads it; null for other requests.
json cancelledId(const QString &request)
{
    const QByteArray utf8 = request.toUtf8();
    const json parsed =
        json::parse(utf8.constData(), utf8.constData() + qstrlen(utf8.constData()), nullptr, false);
    if (!parsed.is_object() || parsed.contains("module") || !parsed.contains("cancel") ||
        !isId(parsed["cancel"]))
        return nullptr;
    return parsed["cancel"];
}

// A typed module's error for data of the wrong shape, or for a reply that a page could not hold,
// {"message","path"}: the message names the path, a JSON Pointer.
void checkInvalidData(const json &error, const QString &text)
{
    if (!error.is_object() || !error.contains("path"))
        return;
    const json &path = error["path"];
    const json &message = error.value("message", json());
    if (error.size() != 2 || !path.is_string() || !message.is_string())
        failWith("invalid data error has unexpected members", text);
    const std::string &pointer = path.get_ref<const std::string &>();
    const std::string &said = message.get_ref<const std::string &>();
    const std::string place = pointer.empty() ? ": expected " : " at " + pointer + ": expected ";
    const bool named = said.rfind("invalid request data" + place, 0) == 0 ||
                       said.rfind("invalid reply data" + place, 0) == 0;
    if ((!pointer.empty() && pointer.front() != '/') || !named)
        failWith("invalid data error does not name its path", text);
}

// Takes the member "binary" out of an envelope: a list of places {"at",...} with "base64" or
// "ticket", each a null in the envelope's "data" or "error".
json withoutBinary(json envelope, const QString &text)
{
    const auto places = envelope.find("binary");
    if (places == envelope.end())
        return envelope;
    const json list = *places;
    envelope.erase(places);
    if (!list.is_array() || list.empty() ||
        !(envelope.contains("data") || envelope.contains("error")))
        failWith("binary places without a value to hold them", text);
    for (const json &place : list) {
        if (!place.is_object() || place.size() != 2 || !place.contains("at") ||
            !(place.contains("base64") || place.contains("ticket")))
            failWith("binary place with unexpected members", text);
        const json::json_pointer at(place["at"].get<std::string>());
        if (!envelope.contains(at) || !envelope[at].is_null())
            failWith("binary place that is not a null of the envelope", text);
    }
    return envelope;
}

void checkReply(const QString &request, const QString &reply)
{
    const json parsed = withoutBinary(parseObject(reply), reply);
    if (parsed.size() > 1)
        failWith("reply has more than one member", reply);
    if (parsed.empty()) {
        const json cancelled = cancelledId(request);
        if (!cancelled.is_null() && host->pending.erase(cancelled) != 1)
            failWith("cancelled a request that was not pending", reply);
        return;
    }
    if (parsed.contains("pending")) {
        if (!isId(parsed["pending"]) || !host->pending.insert(parsed["pending"]).second)
            failWith("pending twice, or not an id", reply);
        return;
    }
    if (parsed.contains("upload")) {
        const json &upload = parsed["upload"];
        if (!upload.is_object() || upload.size() != 2 || !upload["tickets"].is_array())
            failWith("upload reply with unexpected members", reply);
        return;
    }
    if (parsed.contains("limits")) {
        // the answer to {"accept":"text"}: the byte path's sizes, all numbers
        const json &limits = parsed["limits"];
        if (!limits.is_object() || limits.size() != 4 ||
            !std::all_of(limits.begin(), limits.end(),
                         [](const json &limit) { return limit.is_number_unsigned(); }))
            failWith("limits reply with unexpected members", reply);
        return;
    }
    if (!parsed.contains("data") && !parsed.contains("error") && !parsed.contains("text"))
        failWith("reply has unexpected members", reply);
    checkInvalidData(parsed.value("error", json()), reply);
}

// A later message: {"data"?,"module","reply"}, {"error","module","reply"} or
// {"data","module","progress"}, for a request that is still pending.
void checkLater(const QString &message)
{
    const json parsed = withoutBinary(parseObject(message), message);
    const bool isProgress = parsed.contains("progress");
    const json id = parsed.value(isProgress ? "progress" : "reply", json());
    const std::size_t payload = parsed.count("data") + parsed.count("error");
    if (!parsed.contains("module") || !isId(id) || parsed.size() != 2 + payload || payload > 1 ||
        (isProgress && !parsed.contains("data")))
        failWith("later message has unexpected members", message);
    if (!host->pending.count(id))
        failWith("later message for a request that is not pending", message);
    if (!isProgress)
        host->pending.erase(id);
}

// Each three-byte UTF-8 sequence becomes one UTF-16 unit, surrogates included, so that lone
// surrogates reach the dispatcher as a page's script strings can hold them; every other byte
// stands for itself, as in Latin-1.
QString looseUtf8(const std::uint8_t *data, std::size_t size)
{
    QString text;
    text.reserve(static_cast<int>(size));
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t lead = data[i];
        const bool threeBytes = (lead & 0xF0) == 0xE0 && i + 2 < size &&
                                (data[i + 1] & 0xC0) == 0x80 && (data[i + 2] & 0xC0) == 0x80;
        if (!threeBytes) {
            text.append(QLatin1Char(static_cast<char>(lead)));
            continue;
        }
        text.append(
            QChar(((lead & 0x0F) << 12) | ((data[i + 1] & 0x3F) << 6) | (data[i + 2] & 0x3F)));
        i += 2;
    }
    return text;
}

QString utf16(const std::uint8_t *data, std::size_t size)
{
    QString text(static_cast<int>(size / 2), Qt::Uninitialized);
    for (int i = 0; i < text.size(); ++i)
        text[i] = QChar(data[2 * i] | (data[2 * i + 1] << 8));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Context-menu requests create widgets, which need the application object. It is never
    // destroyed: the offscreen platform would then leak its screen, and LeakSanitizer report it.
    new QApplication(*argc, *argv);
    static Host theHost;
    host = &theHost;
    QObject::connect(&theHost.dispatcher, &WebEventDispatch::signalToWeb, &checkLater);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    const int length = static_cast<int>(size);
    for (const QString &text :
         {QString::fromUtf8(bytes, length), looseUtf8(data, size), utf16(data, size)})
        checkReply(text, host->dispatcher.msgToQt(text));
    // every request of this input is answered now: the kept ones as abandoned
    host->later->kept.clear();
    host->typedNotes->notes.clear();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    // the next input is a new document: nothing of this one's transfers is left
    korvel::DispatchParts::of(&host->dispatcher)->transfers.revoke();
    if (!host->pending.empty())
        failWith("request left without an answer", QString());
    return 0;
}
