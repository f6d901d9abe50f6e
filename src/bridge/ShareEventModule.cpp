/*
 * Deletes itself once detach has brought its reference count below one.
 */
#include "ShareEventModule.h"

ShareEventModule::ShareEventModule()
    : EventModule(std::string())
{}

ShareEventModule::~ShareEventModule() = default;

void ShareEventModule::detach()
{
    if (--refCount < 1)
        delete this;
}
