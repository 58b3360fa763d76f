// The WebKitGTK 4.1 transport of the shell.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>

#include "shell/gtk/x11_rendering.hpp"
#include "shell/shell.hpp"

namespace hm::shell {

namespace {

// The name the page posts to: window.webkit.messageHandlers.hollowmere.
constexpr const char* message_handler = "hollowmere";

template <typename T>
struct GObjectDeleter {
    void operator()(T* object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// Answers a folder dialog exactly once, also when the dialog is destroyed
// without a response (its parent window went away).
struct PendingPick {
    std::function<void(std::optional<std::filesystem::path>)> done;

    void finish(std::optional<std::filesystem::path> folder)
    {
        if (auto call = std::exchange(done, nullptr))
            call(std::move(folder));
    }
};

class GtkBackend final : public Backend {
public:
    ~GtkBackend() override { close_window(); }

    std::vector<std::string> channel_sources() const override
    {
        // Script messages are not requests: the channel needs no source.
        return {};
    }

    std::string post_message_js() const override
    {
        return "(function () { const handler = window.webkit.messageHandlers.hollowmere;"
               " return function (message) { handler.postMessage(message); }; })()";
    }

    MainThreadQueue::Wake waker() override
    {
        return [](std::shared_ptr<MainThreadQueue> queue) {
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                    (*static_cast<std::shared_ptr<MainThreadQueue>*>(data))->drain();
                    return G_SOURCE_REMOVE;
                },
                new std::shared_ptr<MainThreadQueue>(std::move(queue)),
                [](gpointer data) { delete static_cast<std::shared_ptr<MainThreadQueue>*>(data); });
        };
    }

    std::expected<void, std::string> open(const ShellConfig& config, const std::string& csp,
        const std::string& bootstrap, BackendHost& host) override
    {
        m_page = config.page;
        m_csp = csp;
        m_host = &host;
        m_width = config.window.width;
        m_height = config.window.height;
        std::sscanf(config.app.version.c_str(), "%hu.%hu.%hu", &m_version[0], &m_version[1], &m_version[2]);
        bool automation = config.mode == StartMode::Automation;

        GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), config.app_id.c_str(), "webview", nullptr));
        GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), config.app_id.c_str(), "webview", nullptr));
        GObjectPtr<WebKitWebsiteDataManager> data_manager(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
            WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.get(), "base-cache-directory",
            cache_dir.get(), nullptr)));
        m_context.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
        if (!m_context)
            return std::unexpected(std::string("the webview could not be started"));

        std::string scheme(page_scheme);
        webkit_web_context_register_uri_scheme(m_context.get(), scheme.c_str(), &GtkBackend::on_scheme_request,
            this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context.get());
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

        if (automation) {
            webkit_web_context_set_automation_allowed(m_context.get(), TRUE);
            g_signal_connect(m_context.get(), "automation-started", G_CALLBACK(&GtkBackend::on_automation_started),
                this);
        }

        m_content.reset(webkit_user_content_manager_new());
        WebKitUserScript* script = webkit_user_script_new(bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(m_content.get(), script);
        webkit_user_script_unref(script);
        g_signal_connect(m_content.get(), "script-message-received::hollowmere",
            G_CALLBACK(&GtkBackend::on_script_message), this);
        if (!webkit_user_content_manager_register_script_message_handler(m_content.get(), message_handler))
            return std::unexpected(std::string("the command channel could not be registered"));

        // The view is made with the automation flag it will ever have: WebKit
        // only hands a session views that were created controlled.
        GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(),
            "user-content-manager", m_content.get(), "is-controlled-by-automation", automation ? TRUE : FALSE,
            nullptr));
        m_view = WEBKIT_WEB_VIEW(view);
        GdkRGBA background { config.window.background.red / 255.0, config.window.background.green / 255.0,
            config.window.background.blue / 255.0, 1.0 };
        webkit_web_view_set_background_color(m_view, &background);
        g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkBackend::on_web_process_terminated), this);

        // Docks and task switchers match a window to its desktop entry by
        // WM_CLASS on X11 and by the app id on Wayland, both taken from these
        // when the window is realized; the entry is named after the app id.
        g_set_prgname(config.app_id.c_str());
        gdk_set_program_class(config.app_id.c_str());

        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* window = GTK_WINDOW(m_window);
        gtk_widget_set_name(m_window, config.window.label.c_str());
        gtk_window_set_role(window, config.window.label.c_str());
        gtk_window_set_title(window, config.window.title.c_str());
        // A window that cannot be resized gets equal minimum and maximum
        // size hints, so the window manager offers no maximize either, by
        // button or by double-clicking the title.
        gtk_widget_set_size_request(view, config.window.width, config.window.height);
        gtk_window_set_default_size(window, config.window.width, config.window.height);
        gtk_window_set_resizable(window, FALSE);
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        paint_background(config.window.background);
        set_icons(config.window.icon_pngs);
        gtk_container_add(GTK_CONTAINER(m_window), view);
        g_signal_connect(m_window, "destroy", G_CALLBACK(&GtkBackend::on_window_destroyed), this);

        webkit_web_view_load_uri(m_view, page_url().c_str());
        gtk_widget_show_all(m_window);
        gtk_window_present(window);
        return {};
    }

    int run_loop() override
    {
        if (!m_window)
            return m_exit_code;
        m_loop_running = true;
        gtk_main();
        m_loop_running = false;
        return m_exit_code;
    }

    void quit(int code) override
    {
        m_exit_code = code;
        if (m_loop_running)
            gtk_main_quit();
    }

    void close_window() override
    {
        if (m_recovery_source)
            g_source_remove(std::exchange(m_recovery_source, 0));
        if (!m_window)
            return;
        GtkWidget* window = std::exchange(m_window, nullptr);
        m_view = nullptr;
        // Dialogs made with destroy-with-parent go with it and answer "cancelled".
        gtk_widget_destroy(window);
    }

    void evaluate(const std::string& script) override
    {
        if (!m_view)
            return;
        webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
            nullptr, nullptr, nullptr, nullptr);
    }

    void pick_folder(const std::string& title,
        std::function<void(std::optional<std::filesystem::path>)> done) override
    {
        if (!m_window) {
            done(std::nullopt);
            return;
        }
        GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), GTK_WINDOW(m_window),
            GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT,
            nullptr);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
        g_object_set_data_full(G_OBJECT(dialog), "hollowmere-pick", new PendingPick { std::move(done) },
            [](gpointer data) {
                auto* pending = static_cast<PendingPick*>(data);
                pending->finish(std::nullopt);
                delete pending;
            });
        g_signal_connect(dialog, "response", G_CALLBACK(&GtkBackend::on_pick_response), nullptr);
        gtk_widget_show(dialog);
    }

    std::expected<void, SystemError> set_clipboard_text(const std::string& text) override
    {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (!clipboard)
            return std::unexpected(SystemError::custom("the desktop has no clipboard"));
        gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
        // The app owns the text until it exits; then GTK hands it to the
        // desktop's clipboard manager, if there is one, so a player can still
        // paste after closing the companion.
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        return {};
    }

