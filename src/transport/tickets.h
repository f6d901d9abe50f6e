#pragma once

// The tickets of the byte transport. Every transfer between a page and the host has a ticket of
// its own, 128 bits from the system's cryptographic source, usable once, bound to one
// dispatcher, and revoked with its document (revokeTransfers) or once it has waited for
// ticketLifetime. The table is the GUI thread's alone; other threads reach it by queued calls.

#include "bytes.h"

#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class WebEventDispatch;

namespace korvel::transport {

// How long a ticket waits for its transfer, and an upload's receipt for its request.
constexpr std::chrono::seconds ticketLifetime{60};

// A new ticket: 128 bits from the system's cryptographic source, as 32 hexadecimal digits.
std::string newTicket();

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
};

// Sets the link of \a dispatch; null removes it, as the dispatcher does when it goes.
void setLink(const WebEventDispatch *dispatch, Link *link);

// true when the page of \a dispatch can fetch what is on offer to it
bool servesOffers(const WebEventDispatch *dispatch);

// Host → page: puts \a bytes on offer to the page of \a dispatch under \a ticket.
void offer(const WebEventDispatch *dispatch, std::string ticket, Bytes bytes);

// The bytes on offer to the page of \a dispatch under \a ticket, taken off offer.
std::optional<Bytes> takeOffer(const WebEventDispatch *dispatch, const std::string &ticket);

// The bytes on offer to the page of \a dispatch that it has not fetched, and that have neither
// expired nor gone with their document.
std::size_t offeredBytes(const WebEventDispatch *dispatch);

// The tickets under which a page uploads its values, in their order, and the socket's port.
struct Reservation
{
    quint16 port;
    std::vector<std::string> tickets;
};

// Page → host: lets the page of \a dispatch upload values of \a sizes, as long as all that it has
// reserved and not yet handed to a request stays within \a limit bytes. Nullopt when it has no
// socket; a reservation without tickets when the limit is exceeded.
std::optional<Reservation> reserveUploads(const WebEventDispatch *dispatch,
                                          const std::vector<std::size_t> &sizes, std::size_t limit);

// Every byte of \a ticket has arrived: keeps them for the page's request under a new receipt,
// which is returned; empty when the ticket is no longer expected. Either way the ticket is used.
std::string uploaded(const std::string &ticket, nlohmann::json::binary_t bytes);

// The upload of \a ticket ended without its bytes: the ticket is used.
void uploadFailed(const std::string &ticket);

// The bytes that the page of \a dispatch uploaded under \a receipt, taken.
std::optional<nlohmann::json::binary_t> takeUpload(const WebEventDispatch *dispatch,
                                                   const std::string &receipt);

// Notes that the client of the document in \a dispatch's view reads texts by ticket.
void readTextsByTicket(const WebEventDispatch *dispatch);

// true when the client of the document in \a dispatch's view reads texts by ticket
bool readsTextsByTicket(const WebEventDispatch *dispatch);

// Revokes the tickets whose time is up at \a now; a timer calls this every second while any wait.
void expireTickets(std::chrono::steady_clock::time_point now);

// Revokes every ticket of \a dispatch and forgets what its page's client reads: its document is
// gone, or the dispatcher itself. Every place where a document ends calls this.
void revokeTransfers(const WebEventDispatch *dispatch);

} // namespace korvel::transport
