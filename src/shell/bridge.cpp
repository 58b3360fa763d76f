#include "shell/bridge.hpp"

namespace hm::shell {

namespace {

// A JSON string literal that is also safe inside a JavaScript program: all
// non-ASCII escaped, so no line separator or invalid byte reaches the parser.
std::string js_string(std::string_view text)
{
    return Json(std::string(text)).dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string_view status_code(Reply::Status status)
{
    switch (status) {
    case Reply::Status::Ok:
        return "0";
    case Reply::Status::Error:
        return "1";
    case Reply::Status::Rejected:
        return "2";
    }
    return "2";
}

}

std::string content_security_policy(const std::vector<std::string>& channel_sources)
{
    std::string connect = "connect-src 'self'";
    for (const auto& source : channel_sources)
        connect += " " + source;
    return "default-src 'self'; " + connect
        + "; img-src 'self' data: asset:; font-src 'self' data:; style-src 'self' 'unsafe-inline'";
}

std::string bootstrap_script(const AppInfo& info, std::string_view post_message_js)
{
    Json app = Json::object();
    app["version"] = info.version;
    app["serviceBase"] = info.service_base;
    app["serviceHost"] = info.service_host;
    app["packaged"] = info.packaged;
    app["releasesSigned"] = info.releases_signed;
    if (info.refresh_intervals) {
        app["refreshIntervals"] = Json {
            { "statusMs", info.refresh_intervals->status_ms },
            { "latestMs", info.refresh_intervals->latest_ms },
        };
    }
    std::string app_json = app.dump(-1, ' ', true, Json::error_handler_t::replace);

    // Replies arrive as (id, status, text, page): 0 resolves with the parsed
    // JSON, 1 rejects with the parsed CommandError, 2 rejects with the plain
    // text. `page` is the token of the document that made the call, made
    // fresh for every document: ids start at 1 in each, and the webview does
    // not promise that a reply for the page before never arrives in this one.
    return R"JS((function () {
  'use strict';
  if (window.__hollowmere) return;
  const post = )JS" + std::string(post_message_js) + R"JS(;
  const page = (function () {
    const words = new Uint32Array(4);
    window.crypto.getRandomValues(words);
    return Array.from(words, function (word) { return word.toString(16).padStart(8, '0'); }).join('');
  })();
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  function deepFreeze(value) {
    if (value && typeof value === 'object') {
      Object.values(value).forEach(deepFreeze);
      Object.freeze(value);
    }
    return value;
  }
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      const id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      let message;
      try {
        message = JSON.stringify({ id: id, page: page, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (e) {
        pending.delete(id);
        reject('invalid args for command ' + String(cmd) + ': ' + String(e));
        return;
      }
      try {
        post(message);
      } catch (e) {
        pending.delete(id);
        reject('the command channel is closed: ' + String(e));
      }
    });
  }
  function listen(event, callback) {
    const name = String(event);
    if (typeof callback !== 'function') throw new TypeError('listen needs a callback');
    let set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    const entry = { callback: callback };
    set.add(entry);
    return function unlisten() { set.delete(entry); };
  }
  function settle(id, status, text, token) {
    if (token !== page) return;
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (status === 2) { call.reject(text); return; }
    let value;
    try { value = JSON.parse(text); } catch (e) { call.reject('the reply was not JSON: ' + String(e)); return; }
    if (status === 0) call.resolve(value); else call.reject(value);
  }
  function emit(event, text) {
    const set = listeners.get(event);
    if (!set || set.size === 0) return;
    let payload;
    try { payload = JSON.parse(text); } catch (e) { return; }
    Array.from(set).forEach(function (entry) {
      try { entry.callback(payload); } catch (e) { setTimeout(function () { throw e; }); }
    });
  }
  Object.defineProperty(window, '__hollowmere', {
    value: Object.freeze({ invoke: invoke, listen: listen, app: deepFreeze()JS" + app_json + R"JS() }),
    enumerable: false, configurable: false, writable: false,
  });
  Object.defineProperty(window, '__hollowmereNative', {
    value: Object.freeze({ settle: settle, emit: emit }),
    enumerable: false, configurable: false, writable: false,
  });
})();
)JS";
}

std::variant<CallEnvelope, EnvelopeError> parse_envelope(std::string_view message)
{
    Json json = Json::parse(message, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return EnvelopeError { std::nullopt, "the call is not a JSON object", {} };
    auto id_it = json.find("id");
    if (id_it == json.end() || !id_it->is_number_unsigned())
        return EnvelopeError { std::nullopt, "the call has no id", {} };
    std::uint64_t id = id_it->get<std::uint64_t>();
    std::string page;
    if (auto page_it = json.find("page"); page_it != json.end()) {
        if (!page_it->is_string())
            return EnvelopeError { id, "the call's page is not a string", {} };
        page = page_it->get<std::string>();
    }
    auto cmd_it = json.find("cmd");
    if (cmd_it == json.end() || !cmd_it->is_string())
        return EnvelopeError { id, "the call names no command", page };
    std::string cmd = cmd_it->get<std::string>();
    Json args = Json::object();
    if (auto args_it = json.find("args"); args_it != json.end() && !args_it->is_null()) {
        if (!args_it->is_object())
            return EnvelopeError { id, "invalid args for command `" + cmd + "`: expected an object", page };
        args = std::move(*args_it);
    }
    return CallEnvelope { id, std::move(page), std::move(cmd), std::move(args) };
}

std::string settle_script(std::uint64_t id, std::string_view page, const Reply& reply)
{
    return "window.__hollowmereNative.settle(" + std::to_string(id) + ", " + std::string(status_code(reply.status))
        + ", " + js_string(reply.body) + ", " + js_string(page) + ");";
}

std::string event_script(std::string_view event, const Json& payload)
{
    return "window.__hollowmereNative.emit(" + js_string(event) + ", " + js_string(to_wire(payload)) + ");";
}

}
