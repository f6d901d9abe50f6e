#include "moduleaccess.h"

namespace korvel::view {

ModuleRule::ModuleRule(const QStringList &entries)
    : written(entries)
{
    written.removeDuplicates();
    for (const QString &entry : written)
        allowed.insert(entry.toStdString());
}

bool ModuleRule::allows(const std::string &module, const std::string &event) const
{
    // A dotted module name ("a.b") and the event "b" of "a" read the same: both are allowed.
    return allowed.count(module) != 0 || allowed.count(module + '.' + event) != 0;
}

void ModuleAccess::set(const QString &origin, const QStringList &entries)
{
    // A rule in force is never changed: the dispatcher may hold it while it is replaced.
    byOrigin.insert(origin, std::make_shared<const ModuleRule>(entries));
}

void ModuleAccess::clear(const QString &origin)
{
    byOrigin.remove(origin);
}

std::shared_ptr<const ModuleRule> ModuleAccess::ruleFor(const QString &origin) const
{
    return byOrigin.value(origin);
}

QMap<QString, QStringList> ModuleAccess::rules() const
{
    QMap<QString, QStringList> entries;
    for (auto rule = byOrigin.cbegin(); rule != byOrigin.cend(); ++rule)
        entries.insert(rule.key(), rule.value()->entries());
    return entries;
}

} // namespace korvel::view
