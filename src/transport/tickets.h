#pragma once

// The tickets of the byte transport. Every transfer between a page and the host has a ticket of
// its own, 128 bits from the system's cryptographic source, usable once, bound to one
// dispatcher's transfers, and revoked with its document (Transfers::revoke) or once it has
// waited for ticketLifetime. The transfers are the GUI thread's alone; other threads reach them
// by queued calls. This is all of the transport that the bridge sees.

#include "bytes.h"
#include "streams.h"

#include <QPointer>
#include <QTimer>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvel::transport {

// How long a ticket waits for its transfer, and an upload's receipt for its request.
constexpr std::chrono::seconds ticketLifetime{60};

// A new ticket: 128 bits from the system's cryptographic source, as 32 hexadecimal digits.
std::string newTicket();

class Transfers;

// The ends of the byte transport that a view gives its dispatcher: the URL scheme from which
// its page fetches what is on offer, and the socket over which it uploads. A dispatcher without
// a link moves no bytes.
class Link
{
public:
    virtual ~Link() = default;
    // true when the page can fetch what is on offer
    virtual bool servesOffers() const = 0;
    // Lets the page upload \a size bytes under \a ticket; the socket's port, 0 when there is none.
    virtual quint16 expectUpload(const std::string &ticket, std::size_t size) = 0;
    // Stops the uploads of \a tickets that have not yet ended.
    virtual void dropUploads(const std::vector<std::string> &tickets) = 0;
    // Tells the link which transfers it serves from now on; null when they are gone or linked
    // elsewhere.
    virtual void serve(Transfers *transfers) = 0;
    // Lets the page open a stream under \a ticket, whose connection \a end hears; nullopt when
    // there is no socket. A link without streams has none.
    virtual std::optional<StreamGrant> expectStream(const std::string &ticket, StreamEnd &end,
                                                    StreamDirection direction)
    {
        (void)ticket;
        (void)end;
        (void)direction;
        return std::nullopt;
    }
};

// The tickets under which a page uploads its values, in their order, and the socket's port.
struct Reservation
{
    quint16 port;
    std::vector<std::string> tickets;
};

// The transfers of one dispatcher's page, owned by the dispatcher: what is on offer to it, the
// uploads that it may make and those that came, and how its client reads texts. Going, it
// revokes them all and leaves its link.
class Transfers
{
public:
    Transfers();
    ~Transfers();

    Transfers(const Transfers &) = delete;
    Transfers &operator=(const Transfers &) = delete;

    // Sets the link; null removes it. The uploads that the former link expects are dropped.
    void setLink(Link *link);

    // true when the page can fetch what is on offer to it
    bool servesOffers() const;

    // Host → page: puts \a bytes on offer to the page under \a ticket.
    void offer(std::string ticket, Bytes bytes);

    // The bytes on offer to the page under \a ticket, taken off offer.
    std::optional<Bytes> takeOffer(const std::string &ticket);

    // The bytes on offer to the page that it has not fetched, and that have neither expired nor
    // gone with their document.
    std::size_t offeredBytes() const { return offeredSum; }

    // Page → host: lets the page upload values of \a sizes, as long as all that it has reserved
    // and not yet handed to a request stays within \a limit bytes. Nullopt when it has no socket;
    // a reservation without tickets when the limit is exceeded.
    std::optional<Reservation> reserveUploads(const std::vector<std::size_t> &sizes,
                                              std::size_t limit);

    // Every byte of \a ticket has arrived: keeps them for the page's request under a new
    // receipt, which is returned; empty when the ticket is no longer expected. Either way the
    // ticket is used.
    std::string uploaded(const std::string &ticket, nlohmann::json::binary_t bytes);

    // The upload of \a ticket ended without its bytes: the ticket is used.
    void uploadFailed(const std::string &ticket);

    // The bytes that the page uploaded under \a receipt, taken.
    std::optional<nlohmann::json::binary_t> takeUpload(const std::string &receipt);

    // Page → host: lets the page open streams of the declared \a sizes (-1 for none), as long
    // as the document keeps at most maxOpenStreams open. Nullopt when it has no socket; a
    // reservation without tickets when it would have too many.
    std::optional<Reservation> reserveStreams(const std::vector<qint64> &sizes);

    // A request names the page's stream under \a ticket: false unless it is reserved here and no
    // request named it before.
    bool placeStream(const std::string &ticket);

    // Cancels the streams that a request named and its module did not take.
    void dropUntakenStreams();

    // The page's stream under \a ticket, for a module to take; null when there is none.
    std::unique_ptr<PageStream> releaseStream(const std::string &ticket);

    // Host → page: puts the host's stream named \a name in a message on offer under \a ticket.
    // A name that no unclaimed stream has is left off: the page's open fails.
    void offerStream(const std::string &ticket, const std::string &name);

    // The page opens the host's stream on offer under \a ticket: the socket's port; nullopt when
    // it is not on offer, or there is no socket.
    std::optional<quint16> openStream(const std::string &ticket);

    // Notes that the client of the document reads texts by ticket.
    void readTextsByTicket() { textsByTicket = true; }

    // true when the client of the document reads texts by ticket
    bool readsTextsByTicket() const { return textsByTicket; }

    // Revokes the tickets whose time is up at \a now; a timer calls this every second while any
    // wait.
    void expire(std::chrono::steady_clock::time_point now);

    // Revokes every ticket, ends every stream and forgets what the page's client reads: its
    // document is gone, or the dispatcher itself.
    void revoke();

private:
    using Clock = std::chrono::steady_clock;
    struct Offered
    {
        Bytes bytes;
        Clock::time_point deadline;
    };
    struct Expected
    {
        std::size_t size;
        Clock::time_point deadline;
    };
    struct Received
    {
        nlohmann::json::binary_t bytes;
        Clock::time_point deadline;
    };
    struct Incoming
    {
        // null once a module took it
        std::unique_ptr<PageStream> stream;
        bool placed;
    };

    // Takes the offers that \a predicate picks off offer.
    template <typename Predicate> void dropOffers(Predicate predicate);
    // Takes the expected uploads that \a predicate picks and stops them.
    template <typename Predicate> void dropExpected(Predicate predicate);
    // The bytes reserved or received and not yet handed to a request.
    std::size_t held() const;
    // Sweeps while any ticket waits, and stops when none does.
    void keepSweeping();
    // The page's stream of \a entry: its own until a module takes it, the module's after.
    static PageStream *streamOf(const std::pair<const std::string, Incoming> &entry);
    // Forgets the streams that have ended; the number still open.
    std::size_t openStreams();
    void endStreams();

    Link *link = nullptr;
    bool textsByTicket = false;
    // the sum of the sizes of the offers
    std::size_t offeredSum = 0;
    // by ticket: what the page may fetch, the uploads that may come, and those that came, by
    // receipt
    std::unordered_map<std::string, Offered> offers;
    std::unordered_map<std::string, Expected> expected;
    std::unordered_map<std::string, Received> received;
    // the page's streams, by ticket, and the host's
    std::unordered_map<std::string, Incoming> incoming;
    std::unordered_map<std::string, QPointer<HostStream>> outgoing;
    QTimer sweeper;
};

} // namespace korvel::transport
