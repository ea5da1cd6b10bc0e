#include "shell/platform/bridge_script.h"

namespace brisel::shell::platform {

// Replies: 200 + application/json -> parsed value; 200 + other type -> ArrayBuffer (inflated first
// when the program deflated it, which it does only when the bridge offered to inflate; or the
// buffer the program's extension handed over under the token the reply names, see
// reply_delivery.h); any other status -> rejected with the error text (sent as a JSON string).
const std::string_view kBridgeScript = R"js((function () {
  if (window.brisel) return;
  var listeners = Object.create(null);
  var delivered = Object.create(null);  // token -> ArrayBuffer, until its reply arrives
  Object.defineProperty(window, "__briselDeliver", {
    value: function (token, buffer) {
      if (typeof token !== "string" || !(buffer instanceof ArrayBuffer)) return false;
      // A copy: the buffer the extension filled cannot be transferred to a worker.
      delivered[token] = buffer.slice(0);
      return true;
    }
  });
  var canInflate = typeof DecompressionStream === "function" && typeof Response === "function";
  function invoke(cmd, args, options) {
    var headers = {};
    var extra = options && options.headers;
    if (extra) for (var k in extra) if (Object.prototype.hasOwnProperty.call(extra, k)) headers[k] = String(extra[k]);
    var body;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      body = args;
      headers["Content-Type"] = "application/octet-stream";
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers["Content-Type"] = "application/json";
    }
    if (canInflate) headers["X-Brisel-Accept-Encoding"] = "deflate";
    headers["X-Brisel-Accept-Delivery"] = "fd";
    return fetch("ipc://localhost/" + encodeURIComponent(cmd), { method: "POST", body: body, headers: headers })
      .then(function (r) {
        var type = r.headers.get("Content-Type") || "";
        if (!r.ok) {
          return r.text().then(function (t) {
            var text = t;
            try { var v = JSON.parse(t); if (typeof v === "string") text = v; } catch (e) {}
            throw text;
          });
        }
        var token = r.headers.get("X-Brisel-Delivery");
        if (token !== null) {
          var buffer = delivered[token];
          delete delivered[token];
          if (!buffer) throw "invoke " + cmd + " failed: the reply's bytes were not handed over";
          return buffer;
        }
        if (type.indexOf("application/json") === 0) return r.json();
        if (r.headers.get("X-Brisel-Encoding") === "deflate") {
          return new Response(r.body.pipeThrough(new DecompressionStream("deflate"))).arrayBuffer();
        }
        return r.arrayBuffer();
      }, function (e) {
        throw "invoke " + cmd + " failed: " + (e && e.message ? e.message : String(e));
      });
  }
  function listen(event, cb) {
    var list = listeners[event] || (listeners[event] = []);
    var entry = { cb: cb };
    list.push(entry);
    return function () {
      var i = list.indexOf(entry);
      if (i >= 0) list.splice(i, 1);
    };
  }
  Object.defineProperty(window, "__briselEmit", {
    value: function (event, payload) {
      var list = listeners[event];
      if (!list) return;
      list.slice().forEach(function (e) {
        try { e.cb(payload); } catch (err) { setTimeout(function () { throw err; }); }
      });
    }
  });
  Object.defineProperty(window, "brisel", { value: Object.freeze({ invoke: invoke, listen: listen }) });
})();
)js";

}  // namespace brisel::shell::platform
