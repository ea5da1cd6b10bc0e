/*
 * Runs the program's windows on GTK and WebKitGTK: it serves their pages from custom URI schemes,
 * answers the commands they send and keeps window geometry between runs. GTK and WebKit objects
 * and the window map belong to the main thread; the public window methods may be called from other
 * threads because they pass through on_main, which waits for the main loop. A command travels from
 * the ipc scheme handler to a worker thread and returns to the main loop as an IpcAnswer, which
 * sends the reply as text, bytes, deflated bytes or a memory file.
 */
#include "shell/platform/gtk_platform.h"

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "shell/base/text.h"
#include "shell/platform/asset_table.h"
#include "shell/platform/atomic_file.h"
#include "shell/platform/bridge_script.h"
#include "shell/platform/desktop_entry.h"
#include "shell/platform/dialog_plugin.h"
#include "shell/platform/reply_delivery.h"
#include "shell/platform/reply_encoding.h"
#include "shell/platform/single_instance.h"
#include "shell/platform/test_automation.h"

namespace brisel::shell::platform {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// One window with its web view. It is made in create_window, owned by the windows map through a
// raw pointer and deleted in on_destroy, so a pointer to it must not be kept past anything that
// can destroy the window.
struct Win {
    std::string label;
    std::string origin;  // the only origin its page may show
    GtkWidget* window = nullptr;
    // Held by the window as its child widget, so it goes away with the window and is not released
    // separately.
    WebKitWebView* view = nullptr;
    // Set at the first committed load and not reset by later ones; from then on scripts are
    // evaluated at once instead of queued.
    bool committed = false;
    std::vector<std::string> pending_scripts;  // evaluated once the page's document exists
};

// Pages load only what the program embeds (plus in-memory blob:/data: objects) and talk only to
// the command bridge, so nothing from outside can run next to it or read what it shows.
constexpr const char* kAssetContentPolicy =
    "default-src 'self' app: blob: data:; script-src 'self' app: blob: 'unsafe-inline' 'unsafe-eval' "
    "'wasm-unsafe-eval'; style-src 'self' app: 'unsafe-inline'; connect-src 'self' app: ipc: blob: data:; "
    "worker-src 'self' app: blob:";

std::string origin_of_url(std::string_view url) {
    auto p = url.find("://");
    if (p == std::string_view::npos) return {};
    auto end = url.find_first_of("/?#", p + 3);
    return std::string(url.substr(0, end));
}

bool url_has_origin(std::string_view url, std::string_view origin) {
    if (url.substr(0, origin.size()) != origin) return false;
    return url.size() == origin.size() || url[origin.size()] == '/' || url[origin.size()] == '?' ||
           url[origin.size()] == '#';
}

// Sends a complete reply for a scheme request. g_bytes_new copies the body, so the caller's string
// may go away as soon as this returns. The request itself is not released here; whoever took a
// reference still has to drop it.
void finish(WebKitURISchemeRequest* req, int status, const std::string& content_type, const std::string& body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
    if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(resp, content_type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The bridge script decides how to decode a reply from the Content-Type header, so the type is
    // put among the headers as well as on the response.
    if (!content_type.empty()) soup_message_headers_replace(h, "Content-Type", content_type.c_str());
    // Replace rather than append: when a name occurs twice, the later pair wins, and a caller can
    // override the content type.
    for (const auto& [k, v] : headers) soup_message_headers_replace(h, k.c_str(), v.c_str());
    // The response takes over the headers, which is why they are not freed with the other objects
    // below.
    webkit_uri_scheme_response_set_http_headers(resp, h);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// A memory file holding the bytes, or -1 when one cannot be made.
int memory_file_of(const Bytes& bytes) {
    const int fd = memfd_create("brisel-reply", MFD_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t done = 0;
    // A write may take only part of the data, so the loop goes on from the bytes already done. An
    // interrupted call is repeated; another failure closes the half-filled file, and the caller
    // falls back to sending a body. Empty input gives a valid, empty file.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return fd;
}

// Reads to the end of the stream, blocking. A null stream gives an empty string, and a read error
// ends the loop like the end of data, with the bytes read so far returned.
std::string read_stream(GInputStream* s) {
    std::string out;
    if (!s) return out;
    char buf[65536];
    for (;;) {
        gssize n = g_input_stream_read(s, buf, sizeof buf, nullptr, nullptr);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

struct GtkPlatform::Impl {
    GtkPlatform* self = nullptr;
    // Taken when the object is constructed, so the platform has to be created on the thread that
    // later calls run.
    std::thread::id main_thread = std::this_thread::get_id();
    ShellConfig config;
    ShellHooks hooks;
    // Keyed by label. The transparent comparison lets find look up a string_view without building
    // a string.
    std::map<std::string, Win*, std::less<>> windows;
    WebKitWebContext* context = nullptr;
    SingleInstance instance;
    // Geometry by window label, as stored in the state file. It starts as an object, and loading
    // replaces it only with another object, so indexing by label works.
    json window_state = json::object();
    std::optional<fs::path> window_state_file;
    bool loop_running = false;
    bool exit_requested = false;
    // Whether the web view's process loads the program's extension, so large byte replies can
    // be handed over as a memory file (reply_delivery.h); off again once a page did not take one.
    std::atomic<bool> page_extension{false};
    // Source of the tokens that pair a memory file with its reply; a token is the number written
    // in decimal, starting at "1".
    std::atomic<std::uint64_t> next_delivery{1};
    int exit_code = 0;

    template <class F>
    auto on_main(F&& fn) -> decltype(fn()) {
        // On the main thread the function runs directly. Queuing it and then waiting would block
        // the very loop that has to run it.
        if (std::this_thread::get_id() == main_thread) return fn();
        using R = decltype(fn());
        // Other threads queue a packaged task and block until the main loop has run it; the future
        // brings back the result or the exception. Since the caller waits, lambdas may capture its
        // locals by reference. The caller must not hold a lock the main thread could want, or both
        // would wait forever.
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
        auto fut = task->get_future();
        // The C callback can carry only one pointer, so the shared task is boxed on the heap. The
        // destroy notification frees the box after the run.
        auto* holder = new std::shared_ptr<std::packaged_task<R()>>(task);
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                (**static_cast<std::shared_ptr<std::packaged_task<R()>>*>(p))();
                return G_SOURCE_REMOVE;
            },
            holder, [](gpointer p) { delete static_cast<std::shared_ptr<std::packaged_task<R()>>*>(p); });
        return fut.get();
    }

    Win* find(std::string_view label) {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second;
    }
    Win* find_by_view(WebKitWebView* v) {
        for (auto& [l, w] : windows)
            if (w->view == v) return w;
        return nullptr;
    }

    bool denied_state(const std::string& label) const {
        for (const auto& d : config.window_state_deny_list)
            if (d == label) return true;
        return false;
    }

    // Updates only the in-memory state; save_window_state writes it out. Windows on the deny list
    // leave no entry.
    void remember_geometry(Win* w) {
        if (denied_state(w->label) || !w->window) return;
        GtkWindow* gw = GTK_WINDOW(w->window);
        json& s = window_state[w->label];
        const bool maximized = gtk_window_is_maximized(gw);
        s["maximized"] = maximized;
        // A maximized window reports the size of the screen, so its position and size are not
        // stored. The values from its last normal state stay in the entry: after 1200 by 800 and
        // then maximizing, the next start opens maximized and can be restored to 1200 by 800.
        if (!maximized) {
            int x = 0, y = 0, width = 0, height = 0;
            gtk_window_get_position(gw, &x, &y);
            gtk_window_get_size(gw, &width, &height);
            s["x"] = x;
            s["y"] = y;
            s["width"] = width;
            s["height"] = height;
        }
    }

    void save_window_state() {
        if (!window_state_file) return;
        (void)write_file_atomically(*window_state_file, window_state.dump(2) + "\n");
    }

    void load_window_state() {
        if (!window_state_file) return;
        std::ifstream in(*window_state_file, std::ios::binary);
        if (!in) return;
        std::stringstream ss;
        ss << in.rdbuf();
        // Parsing without exceptions gives a discarded value for broken text. That is not an
        // object, so a damaged state file leaves the empty state and the windows open with their
        // configured geometry.
        auto j = json::parse(ss.str(), nullptr, false);
        if (j.is_object()) window_state = std::move(j);
    }

    // Runs the queued scripts in the order they were given, before a later eval_script can go
    // directly to the page.
    void flush_scripts(Win* w) {
        for (auto& s : w->pending_scripts) evaluate(w, s);
        w->pending_scripts.clear();
    }

    // Starts the evaluation and returns. No callback is passed, so the script's result and its
    // errors do not come back here.
    static void evaluate(Win* w, const std::string& script) {
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }

    // Can be called before the loop starts, for example from the setup hook. gtk_main_quit would
    // then have no loop to end, so the request is only recorded and run skips gtk_main.
    void quit(int code) {
        exit_code = code;
        exit_requested = true;
        if (loop_running) gtk_main_quit();
    }

    bool any_visible() const {
        for (const auto& [l, w] : windows)
            if (w->window && gtk_widget_get_visible(w->window)) return true;
        return false;
    }

    // ---- signals -----------------------------------------------------------------------------

    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        // Requests for a new window are dropped. TRUE tells WebKit that the decision has been made
        // here.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // Other decisions, such as those on responses, go to WebKit's default handling.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        auto* nav = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
        Win* w = impl->find_by_view(view);
        const std::string_view u = uri ? uri : "";
        // A null address becomes an empty text. The two about: addresses carry no origin of their
        // own and are needed for empty and inline frames, so they are compared by their full text.
        const bool allowed = (w && url_has_origin(u, w->origin)) || u == "about:blank" || u == "about:srcdoc";
        if (allowed) {
            webkit_policy_decision_use(decision);
        } else {
            std::fprintf(stderr, "[native] navigation refused: %s\n", std::string(u).c_str());
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        Win* w = impl->find_by_view(view);
        if (!w) return;
        if (event == WEBKIT_LOAD_COMMITTED) {
            // At commit the new document exists and the bridge script injected at its start is in
            // place, so queued scripts find window.brisel. The flag is set on later navigations
            // too, where the queue is normally empty.
            w->committed = true;
            impl->flush_scripts(w);
        } else if (event == WEBKIT_LOAD_FINISHED && w->label == "main" && impl->test_script) {
            // Waits for the finished load rather than the commit, so the test script sees the
            // complete page. A reload of the main window runs it again.
            evaluate(w, *impl->test_script);
        }
    }

    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
        std::fprintf(stderr, "[native] web process ended (reason %d)\n", static_cast<int>(reason));
    }

    // Runs when the user closes a window, while it still has its position and size. FALSE lets GTK
    // continue and destroy the window, which leads to on_destroy.
    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        for (auto& [l, w] : impl->windows)
            if (w->window == widget) impl->remember_geometry(w);
        impl->save_window_state();
        return FALSE;
    }

    // The one place where a Win is freed, reached both from the user's close and from
    // close_window.
    static void on_destroy(GtkWidget* widget, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        for (auto it = impl->windows.begin(); it != impl->windows.end(); ++it) {
            // The entry is removed before any_visible runs below, so the closing window is not
            // counted. The loop stops right after the erase because the iterator is no longer
            // valid.
            if (it->second->window == widget) {
                delete it->second;
                impl->windows.erase(it);
                break;
            }
        }
        // A hidden window left alone would keep an invisible process that swallows every later
        // launch, so the loop ends with the last visible window.
        if (!impl->any_visible()) impl->quit(impl->exit_code);
    }

    // ---- schemes -----------------------------------------------------------------------------

    static void on_app_scheme(WebKitURISchemeRequest* req, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        const std::string path = asset_path_of_uri(webkit_uri_scheme_request_get_uri(req));
        const EmbeddedAsset* asset = find_asset(path);
        std::optional<std::string> body;
        if (asset) body = decompress_asset(*asset);
        // An unknown path and an asset that fails to decompress give the same 404.
        if (!asset || !body) {
            finish(req, 404, "text/plain; charset=utf-8", "not found", {});
            return;
        }
        auto headers = impl->config.asset_headers;
        // Added last on purpose: finish replaces headers of the same name, so this policy wins
        // over one set in the configured asset headers.
        headers.emplace_back("Content-Security-Policy", kAssetContentPolicy);
        finish(req, 200, asset->mime, *body, headers);
    }

    static void on_eula_scheme(WebKitURISchemeRequest* req, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        // Without a hook the scheme still answers, with a 404, so the page's request does not
        // hang.
        SchemeResponse r = impl->hooks.eula_scheme ? impl->hooks.eula_scheme(webkit_uri_scheme_request_get_uri(req))
                                                   : SchemeResponse{404, "text/plain", "not found"};
        finish(req, r.status, r.content_type, r.body, {});
    }

    static void on_ipc_scheme(WebKitURISchemeRequest* req, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        // The window is found from the web view that sent the request, and the address the view
        // shows is checked as well; a view that has moved to another origin gets no command
        // through.
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
        Win* w = view ? impl->find_by_view(view) : nullptr;
        const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
        // Only our own pages may reach the commands.
        if (!w || !page || !url_has_origin(page, w->origin)) {
            finish(req, 403, "application/json", json("forbidden").dump(), {});
            return;
        }
        // The page's app: origin differs from ipc:, so the browser engine applies its cross-origin
        // rules. The headers named under Expose-Headers are those the bridge script reads from a
        // reply; left out, they would read as null and encoded or handed-over bytes would be
        // misread.
        const std::vector<std::pair<std::string, std::string>> cors = {
            {"Access-Control-Allow-Origin", w->origin},
            {"Access-Control-Allow-Methods", "POST, OPTIONS"},
            {"Access-Control-Allow-Headers", "*"},
            {"Access-Control-Expose-Headers", std::string("Content-Type, ") + kEncodingHeader + ", " + kDeliveryHeader},
        };
        const char* method = webkit_uri_scheme_request_get_http_method(req);
        // The preflight that comes before a POST with JSON or custom headers. It gets only the
        // permissions, and no command runs.
        if (method && std::string_view(method) == "OPTIONS") {
            finish(req, 204, "", "", cors);
            return;
        }

        InvokeRequest request;
        std::string_view uri = webkit_uri_scheme_request_get_uri(req);
        constexpr std::string_view prefix = "ipc://localhost/";
        std::string_view name = uri.substr(0, prefix.size()) == prefix ? uri.substr(prefix.size()) : std::string_view{};
        name = name.substr(0, name.find_first_of("?#"));
        request.command = percent_decode(name);
        request.window = w->label;
        if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
            SoupMessageHeadersIter it;
            soup_message_headers_iter_init(&it, h);
            const char* k;
            const char* v;
            while (soup_message_headers_iter_next(&it, &k, &v)) request.headers.emplace_back(k, v);
        }
        GInputStream* stream = webkit_uri_scheme_request_get_http_body(req);
        std::string body = read_stream(stream);
        if (stream) g_object_unref(stream);
        const std::string type = request.header("Content-Type").value_or("");
        // Only the start is compared, so a type with a charset parameter still counts as JSON.
        // Other types, or none, make the body raw bytes.
        if (type.rfind("application/json", 0) == 0) {
            if (body.empty()) {
                // An empty JSON body is taken as null instead of being parsed, because empty text
                // is not valid JSON.
                request.payload = json();
            } else {
                auto j = json::parse(body, nullptr, false);
                // Answered on the spot, before the extra reference and the worker exist, so
                // nothing has to be released on this path.
                if (j.is_discarded()) {
                    finish(req, 400, "application/json", json("invalid JSON body").dump(), cors);
                    return;
                }
                request.payload = std::move(j);
            }
        } else {
            request.payload = Bytes(body.begin(), body.end());
        }

        // The body runs off the main thread so the page's polls and events keep flowing; the
        // answer is sent from the main thread.
        g_object_ref(req);
        // The request was referenced just above because the handler returns before the answer
        // exists; the IpcAnswer destructor drops that reference. The worker owns the parsed
        // request by move, and impl has to outlive it.
        std::thread([impl, req, request = std::move(request), cors]() mutable {
            // GTK dialogs must run on the main thread, so this command goes back through on_main
            // while the worker waits. The window is looked up by label there, since it may have
            // closed since the request came in; the dialog then has no parent.
            CommandReply reply = request.command == kDialogOpenCommand ? impl->on_main([&] {
                Win* win = impl->find(*request.window);
                return run_open_dialog(parse_open_dialog_options(request), win ? GTK_WINDOW(win->window) : nullptr);
            })
                                                                       : answer_invoke(impl->hooks, request);
            auto* done = new IpcAnswer{impl,         req, std::move(reply),           std::move(cors),
                                       std::nullopt, -1,  request.window.value_or("")};
            if (done->reply.kind() == CommandReply::Kind::Bytes) {
                // A large reply goes to the page as a memory file when the bridge offers to take
                // it so; otherwise deflated here, off the main thread, when the bridge can inflate.
                if (impl->page_extension.load() && done->reply.data().size() >= kDeliveryMinBytes &&
                    request.header(kAcceptDeliveryHeader) == std::optional<std::string>(kDeliveryOffer))
                    done->fd = memory_file_of(done->reply.data());
                // Deflating is skipped when a memory file was made. If the page later does not
                // take that file, the reply goes out as plain bytes.
                if (done->fd < 0) done->deflated = deflated_reply(request, done->reply.data());
            }
            g_main_context_invoke_full(
                nullptr, G_PRIORITY_DEFAULT,
                [](gpointer p) -> gboolean {
                    auto* d = static_cast<IpcAnswer*>(p);
                    // True means the pending message now owns the answer, so it must not be
                    // finished or deleted here. Otherwise it is sent as a normal body and freed.
                    if (d->fd >= 0 && deliver_by_message(d)) d = nullptr;  // answered once the page has it
                    if (d) {
                        finish_answer(*d);
                        delete d;
                    }
                    return G_SOURCE_REMOVE;
                },
                done, nullptr);
        }).detach();
    }

    // An answer of the invoke bridge on its way to the page.
    struct IpcAnswer {
        Impl* impl;
        WebKitURISchemeRequest* req;
        CommandReply reply;
        std::vector<std::pair<std::string, std::string>> cors;
        std::optional<std::string> deflated;
        int fd;  // a memory file holding the byte reply, or -1
        // The label rather than a Win pointer, because the window can be closed while the command
        // is still running.
        std::string window;
        // Runs on the main thread once the reply has been sent. The descriptor is closed only if
        // it was not passed on to a message.
        ~IpcAnswer() {
            if (fd >= 0) close(fd);
            g_object_unref(req);
        }
    };

    // Sends the reply as a body. It may add a header to the answer, so it is meant to be called
    // once for an answer.
    static void finish_answer(IpcAnswer& d) {
        switch (d.reply.kind()) {
            case CommandReply::Kind::Json: finish(d.req, 200, "application/json", d.reply.text(), d.cors); break;
            case CommandReply::Kind::Bytes: {
                if (d.deflated) {
                    // The bridge inflates only when it sees this header, so it is added only along
                    // with a deflated body.
                    d.cors.emplace_back(kEncodingHeader, kDeflate);
                    finish(d.req, 200, "application/octet-stream", *d.deflated, d.cors);
                    break;
                }
                const auto& b = d.reply.data();
                finish(d.req, 200, "application/octet-stream", std::string(b.begin(), b.end()), d.cors);
                break;
            }
            case CommandReply::Kind::Error:
                // The error text is sent as a JSON string, which the bridge parses back before
                // rejecting the page's promise. Bytes that are not UTF-8 are replaced, because
                // dump would otherwise throw inside a GLib callback.
                finish(d.req, 400, "application/json",
                       json(d.reply.text()).dump(-1, ' ', false, json::error_handler_t::replace), d.cors);
                break;
        }
    }

    // Sends the memory file to the page's process; the request is answered when the page's
    // extension says whether it handed the bytes to the bridge (an empty body naming the token) or
    // not (the bytes as the body, and no more memory files after that). False when it could not
    // be sent, and the caller answers with the body.
    static bool deliver_by_message(IpcAnswer* d) {
        Win* w = d->impl->find(d->window);
        // The window may be gone by now. Nothing has been changed yet, so the caller can still
        // answer with the body and the destructor closes the file.
        if (!w || !w->view) return false;
        const std::string token = std::to_string(d->impl->next_delivery.fetch_add(1));
        GUnixFDList* fds = g_unix_fd_list_new_from_array(&d->fd, 1);  // takes the descriptor
        // The list now owns the descriptor and closes it. Resetting the field keeps the destructor
        // from closing the same number again, by then perhaps in use for another file.
        d->fd = -1;
        // The type string (st) expects a string and a 64-bit unsigned size. The cast is needed
        // because variadic arguments are not converted to the expected width.
        WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
            kDeliveryMessage, g_variant_new("(st)", token.c_str(), static_cast<guint64>(d->reply.data().size())), fds);
        g_object_unref(fds);
        // Added before sending so that it is the last header when the answer arrives; the fallback
        // relies on this to remove it.
        d->cors.emplace_back(kDeliveryHeader, token);
        webkit_web_view_send_message_to_page(
            w->view, message, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer p) {
                auto* d = static_cast<IpcAnswer*>(p);
                GError* error = nullptr;
                WebKitUserMessage* answer = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result,
                                                                                        &error);
                // The parameters belong to the answer message, so they are read before it is
                // released. No answer, an error or a value that is not a boolean all count as not
                // delivered.
                GVariant* taken = answer ? webkit_user_message_get_parameters(answer) : nullptr;
                const bool delivered = taken && g_variant_is_of_type(taken, G_VARIANT_TYPE_BOOLEAN) &&
                                       g_variant_get_boolean(taken);
                if (answer) g_object_unref(answer);
                if (error) g_error_free(error);
                if (delivered) {
                    // The order matters: the bridge looks up the token when this reply arrives and
                    // rejects if no buffer is stored yet. The extension's confirmation therefore
                    // has to come first.
                    finish(d->req, 200, "application/octet-stream", "", d->cors);
                } else {
                    d->impl->page_extension = false;
                    // Takes the token header off again. With it still there the bridge would look
                    // for a handed-over buffer and ignore the bytes in the body.
                    d->cors.pop_back();
                    finish_answer(*d);
                }
                // The callback is the owner once the message has been sent, so the answer is freed
                // here on both paths.
                delete d;
            },
            d);
        return true;
    }

    // ---- snapshot (scripts/view) -------------------------------------------------------------

    std::string snapshot_path;
    // Where the snapshot being taken goes: snapshot_path, or a named variant of it.
    std::string snapshot_target;
    // A snapshot taken at the test script's request leaves the program running.
    bool snapshot_quits = true;

    // ---- test automation (test_automation.h) ------------------------------------------------
    std::optional<std::string> test_script;

    // Carries out what the test page asks for. Snapshot messages have an effect only when a
    // snapshot path is set; the kind and the name come from parse_test_message.
    static void on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        // Other JavaScript values are ignored, as only strings carry test messages.
        if (!jsc_value_is_string(value)) return;
        char* text = jsc_value_to_string(value);
        const TestMessage message = parse_test_message(text ? text : "");
        g_free(text);
        if (message.kind == TestMessage::Kind::snapshot && !impl->snapshot_path.empty()) {
            impl->snapshot_quits = false;
            impl->snapshot_target = impl->snapshot_path;
            take_snapshot(impl);
        } else if (message.kind == TestMessage::Kind::named_snapshot && !impl->snapshot_path.empty()) {
            // A further snapshot beside the first ("snapshot:NAME").
            auto target = named_snapshot_path(impl->snapshot_path, message.name);
            if (!target) {
                // A name that gives no path is reported to the page as a failed snapshot, so the
                // test script gets an answer and need not wait for an image.
                if (Win* w = impl->find("main")) evaluate(w, snapshot_done_script(false).c_str());
                return;
            }
            impl->snapshot_quits = false;
            impl->snapshot_target = *target;
            take_snapshot(impl);
        } else if (message.kind == TestMessage::Kind::quit) {
            impl->quit(message.exit_code);
        }
    }

    // Completes the snapshot that take_snapshot started. The timed one ends the program with code
    // 0 or 1; one requested by the test page reports success or failure to the main page and
    // leaves the program running.
    static void on_snapshot_ready(GObject* source, GAsyncResult* res, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        GError* err = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &err);
        int code = 0;
        if (impl->snapshot_target.empty()) impl->snapshot_target = impl->snapshot_path;
        if (surface && cairo_surface_write_to_png(surface, impl->snapshot_target.c_str()) == CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "[native] snapshot saved: %s\n", impl->snapshot_target.c_str());
        } else {
            // Without a surface WebKit supplies an error message; with a surface but no file there
            // is none, hence the fixed text.
            std::fprintf(stderr, "[native] snapshot failed: %s\n", err ? err->message : "cannot write the image");
            code = 1;
        }
        if (surface) cairo_surface_destroy(surface);
        if (err) g_error_free(err);
        if (impl->snapshot_quits) {
            impl->quit(code);
        } else if (Win* w = impl->find("main")) {
            evaluate(w, snapshot_done_script(code == 0));
        }
    }

    // Serves as a timer callback and is also called directly. G_SOURCE_REMOVE makes the timer fire
    // only once; direct callers ignore the value.
    static gboolean take_snapshot(gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        Win* w = impl->find("main");
        // While the main window is missing or hidden, the licence window labelled eula is taken
        // instead. With neither, the program ends with code 1, as no image can come.
        if (!w || !gtk_widget_get_visible(w->window)) w = impl->find("eula");
        if (!w) {
            impl->quit(1);
            return G_SOURCE_REMOVE;
        }
        webkit_web_view_get_snapshot(w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                     on_snapshot_ready, impl);
        return G_SOURCE_REMOVE;
    }
};

