/*
 * Keeps the tables behind one page's transfers: offers to fetch, uploads expected and received,
 * and streams each way. An upload passes through two tickets: reserveUploads expects it under the
 * first, uploaded trades that for a receipt with a deadline of its own, and takeUpload hands the
 * bytes over once. Offers and uploads share a sweep timer that runs while one of their tables has
 * entries. Streams carry timers of their own and are bounded by number, not bytes. The link
 * provides the socket side, so without one nothing is reserved.
 */
#include "tickets.h"

#include <QRandomGenerator>

#include <array>
#include <cstdio>
#include <limits>
#include <utility>

using nlohmann::json;

namespace korvel::transport {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point newDeadline()
{
    return Clock::now() + ticketLifetime;
}

// The predicate sees the mapped value, once per entry, so it may also do the bookkeeping for an
// entry that it lets go.
template <typename Table, typename Predicate> void eraseIf(Table &table, Predicate predicate)
{
    for (auto entry = table.begin(); entry != table.end();) {
        if (predicate(entry->second))
            entry = table.erase(entry);
        else
            ++entry;
    }
}

// The sum of \a sizes, or the largest size_t when it does not fit in one.
std::size_t total(const std::vector<std::size_t> &sizes)
{
    std::size_t sum = 0;
    for (const std::size_t size : sizes) {
        // Compared before adding, since the sum would wrap: sizes of max and 1 would give 0 and
        // pass any limit.
        if (size > std::numeric_limits<std::size_t>::max() - sum)
            return std::numeric_limits<std::size_t>::max();
        sum += size;
    }
    return sum;
}

// Takes the entry under \a ticket out of \a table.
template <typename Table>
std::optional<typename Table::mapped_type> take(Table &table, const std::string &ticket)
{
    const auto entry = table.find(ticket);
    if (entry == table.end())
        return std::nullopt;
    // Moved out first, as erasing the entry destroys its value.
    auto taken = std::move(entry->second);
    table.erase(entry);
    return taken;
}

const auto always = [](const auto &) { return true; };

} // namespace

std::string newTicket()
{
    std::array<quint32, 4> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    // Four words of eight digits and the terminating null. The zero padding keeps each ticket at
    // 32 characters.
    char text[33];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", words[0], words[1], words[2], words[3]);
    return text;
}

Transfers::Transfers()
{
    // Deadlines are compared only in the sweep, so a ticket stays usable until the first sweep at
    // or after its deadline, about a second late at most while the event loop runs.
    sweeper.setInterval(1000);
    QObject::connect(&sweeper, &QTimer::timeout, [this] { expire(Clock::now()); });
}

Transfers::~Transfers()
{
    // Revoked while the link is still set, so that it is told to stop the expected uploads.
    revoke();
    setLink(nullptr);
}

void Transfers::setLink(Link *newLink)
{
    if (newLink == link)
        return;
    // the former link would never tell what became of them
    dropExpected(always);
    if (link)
        link->serve(nullptr);
    link = newLink;
    if (link)
        link->serve(this);
}

bool Transfers::servesOffers() const
{
    return link && link->servesOffers();
}

void Transfers::offer(std::string ticket, Bytes bytes)
{
    // The size is read before the bytes are moved into the table.
    offeredSum += bytes.size;
    offers.emplace(std::move(ticket), Offered{std::move(bytes), newDeadline()});
    keepSweeping();
}

std::optional<Bytes> Transfers::takeOffer(const std::string &ticket)
{
    auto taken = take(offers, ticket);
    if (!taken)
        return std::nullopt;
    offeredSum -= taken->bytes.size;
    return std::move(taken->bytes);
}

