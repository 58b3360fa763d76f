#pragma once

// A COM object of one interface chain (each WebView2 interface the stand-in
// implements extends the one before it), and the lists of event handlers.

#include "standin_windows.hpp"

#include <wrl/client.h>

#include <atomic>
#include <initializer_list>
#include <vector>

namespace standin {

using Microsoft::WRL::ComPtr;

// Whether the step file withholds the interface (as an older runtime lacks
// it); the refusal is written to the transcript.
bool interface_withheld(REFIID iid);

template <typename Interface>
class ComObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        for (size_t i = 0; i < m_iids.size(); ++i) {
            if (!IsEqualIID(riid, *m_iids[i]))
                continue;
            // The interfaces of a chain each extend the one before: a
            // runtime without one has none of those after it either.
            for (size_t j = 0; j <= i; ++j) {
                if (interface_withheld(*m_iids[j])) {
                    *object = nullptr;
                    return E_NOINTERFACE;
                }
            }
            *object = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    // The interfaces QueryInterface answers for, IUnknown included.
    explicit ComObject(std::initializer_list<const IID*> iids) : m_iids(iids) {}
    virtual ~ComObject() = default;

private:
    std::vector<const IID*> m_iids;
    std::atomic<ULONG> m_references { 1 };
};

// Makes an object whose constructor leaves one reference, owned by the result.
template <typename Object, typename... Args>
ComPtr<Object> make(Args&&... args)
{
    ComPtr<Object> object;
    object.Attach(new Object(std::forward<Args>(args)...));
    return object;
}

// The handlers of one event, in the order they were added.
template <typename Handler>
class EventHandlers {
public:
    HRESULT add(Handler* handler, EventRegistrationToken* token)
    {
        if (!handler || !token)
            return E_POINTER;
        token->value = ++m_last_token;
        m_entries.push_back({ token->value, handler });
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token)
    {
        std::erase_if(m_entries, [&](const Entry& entry) { return entry.token == token.value; });
        return S_OK;
    }
    void clear() { m_entries.clear(); }
    bool empty() const { return m_entries.empty(); }
    // Each handler, on a copy of the list: a handler may remove itself.
    template <typename... Args>
    void invoke(Args... args) const
    {
        std::vector<Entry> entries = m_entries;
        for (auto& entry : entries)
            entry.handler->Invoke(args...);
    }

private:
    struct Entry {
        INT64 token;
        ComPtr<Handler> handler;
    };
    std::vector<Entry> m_entries;
    INT64 m_last_token = 0;
};

}
