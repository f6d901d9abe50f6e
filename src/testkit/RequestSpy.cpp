/*
 * Records the names of the events handed to one module and lets a test claim them one wait at a
 * time. The watch set up in the constructor appends to seen, each successful wait() appends to
 * taken, and the two lists are only compared, never shortened. The destructor ends the watch,
 * whose callback holds this object's address.
 */
#include "KorvelTest.h"

#include "bridge/requestwatch.h"
#include "waiting.h"

#include <WebEventDispatch.h>

namespace KorvelTest {

RequestSpy::RequestSpy(WebEventDispatch *dispatch, const QString &module)
    : module(module)
    , dispatch(dispatch)
    , ticket(korvel::watchRequests(dispatch,
                                   [this, name = module.toStdString()](const std::string &handedTo,
                                                                       const std::string &event) {
                                       if (handedTo == name)
                                           seen.append(QString::fromStdString(event));
                                   }))
{}

RequestSpy::~RequestSpy()
{
    if (dispatch)
        korvel::unwatchRequests(dispatch, ticket);
}

bool RequestSpy::wait(const QString &event, int timeoutMs)
{
    // Compared per name, so an event that came before the call counts too: with "a" seen twice and
    // taken once, 2 > 1 succeeds at once, and the next wait needs a third.
    const auto arrived = [this, &event] { return seen.count(event) > taken.count(event); };
    if (!korvel::testkit::waitFor(arrived, timeoutMs)) {
        const QString had =
            seen.isEmpty()
                ? QStringLiteral("nothing")
                : QLatin1Char('"') + seen.join(QStringLiteral("\", \"")) + QLatin1Char('"');
        const QString gone = dispatch ? QString() : QStringLiteral("; its dispatcher has gone");
        return korvel::testkit::fail(
            QStringLiteral("RequestSpy::wait: the module \"%1\" was not handed \"%2\" within %3 "
                           "ms (taken by earlier waits: %4; it had %5%6)")
                .arg(module, event, QString::number(timeoutMs), QString::number(taken.count(event)),
                     had, gone));
    }
    taken.append(event);
    return true;
}

} // namespace KorvelTest