// The registry location is computed from dirs_, so dirs_ has to be declared before registry_ in
// the class: members are initialized in declaration order.
GtkPlatform::GtkPlatform(int argc, char** argv)
    : impl_(std::make_unique<Impl>()),
      args_(argv, argv + argc),
      dirs_(XdgDirs::resolve(process_env)),
      registry_(registry_file(dirs_)) {
    impl_->self = this;
}

// Defined here because the unique_ptr needs the full Impl type to delete it, and that type is
// known only in this source.
GtkPlatform::~GtkPlatform() = default;

// Reads the link the kernel keeps for the running process, so the result does not depend on the
// working directory or on how argv[0] was written.
std::optional<fs::path> GtkPlatform::executable_path() const {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

// A failed write is only logged, since the program works without the association. The caches are
// refreshed either way.
void GtkPlatform::association_changed() {
    if (auto exe = executable_path()) {
        if (auto r = write_desktop_association(dirs_, *exe); !r) {
            std::fprintf(stderr, "[native] desktop association not written: %s\n", r.error().c_str());
        }
    }
    refresh_desktop_caches(dirs_);
}

// The order of steps is deliberate: hand-off before GTK, schemes and extension before the first
// page loads, saved geometry and test script before windows are created, the setup hook after
// them. Returns the exit code once the loop has ended.
int GtkPlatform::run(const ShellConfig& config, ShellHooks hooks) {
    Impl& m = *impl_;
    m.config = config;
    m.hooks = std::move(hooks);

    // Single instance first: a later launch hands over its arguments and working directory.
    std::error_code ec;
    // With the error code form an unreadable working directory gives an empty path instead of an
    // exception.
    HandOffMessage message{args_, fs::current_path(ec).string()};
    auto socket = instance_socket_path(dirs_.runtime_dir, config.identifier);
    if (socket) {
        auto outcome = m.instance.acquire(*socket, message);
        // The running instance has the arguments now, so this process ends before opening a
        // display. Errors in the single-instance step are only logged, and the program starts
        // normally.
        if (outcome && *outcome == SingleInstance::Outcome::HandedOff) return 0;
        if (!outcome) std::fprintf(stderr, "[native] single instance: %s\n", outcome.error().c_str());
    } else {
        std::fprintf(stderr, "[native] single instance: %s\n", socket.error().c_str());
    }

    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "[native] cannot open a display\n");
        return 1;
    }

    if (auto dir = app_config_dir(config.identifier)) m.window_state_file = *dir / ".window-state.json";
    // create_window reads this state, so it must be loaded before the windows are made.
    m.load_window_state();

    m.context = webkit_web_context_get_default();
    // The page's extension, built next to the program; without it byte replies travel as bodies.
    {
        std::error_code ec;
        const fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path() / kPageExtensionFolder;
        // The flag is set only when the library file exists. Otherwise the ipc handler would spend
        // a memory file on a page process that has nothing to receive it.
        if (!ec && fs::exists(dir / "libbrisel_page_extension.so", ec)) {
            webkit_web_context_set_web_extensions_directory(m.context, dir.c_str());
            m.page_extension = true;
        }
    }
    // Registering the schemes as secure keeps requests between them from being treated as mixed
    // content; enabling CORS lets a page on app: fetch from ipc:.
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(m.context);
    for (const char* scheme : {"app", "ipc", "eula"}) {
        webkit_security_manager_register_uri_scheme_as_secure(sm, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme);
    }
    webkit_web_context_register_uri_scheme(m.context, "app", &Impl::on_app_scheme, &m, nullptr);
    webkit_web_context_register_uri_scheme(m.context, "ipc", &Impl::on_ipc_scheme, &m, nullptr);
    webkit_web_context_register_uri_scheme(m.context, "eula", &Impl::on_eula_scheme, &m, nullptr);

    if (m.instance.listen_fd() >= 0) {
        g_unix_fd_add(
            m.instance.listen_fd(), G_IO_IN,
            [](gint, GIOCondition, gpointer data) -> gboolean {
                auto* impl = static_cast<Impl*>(data);
                // Takes one connection per wake-up. Others still waiting keep the descriptor
                // readable, so the callback runs again for them; G_SOURCE_CONTINUE keeps the watch
                // installed.
                if (auto msg = impl->instance.accept_one(); msg && impl->hooks.on_second_instance) {
                    impl->hooks.on_second_instance(std::move(msg->args), std::move(msg->cwd));
                }
                return G_SOURCE_CONTINUE;
            },
            &m);
    }

    // Has to be known before the windows are created, because create_window installs the test
    // message handler only when there is a script.
    m.test_script = load_test_script(process_env);
    for (const auto& w : config.windows) create_window(w);
    if (m.hooks.setup) m.hooks.setup();

    if (auto snap = process_env("BRISEL_SNAPSHOT"); snap && !snap->empty()) m.snapshot_path = *snap;
    // With a test script the page itself says when to take the snapshot.
    if (!m.snapshot_path.empty() && !m.test_script) {
        // In milliseconds, to give the page time to load and draw. A value that does not start
        // with a number is read by strtoul as 0, so the snapshot is then taken as soon as the loop
        // runs.
        guint delay = 8000;
        if (auto d = process_env("BRISEL_SNAPSHOT_DELAY_MS"))
            delay = static_cast<guint>(std::strtoul(d->c_str(), nullptr, 10));
        g_timeout_add(delay, &Impl::take_snapshot, &m);
    }

    // The setup hook may already have asked for the exit, and a loop started after that would not
    // be told to stop.
    if (!m.exit_requested) {
        m.loop_running = true;
        gtk_main();
        m.loop_running = false;
    }
    // Covers the windows still open when the loop was ended by quit; those closed earlier stored
    // their geometry on the way out.
    for (auto& [l, w] : m.windows) m.remember_geometry(w);
    m.save_window_state();
    std::fflush(stdout);
    return m.exit_code;
}

