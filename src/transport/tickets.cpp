#include "tickets.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <array>
#include <cstdio>
#include <limits>
#include <unordered_map>
#include <utility>

using nlohmann::json;

namespace korvel::transport {

namespace {

using Clock = std::chrono::steady_clock;

struct Offered
{
    const WebEventDispatch *dispatch;
    Bytes bytes;
    Clock::time_point deadline;
};

struct Expected
{
    const WebEventDispatch *dispatch;
    std::size_t size;
    Clock::time_point deadline;
};

struct Received
{
    const WebEventDispatch *dispatch;
    json::binary_t bytes;
    Clock::time_point deadline;
};

struct Page
{
    Link *link = nullptr;
    bool textsByTicket = false;
    // the sum of the sizes of its offers
    std::size_t offeredBytes = 0;
};

// by ticket: what the pages may fetch, the uploads that may come, and those that came, by receipt
std::unordered_map<std::string, Offered> offers;
std::unordered_map<std::string, Expected> expected;
std::unordered_map<std::string, Received> received;
std::unordered_map<const WebEventDispatch *, Page> pages;

Clock::time_point newDeadline()
{
    return Clock::now() + ticketLifetime;
}

template <typename Table, typename Predicate> void eraseIf(Table &table, Predicate predicate)
{
    for (auto entry = table.begin(); entry != table.end();) {
        if (predicate(entry->second))
            entry = table.erase(entry);
        else
            ++entry;
    }
}

// Takes the expected uploads that \a predicate picks out of the table and stops them.
template <typename Predicate> void dropExpected(Predicate predicate)
{
    std::unordered_map<const WebEventDispatch *, std::vector<std::string>> dropped;
    for (auto entry = expected.begin(); entry != expected.end();) {
        if (!predicate(entry->second)) {
            ++entry;
            continue;
        }
        dropped[entry->second.dispatch].push_back(entry->first);
        entry = expected.erase(entry);
    }
    for (const auto &tickets : dropped) {
        const auto page = pages.find(tickets.first);
        if (page != pages.end() && page->second.link)
            page->second.link->dropUploads(tickets.second);
    }
}

// Sweeps out expired tickets once a second while any wait.
void keepSweeping()
{
    static QPointer<QTimer> timer;
    if (!timer) {
        timer = new QTimer(QCoreApplication::instance());
        timer->setInterval(1000);
        QObject::connect(timer, &QTimer::timeout, [] { expireTickets(Clock::now()); });
    }
    if (offers.empty() && expected.empty() && received.empty())
        timer->stop();
    else if (!timer->isActive())
        timer->start();
}

Page *pageOf(const WebEventDispatch *dispatch)
{
    const auto page = pages.find(dispatch);
    return page == pages.end() ? nullptr : &page->second;
}

// Takes \a offered, which is off offer now, off its page's count.
void uncount(const Offered &offered)
{
    if (Page *page = pageOf(offered.dispatch))
        page->offeredBytes -= offered.bytes.size;
}

// Takes the offers that \a predicate picks off offer.
template <typename Predicate> void dropOffers(Predicate predicate)
{
    eraseIf(offers, [&predicate](const Offered &offered) {
        if (!predicate(offered))
            return false;
        uncount(offered);
        return true;
    });
}

// The bytes that \a dispatch has reserved or received and not yet handed to a request.
std::size_t heldFor(const WebEventDispatch *dispatch)
{
    std::size_t held = 0;
    for (const auto &entry : expected)
        held += entry.second.dispatch == dispatch ? entry.second.size : 0;
    for (const auto &entry : received)
        held += entry.second.dispatch == dispatch ? entry.second.bytes.size() : 0;
    return held;
}

// The sum of \a sizes, or the largest size_t when it does not fit in one.
std::size_t total(const std::vector<std::size_t> &sizes)
{
    std::size_t sum = 0;
    for (const std::size_t size : sizes) {
        if (size > std::numeric_limits<std::size_t>::max() - sum)
            return std::numeric_limits<std::size_t>::max();
        sum += size;
    }
    return sum;
}

// Takes the entry under \a ticket out of \a table when it belongs to \a dispatch; an entry of
// another dispatcher stays for its own page.
template <typename Table>
std::optional<typename Table::mapped_type> take(Table &table, const WebEventDispatch *dispatch,
                                                const std::string &ticket)
{
    const auto entry = table.find(ticket);
    if (entry == table.end() || entry->second.dispatch != dispatch)
        return std::nullopt;
    auto taken = std::move(entry->second);
    table.erase(entry);
    return taken;
}

} // namespace

std::string newTicket()
{
    std::array<quint32, 4> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    char text[33];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", words[0], words[1], words[2], words[3]);
    return text;
}

void setLink(const WebEventDispatch *dispatch, Link *link)
{
    if (link) {
        pages[dispatch].link = link;
        return;
    }
    pages.erase(dispatch);
}

bool servesOffers(const WebEventDispatch *dispatch)
{
    const Page *page = pageOf(dispatch);
    return page && page->link && page->link->servesOffers();
}

void offer(const WebEventDispatch *dispatch, std::string ticket, Bytes bytes)
{
    pages[dispatch].offeredBytes += bytes.size;
    offers.emplace(std::move(ticket), Offered{dispatch, std::move(bytes), newDeadline()});
    keepSweeping();
}

std::optional<Bytes> takeOffer(const WebEventDispatch *dispatch, const std::string &ticket)
{
    auto taken = take(offers, dispatch, ticket);
    if (!taken)
        return std::nullopt;
    uncount(*taken);
    return std::move(taken->bytes);
}

std::size_t offeredBytes(const WebEventDispatch *dispatch)
{
    const Page *page = pageOf(dispatch);
    return page ? page->offeredBytes : 0;
}

std::optional<Reservation> reserveUploads(const WebEventDispatch *dispatch,
                                          const std::vector<std::size_t> &sizes, std::size_t limit)
{
    const Page *page = pageOf(dispatch);
    if (!page || !page->link)
        return std::nullopt;
    const std::size_t wanted = total(sizes);
    if (wanted > limit || heldFor(dispatch) > limit - wanted)
        return Reservation{0, {}};
    Reservation reservation{0, {}};
    for (const std::size_t size : sizes) {
        std::string ticket = newTicket();
        reservation.port = page->link->expectUpload(ticket, size);
        if (reservation.port == 0) {
            // the socket could not listen: the tickets made so far go too
            page->link->dropUploads(reservation.tickets);
            for (const std::string &made : reservation.tickets)
                expected.erase(made);
            return std::nullopt;
        }
        expected.emplace(ticket, Expected{dispatch, size, newDeadline()});
        reservation.tickets.push_back(std::move(ticket));
    }
    keepSweeping();
    return reservation;
}

std::string uploaded(const std::string &ticket, json::binary_t bytes)
{
    const auto entry = expected.find(ticket);
    if (entry == expected.end())
        return std::string();
    const WebEventDispatch *dispatch = entry->second.dispatch;
    expected.erase(entry);
    std::string receipt = newTicket();
    received.emplace(receipt, Received{dispatch, std::move(bytes), newDeadline()});
    keepSweeping();
    return receipt;
}

void uploadFailed(const std::string &ticket)
{
    expected.erase(ticket);
}

std::optional<json::binary_t> takeUpload(const WebEventDispatch *dispatch,
                                         const std::string &receipt)
{
    auto taken = take(received, dispatch, receipt);
    if (!taken)
        return std::nullopt;
    return std::move(taken->bytes);
}

void readTextsByTicket(const WebEventDispatch *dispatch)
{
    pages[dispatch].textsByTicket = true;
}

bool readsTextsByTicket(const WebEventDispatch *dispatch)
{
    const Page *page = pageOf(dispatch);
    return page && page->textsByTicket;
}

void expireTickets(std::chrono::steady_clock::time_point now)
{
    const auto expired = [now](const auto &entry) { return entry.deadline <= now; };
    dropOffers(expired);
    eraseIf(received, expired);
    dropExpected(expired);
    keepSweeping();
}

void revokeTransfers(const WebEventDispatch *dispatch)
{
    const auto ofDispatch = [dispatch](const auto &entry) { return entry.dispatch == dispatch; };
    dropOffers(ofDispatch);
    eraseIf(received, ofDispatch);
    dropExpected(ofDispatch);
    Page *page = pageOf(dispatch);
    if (!page)
        return;
    page->textsByTicket = false;
    if (!page->link)
        pages.erase(dispatch);
}

} // namespace korvel::transport
