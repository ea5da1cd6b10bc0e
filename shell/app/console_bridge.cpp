#include "shell/app/startup.h"

namespace brisel::shell {

// The rejection of js_log is swallowed: forwarding it again would loop for ever.
const std::string_view console_bridge_script = R"js((function () {
  if (window.__briselConsoleBridge) return;
  window.__briselConsoleBridge = true;
  function inv(level, msg) {
    try {
      var b = window.brisel;
      if (!b || typeof b.invoke !== "function") return;
      var p = b.invoke("js_log", { level: level, msg: String(msg) });
      if (p && typeof p.catch === "function") p.catch(function () {});
    } catch (e) {}
  }
  function fmt(args) {
    var out = [];
    for (var i = 0; i < args.length; i++) {
      var a = args[i];
      if (typeof a === "string") { out.push(a); continue; }
      try {
        var j = JSON.stringify(a);
        out.push(j === undefined ? String(a) : j);
      } catch (e) {
        out.push(String(a));
      }
    }
    return out.join(" ");
  }
  ["log", "info", "warn", "error"].forEach(function (name) {
    var orig = console[name];
    console[name] = function () {
      inv(name, fmt(arguments));
      if (orig) return orig.apply(console, arguments);
    };
  });
  window.addEventListener("error", function (ev) {
    inv("error", "window.onerror: " + ev.message + " @ " + (ev.filename || "") + ":" + (ev.lineno || ""));
  });
  window.addEventListener("unhandledrejection", function (ev) {
    var r = ev.reason;
    var text = r && r.stack ? r.stack : (r && r.message ? r.message : String(r));
    inv("error", "unhandledrejection: " + text);
  });
  setTimeout(function () {
    var hasGpu = !!navigator.gpu;
    inv("diag", "navigator.gpu=" + hasGpu + " crossOriginIsolated=" + window.crossOriginIsolated +
      " SharedArrayBuffer=" + typeof SharedArrayBuffer + " hardwareConcurrency=" + navigator.hardwareConcurrency);
    if (hasGpu) {
      navigator.gpu.requestAdapter().then(function (a) {
        inv("diag", "requestAdapter=" + (a ? "OK" : "null"));
      }, function (e) {
        inv("error", "requestAdapter failed: " + e);
      });
    }
  }, 2500);
})();
)js";

}  // namespace brisel::shell