// Creates the window and starts loading its page. A label already in use gives false and changes
// nothing.
bool GtkPlatform::create_window(const WindowSpec& spec) {
    return impl_->on_main([&]() -> bool {
        Impl& m = *impl_;
        if (m.find(spec.label)) return false;
        auto* w = new Win;
        w->label = spec.label;
        // Fixed here for the life of the window; navigation and the ipc handler are checked
        // against it.
        w->origin = origin_of_url(spec.url);

        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        // The string_view is copied into a string because WebKit wants a null-terminated text.
        // Injection at document start puts the bridge in place before the page's own scripts run,
        // and only in the top frame, so embedded frames do not get it.
        WebKitUserScript* script = webkit_user_script_new(
            std::string(kBridgeScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);
        if (m.test_script && spec.label == "main") {
            // The signal is connected before the name is registered, so a message cannot arrive
            // without a listener.
            g_signal_connect(ucm, "script-message-received::briselTest", G_CALLBACK(&Impl::on_test_message), &m);
            webkit_user_content_manager_register_script_message_handler(ucm, "briselTest");
        }
        // Context and content manager can be set only during construction, which is why the view
        // is built with g_object_new. The view keeps its own reference to the manager, so the
        // local one is dropped.
        w->view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m.context, "user-content-manager", ucm, nullptr));
        g_object_unref(ucm);
        WebKitSettings* settings = webkit_web_view_get_settings(w->view);
        webkit_settings_set_enable_webgl(settings, TRUE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

        w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* gw = GTK_WINDOW(w->window);
        gtk_window_set_title(gw, spec.title.c_str());
        gtk_window_set_default_size(gw, spec.width, spec.height);
        gtk_window_set_resizable(gw, spec.resizable);
        // A limit on one dimension is enough to set the hint; the other is then 0 and does not
        // restrict the size.
        if (spec.min_width > 0 || spec.min_height > 0) {
            GdkGeometry g{};
            g.min_width = spec.min_width;
            g.min_height = spec.min_height;
            gtk_window_set_geometry_hints(gw, nullptr, &g, GDK_HINT_MIN_SIZE);
        }
        if (spec.centred) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
        if (!m.denied_state(spec.label)) {
            // Applied after the configured size and centring so that saved values replace them.
            if (auto it = m.window_state.find(spec.label); it != m.window_state.end() && it->is_object()) {
                const json& s = *it;
                // Both dimensions must be positive: an entry with width 1280 but no height gives 0
                // for the height, and the configured size stays for both.
                if (s.value("width", 0) > 0 && s.value("height", 0) > 0)
                    gtk_window_set_default_size(gw, s.value("width", spec.width), s.value("height", spec.height));
                if (s.contains("x") && s.contains("y")) gtk_window_move(gw, s.value("x", 0), s.value("y", 0));
                // Comes after size and position, so leaving the maximized state returns to the
                // saved geometry.
                if (s.value("maximized", false)) gtk_window_maximize(gw);
            }
        }
        gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
        gtk_widget_show(GTK_WIDGET(w->view));

        g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), &m);
        g_signal_connect(w->view, "load-changed", G_CALLBACK(&Impl::on_load_changed), &m);
        g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), &m);
        g_signal_connect(w->window, "delete-event", G_CALLBACK(&Impl::on_delete), &m);
        g_signal_connect(w->window, "destroy", G_CALLBACK(&Impl::on_destroy), &m);

        // The window must be in the map before loading starts, because the policy and load
        // handlers find it by its view; a view not found would have its first navigation refused.
        m.windows[spec.label] = w;
        webkit_web_view_load_uri(w->view, spec.url.c_str());
        // A hidden window loads its page all the same, so it can be shown later with its content
        // ready.
        if (spec.visible) gtk_widget_show(w->window);
        return true;
    });
}

