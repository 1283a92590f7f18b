/*
 * Files each callback under its event type and calls that type's group on dispatch; chained
 * listeners forward what they do not consume.
 */
#include "physics/base/event.h"

phEventRegistry::~phEventRegistry()
{
    // The sets share m_owned's pointers, so they go before the wrappers do.
    m_byType.clear();
    for (phEventCallbackListener* listener : m_owned) delete listener;
}

void phEventRegistry::addCallback(phEventCallback callback, int32_t type)
{
    phEventCallbackListener* listener = phNew<phEventCallbackListener>(MEMCLASS_EVENT, callback);
    m_owned.push_back(listener);
    m_byType[type].insert(listener);
}

void phEventRegistry::dispatch(phEvent* event)
{
    auto it = m_byType.find(event->type);
    if (it == m_byType.end()) return;
    for (phEventCallbackListener* listener : it->second) listener->onEvent(event);
}

void phChainedEventListener::handleEvent(phEvent* event)
{
    if (!processEvent(event) && m_next) m_next->handleEvent(event);
}