private:
    void paint_background(Rgb colour)
    {
        GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
        GCharPtr rule(g_strdup_printf("window { background-color: rgb(%u, %u, %u); }", colour.red, colour.green,
            colour.blue));
        if (gtk_css_provider_load_from_data(css.get(), rule.get(), -1, nullptr)) {
            gtk_style_context_add_provider(gtk_widget_get_style_context(m_window), GTK_STYLE_PROVIDER(css.get()),
                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
    }

    void set_icons(const std::vector<std::span<const unsigned char>>& pngs)
    {
        GList* icons = nullptr;
        for (auto png : pngs) {
            GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
            if (!loader)
                continue;
            bool ok = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
            ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
            GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
            if (pixbuf)
                icons = g_list_append(icons, g_object_ref(pixbuf));
        }
        if (icons)
            gtk_window_set_icon_list(GTK_WINDOW(m_window), icons);
        g_list_free_full(icons, g_object_unref);
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr)
    {
        auto* self = static_cast<GtkBackend*>(self_ptr);
        std::optional<ServedFile> file;
        GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
        // Only the one origin exists; any other host is not ours to serve.
        if (uri && g_strcmp0(g_uri_get_host(uri), std::string(page_host).c_str()) == 0)
            file = self->m_page.serve(g_uri_get_path(uri));
        if (uri)
            g_uri_unref(uri);
        if (!file) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file: %s",
                webkit_uri_scheme_request_get_path(request));
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        auto* holder = new std::string(std::move(file->bytes));
        gsize size = holder->size();
        GBytes* bytes = g_bytes_new_with_free_func(holder->data(), size,
            [](gpointer data) { delete static_cast<std::string*>(data); }, holder);
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
        g_bytes_unref(bytes);
        GObjectPtr<WebKitURISchemeResponse> response(
            webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
        webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
        webkit_uri_scheme_response_set_content_type(response.get(), file->mime_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", self->m_csp.c_str());
        soup_message_headers_append(headers, "Content-Type", file->mime_type.c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self_ptr)
    {
        auto* self = static_cast<GtkBackend*>(self_ptr);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (!jsc_value_is_string(value))
            return;
        GCharPtr text(jsc_value_to_string(value));
        if (self->m_host && text)
            self->m_host->on_page_message(text.get());
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
        gpointer)
    {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;
        // The bridge is injected into whatever the window shows, so the
        // window never leaves the app's own pages: links to the outside go
        // through the open_link command, and no page opens a second window.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action
                = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri && g_str_has_prefix(uri, page_url("").c_str()))
                return FALSE;
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // The web process that drew the page ended: crashed, ran out of memory,
    // or was ended by the player. The view shows nothing until told to.
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self_ptr)
    {
        auto* self = static_cast<GtkBackend*>(self_ptr);
        if (!self->m_host || view != self->m_view || self->m_recovery_source)
            return;
        bool give_up = self->m_host->on_page_lost() == PageRecovery::Action::GiveUp;
        // Acted on from the loop, outside the view's own signal.
        self->m_recovery_source = g_idle_add(give_up ? &GtkBackend::show_failure : &GtkBackend::load_page_again, self);
    }

    static gboolean load_page_again(gpointer self_ptr)
    {
        auto* self = static_cast<GtkBackend*>(self_ptr);
        self->m_recovery_source = 0;
        if (self->m_view)
            webkit_web_view_load_uri(self->m_view, page_url().c_str());
        return G_SOURCE_REMOVE;
    }

    // In place of the webview, one line drawn by GTK itself: a page that
    // dies at every load must not be loaded again and again.
    static gboolean show_failure(gpointer self_ptr)
    {
        auto* self = static_cast<GtkBackend*>(self_ptr);
        self->m_recovery_source = 0;
        if (!self->m_window || !self->m_view)
            return G_SOURCE_REMOVE;
        GtkWidget* view = GTK_WIDGET(std::exchange(self->m_view, nullptr));
        gtk_container_remove(GTK_CONTAINER(self->m_window), view);
        GtkWidget* label = gtk_label_new(page_failed_text().c_str());
        // Wrapped within the window, which cannot grow.
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 32);
        gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
        // The margins count towards the window's size, which stays as it was.
        constexpr int margin = 24;
        gtk_widget_set_size_request(label, self->m_width - 2 * margin, self->m_height);
        gtk_widget_set_margin_start(label, margin);
        gtk_widget_set_margin_end(label, margin);
        GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
        if (gtk_css_provider_load_from_data(css.get(), "label { color: #ead9b4; font-size: 15px; }", -1, nullptr)) {
            gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(css.get()),
                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        gtk_container_add(GTK_CONTAINER(self->m_window), label);
        gtk_widget_show(label);
        return G_SOURCE_REMOVE;
    }

    static void on_window_destroyed(GtkWidget*, gpointer self_ptr)
    {
        auto* self = static_cast<GtkBackend*>(self_ptr);
        self->m_window = nullptr;
        self->m_view = nullptr;
        if (self->m_loop_running)
            gtk_main_quit();
    }

    static void on_pick_response(GtkDialog* dialog, gint response, gpointer)
    {
        auto* pending = static_cast<PendingPick*>(g_object_get_data(G_OBJECT(dialog), "hollowmere-pick"));
        std::optional<std::filesystem::path> folder;
        if (response == GTK_RESPONSE_ACCEPT) {
            GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
            if (name)
                folder = std::filesystem::path(name.get());
        }
        if (pending)
            pending->finish(std::move(folder));
        gtk_widget_destroy(GTK_WIDGET(dialog));
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr)
    {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "hollowmere-companion");
        auto* self = static_cast<GtkBackend*>(self_ptr);
        webkit_application_info_set_version(info, self->m_version[0], self->m_version[1], self->m_version[2]);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkBackend::on_create_web_view), self_ptr);
    }

    // The session drives the app's own window; there is never a second one.
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self_ptr)
    {
        return static_cast<GtkBackend*>(self_ptr)->m_view;
    }

    PageAssets m_page;
    std::string m_csp;
    BackendHost* m_host = nullptr;
    GObjectPtr<WebKitWebContext> m_context;
    GObjectPtr<WebKitUserContentManager> m_content;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    guint16 m_version[3] = { 0, 0, 0 };
    int m_width = 0;
    int m_height = 0;
    // A reload or the failure line waiting for the loop.
    guint m_recovery_source = 0;
    bool m_loop_running = false;
    int m_exit_code = 0;
};

}

std::expected<std::unique_ptr<Backend>, std::string> make_backend()
{
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(std::string("failed to initialize GTK: cannot open the display"));
    gtk::avoid_blank_rendering_without_dri3();
    return std::unique_ptr<Backend>(new GtkBackend());
}

}