std::optional<Reservation> Transfers::reserveUploads(const std::vector<std::size_t> &sizes,
                                                     std::size_t limit)
{
    if (!link)
        return std::nullopt;
    const std::size_t wanted = total(sizes);
    // The first test keeps the subtraction from wrapping. With a limit of 100, 70 held and sizes
    // 20 and 15, wanted is 35 and 70 > 65, so the page gets no tickets.
    if (wanted > limit || held() > limit - wanted)
        return Reservation{0, {}};
    Reservation reservation{0, {}};
    for (const std::size_t size : sizes) {
        std::string ticket = newTicket();
        reservation.port = link->expectUpload(ticket, size);
        if (reservation.port == 0) {
            // the socket could not listen: the tickets made so far go too
            link->dropUploads(reservation.tickets);
            for (const std::string &made : reservation.tickets)
                expected.erase(made);
            return std::nullopt;
        }
        expected.emplace(ticket, Expected{size, newDeadline()});
        reservation.tickets.push_back(std::move(ticket));
    }
    keepSweeping();
    return reservation;
}

std::string Transfers::uploaded(const std::string &ticket, json::binary_t bytes)
{
    // An expired, dropped or already used ticket is not in the table; its bytes are let go and no
    // receipt is made.
    if (expected.erase(ticket) == 0)
        return std::string();
    std::string receipt = newTicket();
    received.emplace(receipt, Received{std::move(bytes), newDeadline()});
    keepSweeping();
    return receipt;
}

void Transfers::uploadFailed(const std::string &ticket)
{
    // Also gives back the room that the reservation took of the limit, as held counts this table.
    expected.erase(ticket);
}

std::optional<json::binary_t> Transfers::takeUpload(const std::string &receipt)
{
    auto taken = take(received, receipt);
    if (!taken)
        return std::nullopt;
    return std::move(taken->bytes);
}

std::optional<Reservation> Transfers::reserveStreams(const std::vector<qint64> &sizes)
{
    if (!link)
        return std::nullopt;
    // The min keeps the subtraction from wrapping below zero. With 60 streams open, 4 more fit, so
    // a request for 5 is refused whole.
    if (sizes.size() > maxOpenStreams - std::min(maxOpenStreams, openStreams()))
        return Reservation{0, {}};
    Reservation reservation{0, {}};
    for (const qint64 size : sizes) {
        std::string ticket = newTicket();
        auto stream = std::make_unique<PageStream>(ticket, size);
        const auto grant = link->expectStream(ticket, *stream, StreamDirection::PageToHost);
        // The stream just made is in no table here yet; its unique_ptr deletes it on return.
        if (!grant) {
            // the socket could not listen: the streams reserved so far go too
            for (const std::string &made : reservation.tickets)
                incoming.erase(made);
            return std::nullopt;
        }
        stream->granted(grant->connection);
        stream->owner = this;
        reservation.port = grant->port;
        incoming.emplace(ticket, Incoming{std::move(stream), false});
        reservation.tickets.push_back(std::move(ticket));
    }
    return reservation;
}

bool Transfers::placeStream(const std::string &ticket)
{
    const auto found = incoming.find(ticket);
    if (found == incoming.end() || found->second.placed || !found->second.stream)
        return false;
    found->second.placed = true;
    return true;
}

void Transfers::dropUntakenStreams()
{
    eraseIf(incoming, [](const Incoming &stream) {
        // Streams that no request has named yet stay, and so do the entries of taken ones, which
        // still count as open.
        if (!stream.placed || !stream.stream)
            return false;
        stream.stream->abort(QStringLiteral("the host did not take the stream"));
        return true;
    });
}

std::unique_ptr<PageStream> Transfers::releaseStream(const std::string &ticket)
{
    const auto found = incoming.find(ticket);
    if (found == incoming.end() || !found->second.stream)
        return nullptr;
    // The entry stays behind with a null pointer, so that openStreams still counts the stream and
    // endStreams can still abort it.
    found->second.stream->owner = nullptr;
    return std::move(found->second.stream);
}

void Transfers::offerStream(const std::string &ticket, const std::string &name)
{
    // Claiming takes the name out of the unclaimed table, so a second offer of the same name finds
    // nothing.
    HostStream *stream = HostStream::claim(name);
    if (!stream)
        return;
    if (openStreams() >= maxOpenStreams) {
        stream->fail(QStringLiteral("the page has too many streams open"));
        return;
    }
    stream->offered();
    outgoing.emplace(ticket, stream);
}

