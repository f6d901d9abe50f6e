#pragma once

#include <EventModule.h>

#include <QString>

// "bytes": binary values and streams both ways. "picture" answers with a picture that the host
// paints, its pixels as they are, a binary value that the page puts into a canvas. "save" takes
// the page's stream in "body" and writes it to a file named after "name" in the module's
// folder, with progress notices of the bytes written, and answers later with the file's path,
// size and SHA-256; cancelling the request leaves no file. "load" answers with a stream of a
// file saved there before.
class BytesModule : public EventModule
{
    Q_OBJECT

public:
    // Saves into \a folder, which it makes when missing.
    explicit BytesModule(QString folder);

    bool onMessage(const std::string &event, nlohmann::json &request) override;

    // where the files that the page saves go
    QString folder() const;

private:
    void picture(nlohmann::json &request);
    void save(nlohmann::json &request);
    void load(nlohmann::json &request);
    // The path in the folder for the page's \a name, which can name no other folder.
    QString pathFor(const nlohmann::json &name) const;

    const QString savedFolder;
    // pictures painted so far, so that each one differs
    int pictures = 0;
};
