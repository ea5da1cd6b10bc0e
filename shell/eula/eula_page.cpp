/*
 * Answers requests for the licence notice from a page compiled into the program, so showing it
 * needs neither files nor a network. The page is one document with its style and script inline,
 * which is why a single response is enough for any address. Control leaves it through two buttons:
 * their script calls the native side over window.brisel.invoke, with eula_accept carrying the
 * state of the file-association box and eula_decline carrying nothing.
 */
#include "shell/eula/eula_page.h"

namespace brisel::shell {

// The raw string ends at the first closing parenthesis followed by html and a quote, so the page
// must not contain that sequence; other quotes and backslashes need no escaping. The command names
// and the "associate" field are plain strings that have to match the native handlers. The box is
// read at the moment of the click, so the last choice counts. Each button is disabled before its
// call, so a double click sends one command, and is enabled again only if that call is rejected,
// to allow another try. Only the main element scrolls, which keeps the buttons in view in a small
// window.
const std::string_view EULA_PAGE_HTML = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Brisel Desktop — Licence &amp; Data Notice</title>
<style>
  * { box-sizing: border-box; }
  html, body { height: 100%; margin: 0; }
  body {
    display: flex; flex-direction: column;
    font: 14px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
    background: #f3f4f6; color: #1f2937;
  }
  header { padding: 20px 24px 8px; }
  h1 { font-size: 20px; margin: 0 0 4px; }
  header p { margin: 0; color: #4b5563; }
  main {
    flex: 1; overflow-y: auto; margin: 12px 24px; padding: 16px 20px;
    background: #ffffff; border: 1px solid #d1d5db; border-radius: 8px;
  }
  h2 { font-size: 15px; margin: 16px 0 4px; }
  h2:first-child { margin-top: 0; }
  main p { margin: 0 0 8px; }
  footer {
    display: flex; align-items: center; gap: 12px; flex-wrap: wrap;
    padding: 12px 24px 20px;
  }
  footer label { flex: 1; display: flex; align-items: center; gap: 8px; }
  button {
    font: inherit; padding: 8px 16px; border-radius: 6px; cursor: pointer;
    border: 1px solid transparent;
  }
  button.secondary { background: #ffffff; color: #374151; border-color: #d1d5db; }
  button.primary { background: #2563eb; color: #ffffff; }
  button:disabled { opacity: 0.6; cursor: default; }
  @media (prefers-color-scheme: dark) {
    body { background: #111827; color: #e5e7eb; }
    header p { color: #9ca3af; }
    main { background: #1f2937; border-color: #374151; }
    button.secondary { background: #1f2937; color: #e5e7eb; border-color: #4b5563; }
    button.primary { background: #3b82f6; color: #ffffff; }
  }
</style>
</head>
<body>
<header>
  <h1>Brisel Desktop — Licence &amp; Data Notice</h1>
  <p>Please review and accept before using the application.</p>
</header>
<main>
  <h2>1. Licence</h2>
  <p>Brisel Desktop is free of charge for viewing IFC models, for personal and for commercial
  use. It is provided as is, without warranty of any kind; the makers are not liable for any
  damage arising from its use.</p>
  <h2>2. Your IFC files stay on your machine</h2>
  <p>All parsing and geometry processing run locally on this computer. Your files and models
  are never uploaded anywhere.</p>
  <h2>3. Data we do collect</h2>
  <p>To keep the application working well we collect anonymous usage events (for example that
  the application was started), error reports, and update checks. We never collect file
  contents, geometry or any other model data.</p>
  <h2>4. Updates</h2>
  <p>Updates may be downloaded and installed automatically so that you always have the latest
  fixes.</p>
</main>
<footer>
  <label><input type="checkbox" id="associate" checked> Make Brisel Desktop the default app for .ifc files</label>
  <button id="decline" class="secondary">Decline &amp; Exit</button>
  <button id="accept" class="primary">Accept &amp; Continue</button>
</footer>
<script>
  function invoke(cmd, args) {
    var bridge = window.brisel;
    if (!bridge || typeof bridge.invoke !== "function") return Promise.resolve(null);
    return bridge.invoke(cmd, args);
  }
  document.getElementById("accept").addEventListener("click", function () {
    var button = this;
    button.disabled = true;
    invoke("eula_accept", { associate: document.getElementById("associate").checked })
      .catch(function () { button.disabled = false; });
  });
  document.getElementById("decline").addEventListener("click", function () {
    var button = this;
    button.disabled = true;
    invoke("eula_decline").catch(function () { button.disabled = false; });
  });
</script>
</body>
</html>
)html";

// The address is left unnamed because it plays no part in the answer; there is no not-found case.
platform::SchemeResponse serve_eula_page(std::string_view) {
    platform::SchemeResponse r;
    r.status = 200;
    // The charset matters: the title and heading hold a dash outside ASCII, which would be garbled
    // if the bytes were read in another encoding.
    r.content_type = "text/html; charset=utf-8";
    // Copies the page, so the response owns its body and the constant stays untouched.
    r.body = std::string(EULA_PAGE_HTML);
    return r;
}

}  // namespace brisel::shell
