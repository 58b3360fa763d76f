#include "shell/shell.hpp"

#include <future>
#include <thread>

#include "commands/app_config.hpp"

namespace hm::shell {

std::string page_url(std::string_view path)
{
    return std::string(page_scheme) + "://" + std::string(page_host) + "/" + std::string(path);
}

bool automation_supported()
{
#ifdef HOLLOWMERE_ALLOW_AUTOMATION
    return true;
#else
    return false;
#endif
}

Shell::Shell(std::unique_ptr<Backend> backend, const CommandTable& table, AppState& state, ServiceConfig service)
    : m_backend(std::move(backend))
    , m_queue(MainThreadQueue::create(m_backend->waker()))
    , m_table(table)
    , m_context { *this, state, std::move(service) }
    , m_pool(std::make_unique<BlockingPool>())
{
}

Shell::~Shell()
{
    m_queue->close();
    m_backend->close_window();
    m_pool.reset();
}

std::expected<void, std::string> Shell::open(const ShellConfig& config)
{
    std::string csp = content_security_policy(m_backend->channel_sources());
    std::string bootstrap = bootstrap_script(config.app, m_backend->post_message_js());
    return m_backend->open(config, csp, bootstrap, *this);
}

int Shell::run()
{
    int code = m_backend->run_loop();
    // Nothing reaches the page any more. The window goes first so that a
    // folder dialog still open answers "cancelled" to the worker waiting for
    // it; then the work that is still running is allowed to finish, so an
    // installation or self-update is never cut off halfway through its
    // swap. Its reply has nowhere to go and is dropped.
    m_queue->close();
    m_backend->close_window();
    m_pool.reset();
    return code;
}

void Shell::emit(std::string_view event, const Json& payload) noexcept
{
    try {
        auto script = std::make_shared<std::string>(event_script(event, payload));
        m_queue->post([this, script] { m_backend->evaluate(*script); });
    } catch (...) {
        // An event that cannot be delivered is dropped.
    }
}

std::optional<std::filesystem::path> Shell::pick_folder(std::string_view title)
{
    // The dialog runs on the main thread; waiting for it there would hang.
    if (m_queue->on_main_thread())
        return std::nullopt;
    auto chosen = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
    auto answer = chosen->get_future();
    m_queue->post([this, chosen, title = std::string(title)]() mutable {
        m_backend->pick_folder(title, [chosen](std::optional<std::filesystem::path> folder) {
            chosen->set_value(std::move(folder));
        });
    });
    chosen.reset();
    try {
        return answer.get();
    } catch (const std::future_error&) {
        // The window closed before the dialog could answer.
        return std::nullopt;
    }
}

std::expected<void, SystemError> Shell::copy_text(std::string_view text)
{
    // Clipboards end text at a NUL: one would cut the copy short.
    if (text.find('\0') != std::string_view::npos)
        return std::unexpected(SystemError::custom("the text holds a NUL character, which a clipboard cannot carry"));
    // The clipboard belongs to the window's thread, like every toolkit call.
    if (m_queue->on_main_thread())
        return m_backend->set_clipboard_text(std::string(text));
    using Outcome = std::expected<void, SystemError>;
    auto copied = std::make_shared<std::promise<Outcome>>();
    auto outcome = copied->get_future();
    m_queue->post([this, copied, text = std::string(text)] { copied->set_value(m_backend->set_clipboard_text(text)); });
    copied.reset();
    try {
        return outcome.get();
    } catch (const std::future_error&) {
        return std::unexpected(SystemError::custom("the window closed before the text was copied"));
    }
}

void Shell::exit_after(std::chrono::milliseconds delay, int code)
{
    std::thread([queue = m_queue, backend = m_backend.get(), delay, code] {
        std::this_thread::sleep_for(delay);
        // Runs only while the loop does, so the backend is still there.
        queue->post([backend, code] { backend->quit(code); });
    }).detach();
}

void Shell::on_page_message(std::string_view message)
{
    auto parsed = parse_envelope(message);
    if (auto* bad = std::get_if<EnvelopeError>(&parsed)) {
        if (bad->id)
            deliver(bad->page, *bad->id, Reply { Reply::Status::Rejected, bad->text });
        return;
    }
    auto& call = std::get<CallEnvelope>(parsed);
    std::uint64_t id = call.id;
    // The reply is tied to the document that asked by its token: a reply
    // that arrives after that document was replaced is ignored by the new
    // one, however the webview ordered the messages and the navigation.
    auto page = std::make_shared<const std::string>(std::move(call.page));
    m_table.dispatch(m_context, *m_pool, call.cmd, call.args, [this, page, id](Reply reply) {
        if (m_queue->on_main_thread()) {
            deliver(*page, id, std::move(reply));
            return;
        }
        auto shared = std::make_shared<Reply>(std::move(reply));
        m_queue->post([this, page, id, shared] { deliver(*page, id, std::move(*shared)); });
    });
}

PageRecovery::Action Shell::on_page_lost()
{
    // Calls the lost page made are never answered into the page that takes
    // its place (it has a token of its own): their work goes on (an
    // installation finishes) and the new page asks again.
    return m_recovery.page_lost(PageRecovery::Clock::now());
}

std::string page_failed_text()
{
    return "The page keeps failing. Restarting " + std::string(app_config::product_name) + " may help.";
}

void Shell::deliver(const std::string& page, std::uint64_t id, Reply reply)
{
    m_backend->evaluate(settle_script(id, page, reply));
}

}
