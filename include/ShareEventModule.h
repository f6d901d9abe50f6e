#pragma once

#include "EventModule.h"

#include <cstdint>

/// A request handler shared by several modules, owned jointly by the modules that attached
/// it: it deletes itself when the last attachment is released. While it is attached to none,
/// it belongs to the host.
class KORVEL_EXPORT ShareEventModule : public EventModule
{
    Q_OBJECT

public:
    /// Creates a free shared module with the empty name and no attachment.
    ShareEventModule();

    /// Destroys the shared module; only the release of its last attachment may do this
    /// while it is attached.
    ~ShareEventModule() override;

private:
    void detach();

    // attachments not yet released
    std::int32_t refCount = 0;

    friend class EventModule;
};
