/*
 * Stands up real helper processes for the renderer and GPU kinds and reports their exits the way
 * the runtime would. Each helper is rundll32 running an idle export of this DLL. start() launches
 * one suspended, puts it in a shared job and records it in m_helpers. It then arms watch(), a
 * single repeating timer on the runtime's message loop. That timer removes helpers that have
 * ended, logs them and hands the matching process-failed kind to the current view. end_all() ends
 * the rest without any report, and runs from the destructor and on DLL detach. ProcessInfo and
 * ProcessInfoCollection are the COM objects that hand a process id and kind to the host.
 */
#include "processes.hpp"

#include <string>

#include "objects.hpp"
#include "runtime.hpp"

// What each helper process runs: nothing, until it is ended.
extern "C" void CALLBACK HollowmereWebView2StandInProcess(HWND, HINSTANCE, LPSTR, int) { ::Sleep(INFINITE); }

namespace standin {

namespace {

// How often watch() polls the helper handles for an exit.
constexpr UINT watch_interval_ms = 100;

// Gives the transcript name of a process kind. Every kind other than renderer and GPU is logged as
// "other".
const char* kind_name(COREWEBVIEW2_PROCESS_KIND kind)
{
    switch (kind) {
    case COREWEBVIEW2_PROCESS_KIND_RENDERER:
        return "renderer";
    case COREWEBVIEW2_PROCESS_KIND_GPU:
        return "gpu";
    default:
        return "other";
    }
}

// One job for every helper: they end with the host, however it ends.
HANDLE helper_job()
{
    // Made once, on the first call. The job is given kill-on-close, so the system ends every
    // process in it when the last handle to the job closes. If creation fails the null is cached,
    // and start() then skips joining the job.
    static HANDLE job = [] {
        HANDLE made = ::CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (made)
            ::SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
        return made;
    }();
    return job;
}

// Finds this DLL's own path, which rundll32 needs in order to load the idle entry. Looking the
// module up by the entry's address finds the module holding that code. The unchanged-refcount flag
// means no FreeLibrary is owed afterwards.
std::wstring this_dll()
{
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&HollowmereWebView2StandInProcess), &module);
    // 32768 wide characters is the longest extended-length path Windows allows. The resize trims
    // to the count that GetModuleFileNameW reports it copied.
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

}

HelperProcesses::~HelperProcesses() { end_all(); }

// Sees whether at least one renderer and one GPU helper are listed, and starts whichever kind is
// missing. A renderer that watch() has already removed is therefore replaced on the next call.
const std::vector<HelperProcesses::Helper>& HelperProcesses::running()
{
    bool renderer = false;
    bool gpu = false;
    for (const auto& helper : m_helpers) {
        renderer |= helper.kind == COREWEBVIEW2_PROCESS_KIND_RENDERER;
        gpu |= helper.kind == COREWEBVIEW2_PROCESS_KIND_GPU;
    }
    if (!renderer)
        start(COREWEBVIEW2_PROCESS_KIND_RENDERER);
    if (!gpu)
        start(COREWEBVIEW2_PROCESS_KIND_GPU);
    return m_helpers;
}

// Builds the command line as "<system dir>\rundll32.exe" "<this
// dll>",HollowmereWebView2StandInProcess.
void HelperProcesses::start(COREWEBVIEW2_PROCESS_KIND kind)
{
    wchar_t system[MAX_PATH];
    UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    std::wstring program = std::wstring(system, length) + L"\\rundll32.exe";
    std::wstring command = L"\"" + program + L"\" \"" + this_dll() + L"\",HollowmereWebView2StandInProcess";
    STARTUPINFOW startup { sizeof(startup) };
    PROCESS_INFORMATION info {};
    // CreateProcessW may write into its command-line buffer, so it gets command.data() and not a
    // const string. CREATE_SUSPENDED keeps the process from running any code until it has been put
    // into the job.
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE,
            CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
        // A start failure is logged, and no helper is recorded for that kind.
        Runtime::instance()->event(Line { { "event", "step_error" }, { "message", "a helper process could not start" } });
        return;
    }
    // If the job could not be made, the helper still runs but is not tied to the job's lifetime.
    if (HANDLE job = helper_job())
        ::AssignProcessToJobObject(job, info.hProcess);
    ::ResumeThread(info.hThread);
    ::CloseHandle(info.hThread);
    // The thread handle was closed just above. The process handle is kept for polling in watch()
    // and is closed by watch() or end_all().
    m_helpers.push_back({ kind, info.dwProcessId, info.hProcess });
    Runtime::instance()->event(
        Line { { "event", "process_started" }, { "kind", kind_name(kind) }, { "pid", info.dwProcessId } });
    // Keeps a poll running whenever at least one helper exists. watch() does nothing if a poll is
    // already pending.
    watch();
}

