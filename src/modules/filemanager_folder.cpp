#include "filemanager.h"

namespace korvel {

// Without a file manager service to ask, the folder is the most that can be shown.
void revealInFileManager(const QString &path, QObject *, std::function<void(bool shown)> done)
{
    done(openContainingFolder(path));
}

} // namespace korvel
