#pragma once

// Which modules the documents of each trusted origin may reach: the view's least-privilege
// rules, which its dispatcher asks before any module for the document in the view.

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <unordered_set>

namespace korvel::view {

// What the documents of one origin may reach: whole modules ("notes"), and single events of
// others ("desktop.open-url").
class ModuleRule
{
public:
    explicit ModuleRule(const QStringList &entries);

    // true when a request for \a event of \a module may reach the module, and a push of it the
    // page; an entry that names the whole module allows every event of it
    bool allows(const std::string &module, const std::string &event) const;

    // the entries, without repeats, in the order the host gave them
    QStringList entries() const { return written; }

private:
    QStringList written;
    // the entries as UTF-8, as module and event names arrive
    std::unordered_set<std::string> allowed;
};

// The rules by origin, keyed as TrustedOrigins writes the origin. An origin without a rule
// reaches every module.
class ModuleAccess
{
public:
    void set(const QString &origin, const QStringList &entries);
    void clear(const QString &origin);

    // null when the documents of \a origin reach every module
    std::shared_ptr<const ModuleRule> ruleFor(const QString &origin) const;

    QMap<QString, QStringList> rules() const;

private:
    QMap<QString, std::shared_ptr<const ModuleRule>> byOrigin;
};

} // namespace korvel::view