bool GtkPlatform::has_window(std::string_view label) const {
    return impl_->on_main([&] { return impl_->find(label) != nullptr; });
}

bool GtkPlatform::show_window(std::string_view label) {
    return impl_->on_main([&] {
        Win* w = impl_->find(label);
        if (!w) return false;
        gtk_widget_show(w->window);
        return true;
    });
}

bool GtkPlatform::focus_window(std::string_view label) {
    return impl_->on_main([&] {
        Win* w = impl_->find(label);
        if (!w) return false;
        // Presenting also shows a hidden window, besides raising it and asking for the focus.
        gtk_window_present(GTK_WINDOW(w->window));
        return true;
    });
}

bool GtkPlatform::unminimize_window(std::string_view label) {
    return impl_->on_main([&] {
        Win* w = impl_->find(label);
        if (!w) return false;
        gtk_window_deiconify(GTK_WINDOW(w->window));
        return true;
    });
}

// Destroying a window from code does not send delete-event, so the geometry is stored here first.
// The destroy call runs on_destroy, which frees w and may end the loop if no visible window
// remains; w must not be used after it.
bool GtkPlatform::close_window(std::string_view label) {
    return impl_->on_main([&] {
        Win* w = impl_->find(label);
        if (!w) return false;
        impl_->remember_geometry(w);
        impl_->save_window_state();
        gtk_widget_destroy(w->window);
        return true;
    });
}

