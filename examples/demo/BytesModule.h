#pragma once

#include <EventModule.h>

// "bytes": binary values both ways. "picture" answers with a picture that the host paints, its
// pixels as they are, a binary value that the page puts into a canvas; "digest" takes a file
// that the page sends as a binary value and answers later with its size and SHA-256, computed on
// Qt's thread pool with progress on the way.
class BytesModule : public EventModule
{
    Q_OBJECT

public:
    BytesModule();

    bool onMessage(const std::string &event, nlohmann::json &request) override;

private:
    void picture(nlohmann::json &request);
    void digest(nlohmann::json &request);

    // pictures painted so far, so that each one differs
    int pictures = 0;
};