// Leaves the vector empty. A poll that is still pending then finds nothing, and it does not rearm
// itself.
void HelperProcesses::end_all()
{
    for (auto& helper : m_helpers) {
        ::TerminateProcess(helper.handle, 0);
        ::CloseHandle(helper.handle);
    }
    m_helpers.clear();
}

// Polled from the message loop: a helper that ended by another hand is
// reported, as the runtime reports its processes' exits.
void HelperProcesses::watch()
{
    // Only one poll timer is pending at a time, and none while no helper is listed.
    if (m_watching || m_helpers.empty())
        return;
    m_watching = true;
    Runtime::instance()->after(watch_interval_ms, [this] {
        m_watching = false;
        std::vector<Helper> ended;
        // A zero-timeout wait only checks whether the process has been signalled. Ended helpers
        // are collected here and reported only after the erase finishes, so nothing reached from a
        // report changes m_helpers mid-erase.
        std::erase_if(m_helpers, [&](const Helper& helper) {
            if (::WaitForSingleObject(helper.handle, 0) != WAIT_OBJECT_0)
                return false;
            ended.push_back(helper);
            return true;
        });
        for (const auto& helper : ended) {
            ::CloseHandle(helper.handle);
            Runtime& runtime = *Runtime::instance();
            // Two transcript lines go out for each exit: the exit itself, then the failure line.
            // The failure line uses the same names that a step file's "fail" accepts.
            runtime.event(Line { { "event", "process_exited" }, { "kind", kind_name(helper.kind) }, { "pid", helper.id } });
            // A renderer exit maps to render-process-exited. Every other kind, in practice the GPU
            // helper, maps to GPU-process-exited.
            COREWEBVIEW2_PROCESS_FAILED_KIND failure = helper.kind == COREWEBVIEW2_PROCESS_KIND_RENDERER
                ? COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
                : COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED;
            runtime.event(Line { { "event", "process_failed" },
                { "kind", helper.kind == COREWEBVIEW2_PROCESS_KIND_RENDERER ? "render_process_exited" : "gpu_process_exited" } });
            if (ComPtr<WebView> view(runtime.current_view()); view)
                view->process_fails(failure);
        }
        // Rearms for the helpers that are still alive. If none are left, watch() stops polling.
        watch();
    });
}

ProcessInfo::ProcessInfo(INT32 id, COREWEBVIEW2_PROCESS_KIND kind)
    : ComObject({ &IID_IUnknown, &IID_ICoreWebView2ProcessInfo })
    , m_id(id)
    , m_kind(kind)
{
}

HRESULT ProcessInfo::get_ProcessId(INT32* value)
{
    if (!value)
        return E_POINTER;
    *value = m_id;
    return S_OK;
}

HRESULT ProcessInfo::get_Kind(COREWEBVIEW2_PROCESS_KIND* kind)
{
    if (!kind)
        return E_POINTER;
    *kind = m_kind;
    return S_OK;
}

// Takes ownership of the list of process infos. The list is fixed for the collection's lifetime.
ProcessInfoCollection::ProcessInfoCollection(std::vector<ComPtr<ProcessInfo>> items)
    : ComObject({ &IID_IUnknown, &IID_ICoreWebView2ProcessInfoCollection })
    , m_items(std::move(items))
{
}

HRESULT ProcessInfoCollection::get_Count(UINT32* value)
{
    if (!value)
        return E_POINTER;
    *value = static_cast<UINT32>(m_items.size());
    return S_OK;
}

// For example, with a count of 2, index 2 gets E_INVALIDARG. The AddRef gives the caller its own
// reference, which COM out-parameters require and which the caller must release.
HRESULT ProcessInfoCollection::GetValueAtIndex(UINT32 index, ICoreWebView2ProcessInfo** value)
{
    if (!value)
        return E_POINTER;
    if (index >= m_items.size())
        return E_INVALIDARG;
    *value = m_items[index].Get();
    (*value)->AddRef();
    return S_OK;
}

}

// The helpers end with the host even where the job's kill-on-close is not
// carried out (the host ends, its handles close in any order).
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    // On process detach the helpers are ended directly, as an addition to the job's kill-on-close.
    // Nothing happens if the runtime was never started.
    if (reason == DLL_PROCESS_DETACH) {
        if (auto* runtime = standin::Runtime::instance())
            runtime->helpers().end_all();
    }
    return TRUE;
}
