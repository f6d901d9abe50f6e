#pragma once

// The file that a path names on this machine, as the system would find it: the one rule by which
// the view trusts file: documents and the dialog module tells the paths the user picked.

#include <QString>

namespace korvel {

// \a path with every symbolic link and "." or ".." in it resolved as the system resolves them. A
// path that does not exist (yet) keeps its missing tail, cleaned, under its deepest existing
// folder resolved; a path through a link that leads nowhere is empty.
QString realPath(const QString &path);

} // namespace korvel
