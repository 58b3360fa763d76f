#pragma once

// The browser's helper processes that the environment reports: real
// processes (rundll32 running an idle entry of this DLL), so that a host
// that ends one ends a real process, and the stand-in hears it end the way
// the runtime does.

#include "standin_windows.hpp"

#include <vector>

#include "com_object.hpp"

namespace standin {

class HelperProcesses {
public:
    struct Helper {
        COREWEBVIEW2_PROCESS_KIND kind;
        DWORD id;
        HANDLE handle;
    };

    HelperProcesses() = default;
    ~HelperProcesses();
    HelperProcesses(const HelperProcesses&) = delete;
    HelperProcesses& operator=(const HelperProcesses&) = delete;

    // A renderer and a GPU process, started when first asked for (a renderer
    // that ended is replaced, as a reload gets a new one).
    const std::vector<Helper>& running();
    // Ends them all without a report: their browser exited.
    void end_all();

private:
    void start(COREWEBVIEW2_PROCESS_KIND kind);
    void watch();

    std::vector<Helper> m_helpers;
    bool m_watching = false;
};

class ProcessInfo final : public ComObject<ICoreWebView2ProcessInfo> {
public:
    ProcessInfo(INT32 id, COREWEBVIEW2_PROCESS_KIND kind);
    HRESULT STDMETHODCALLTYPE get_ProcessId(INT32* value) override;
    HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_PROCESS_KIND* kind) override;

private:
    INT32 m_id;
    COREWEBVIEW2_PROCESS_KIND m_kind;
};

class ProcessInfoCollection final : public ComObject<ICoreWebView2ProcessInfoCollection> {
public:
    explicit ProcessInfoCollection(std::vector<ComPtr<ProcessInfo>> items);
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* value) override;
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ICoreWebView2ProcessInfo** value) override;

private:
    std::vector<ComPtr<ProcessInfo>> m_items;
};

}