std::optional<quint16> Transfers::openStream(const std::string &ticket)
{
    const auto found = outgoing.find(ticket);
    // The pointer is null once the stream has deleted itself. A granted stream is refused, so a
    // ticket opens one connection.
    if (!link || found == outgoing.end() || !found->second || found->second->isGranted())
        return std::nullopt;
    HostStream &stream = *found->second;
    const auto grant = link->expectStream(ticket, stream, StreamDirection::HostToPage);
    if (!grant)
        return std::nullopt;
    stream.granted(grant->connection);
    return grant->port;
}

PageStream *Transfers::streamOf(const std::pair<const std::string, Incoming> &entry)
{
    // A taken stream belongs to its device and may be gone, so it is looked up anew at each call;
    // null when it no longer lives.
    return entry.second.stream ? entry.second.stream.get() : PageStream::live(entry.first);
}

std::size_t Transfers::openStreams()
{
    // Counting also prunes, so a call may change both tables and invalidate iterators into them.
    for (auto entry = incoming.begin(); entry != incoming.end();) {
        const PageStream *stream = streamOf(*entry);
        if (stream && !stream->hasEnded())
            ++entry;
        else
            entry = incoming.erase(entry);
    }
    eraseIf(outgoing, [](const QPointer<HostStream> &stream) { return stream.isNull(); });
    return incoming.size() + outgoing.size();
}

void Transfers::endStreams()
{
    const QString reason = QStringLiteral("the document ended");
    // The table is emptied before the loop, because abort signals a taken stream's users at once,
    // and what they call may come back here and change it.
    for (const auto &entry : std::exchange(incoming, {})) {
        if (PageStream *stream = streamOf(entry))
            stream->abort(reason);
    }
    for (auto &entry : std::exchange(outgoing, {})) {
        if (entry.second)
            entry.second->fail(reason);
    }
}

void Transfers::expire(std::chrono::steady_clock::time_point now)
{
    // Streams are not swept here: PageStream and HostStream each run a timer of ticketLifetime.
    const auto expired = [now](const auto &entry) { return entry.deadline <= now; };
    dropOffers(expired);
    eraseIf(received, expired);
    dropExpected(expired);
    keepSweeping();
}

void Transfers::revoke()
{
    endStreams();
    dropOffers(always);
    received.clear();
    dropExpected(always);
    // The link stays set, but the next document's client has to announce again that it reads texts
    // by ticket.
    textsByTicket = false;
    keepSweeping();
}

template <typename Predicate> void Transfers::dropOffers(Predicate predicate)
{
    eraseIf(offers, [this, &predicate](const Offered &offered) {
        if (!predicate(offered))
            return false;
        // Subtracted here, before eraseIf destroys the offer, to keep offeredSum equal to what is
        // left in the table.
        offeredSum -= offered.bytes.size;
        return true;
    });
}

template <typename Predicate> void Transfers::dropExpected(Predicate predicate)
{
    std::vector<std::string> dropped;
    for (auto entry = expected.begin(); entry != expected.end();) {
        if (!predicate(entry->second)) {
            ++entry;
            continue;
        }
        dropped.push_back(entry->first);
        entry = expected.erase(entry);
    }
    // The link hears of them in one call, after they have left the table, so an uploadFailed for
    // one of them would change nothing.
    if (link && !dropped.empty())
        link->dropUploads(dropped);
}

std::size_t Transfers::held() const
{
    // An expected upload counts with its declared size and a received one with its actual bytes,
    // so room is freed only when the bytes are taken, fail or expire.
    std::size_t bytes = 0;
    for (const auto &entry : expected)
        bytes += entry.second.size;
    for (const auto &entry : received)
        bytes += entry.second.bytes.size();
    return bytes;
}

void Transfers::keepSweeping()
{
    // A running timer is left alone: starting it again would restart its second, and frequent
    // offers could put off the sweep indefinitely.
    if (offers.empty() && expected.empty() && received.empty())
        sweeper.stop();
    else if (!sweeper.isActive())
        sweeper.start();
}

} // namespace korvel::transport