// True means the window exists and the script was started or queued, not that it ran without
// error.
bool GtkPlatform::eval_script(std::string_view label, const std::string& script) {
    return impl_->on_main([&] {
        Win* w = impl_->find(label);
        if (!w) return false;
        if (w->committed) {
            Impl::evaluate(w, script);
        } else {
            w->pending_scripts.push_back(script);
        }
        return true;
    });
}

// Builds one script for the open windows: the event "progress" with {"n":3} becomes
// window.__briselEmit&&window.__briselEmit("progress",{"n":3}); and the test in front makes it do
// nothing on a page without the bridge. The text is built on the calling thread, before the main
// loop is involved.
bool GtkPlatform::emit(std::string_view event, const nlohmann::json& payload) {
    const std::string script = "window.__briselEmit&&window.__briselEmit(" +
                               json(std::string(event)).dump(-1, ' ', false, json::error_handler_t::replace) + "," +
                               payload.dump(-1, ' ', false, json::error_handler_t::replace) + ");";
    return impl_->on_main([&] {
        if (impl_->windows.empty()) return false;
        for (auto& [l, w] : impl_->windows) {
            // Unlike eval_script, nothing is queued: a page that has not committed yet has no
            // listeners and misses the event. The result is still true as long as a window exists.
            if (w->committed) Impl::evaluate(w, script);
        }
        return true;
    });
}

bool GtkPlatform::request_exit(int code) {
    // Waits only until the quit has been recorded on the main thread; run returns later, when the
    // loop has unwound.
    impl_->on_main([&] { impl_->quit(code); });
    return true;
}

}  // namespace brisel::shell::platform
