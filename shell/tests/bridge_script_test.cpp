// The page-side bridge run in Node against a stand-in ipc:// endpoint: JSON replies are parsed,
// byte replies arrive as ArrayBuffer, errors reject with their text, and events reach listeners
// until they unlisten. Skips when node is not installed.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "shell/platform/bridge_script.h"

namespace brisel::shell::platform {
namespace {

namespace fs = std::filesystem;

// Run by Node with the path of the bridge script as its argument. Order matters: window and fetch
// are put in place before require loads the bridge. The fake fetch chooses its reply by the
// decoded command name at the end of the URL, and an unknown name gets status 400 with a JSON
// string, which the bridge must reject with as plain text. The indexes into `seen` count fetch
// calls (0 is 'json', 1 'bytes', 2 the plugin command), so a new invoke among the first three
// shifts them.
constexpr const char* kHarness = R"js(
const assert = require('node:assert');
globalThis.window = globalThis;
const seen = [];
globalThis.fetch = async (url, init) => {
  seen.push({ url, init });
  const cmd = decodeURIComponent(url.slice('ipc://localhost/'.length));
  if (cmd === 'json') return new Response(JSON.stringify({ a: 1 }), { status: 200, headers: { 'Content-Type': 'application/json' } });
  if (cmd === 'bytes') return new Response(new Uint8Array([1, 2, 3]), { status: 200, headers: { 'Content-Type': 'application/octet-stream' } });
  if (cmd === 'handed-over') {
    // What the program does when its extension took the bytes: the buffer first, then the reply.
    window.__briselDeliver('7', new Uint8Array([4, 2]).buffer);
    return new Response(new Uint8Array(0), { status: 200, headers: { 'Content-Type': 'application/octet-stream', 'X-Brisel-Delivery': '7' } });
  }
  if (cmd === 'not-handed-over') {
    return new Response(new Uint8Array(0), { status: 200, headers: { 'Content-Type': 'application/octet-stream', 'X-Brisel-Delivery': '8' } });
  }
  if (cmd === 'deflated') {
    return new Response(require('node:zlib').deflateSync(Buffer.from([5, 6, 7, 8])),
      { status: 200, headers: { 'Content-Type': 'application/octet-stream', 'X-Brisel-Encoding': 'deflate' } });
  }
  return new Response(JSON.stringify('Command ' + cmd + ' not found'), { status: 400, headers: { 'Content-Type': 'application/json' } });
};
require(process.argv[2]);
(async () => {
  assert.deepStrictEqual(await window.brisel.invoke('json', { x: 1 }), { a: 1 });
  assert.strictEqual(seen[0].init.method, 'POST');
  assert.strictEqual(seen[0].init.body, '{"x":1}');
  assert.strictEqual(seen[0].init.headers['Content-Type'], 'application/json');

  const buf = await window.brisel.invoke('bytes', new Uint8Array([9]), { headers: { 'x-filename': 'a.glb' } });
  assert.ok(buf instanceof ArrayBuffer);
  assert.deepStrictEqual([...new Uint8Array(buf)], [1, 2, 3]);
  assert.strictEqual(seen[1].init.headers['Content-Type'], 'application/octet-stream');
  assert.strictEqual(seen[1].init.headers['x-filename'], 'a.glb');

  await assert.rejects(window.brisel.invoke('plugin:dialog|open'), (e) => e === 'Command plugin:dialog|open not found');
  assert.ok(seen[2].url.endsWith('/plugin%3Adialog%7Copen'));

  // The bridge offers to inflate byte replies and hands on the bytes as the command gave them.
  assert.strictEqual(seen[0].init.headers['X-Brisel-Accept-Encoding'], 'deflate');
  const inflated = await window.brisel.invoke('deflated', {});
  assert.ok(inflated instanceof ArrayBuffer);
  assert.deepStrictEqual([...new Uint8Array(inflated)], [5, 6, 7, 8]);

  // Bytes handed over by the program's extension arrive as the reply, once; a token without its
  // bytes fails the call.
  assert.strictEqual(seen[0].init.headers['X-Brisel-Accept-Delivery'], 'fd');
  assert.strictEqual(window.__briselDeliver(1, new ArrayBuffer(1)), false);
  assert.strictEqual(window.__briselDeliver('9', 'text'), false);
  const handed = await window.brisel.invoke('handed-over', {});
  assert.ok(handed instanceof ArrayBuffer);
  assert.deepStrictEqual([...new Uint8Array(handed)], [4, 2]);
  await assert.rejects(window.brisel.invoke('not-handed-over', {}),
    (e) => e === "invoke not-handed-over failed: the reply's bytes were not handed over");

  const got = [];
  const un = window.brisel.listen('native-shard-ready', (p) => got.push(p));
  window.__briselEmit('native-shard-ready', { shardIndex: 0 });
  window.__briselEmit('other', 1);
  un();
  window.__briselEmit('native-shard-ready', { shardIndex: 1 });
  assert.deepStrictEqual(got, [{ shardIndex: 0 }]);
  console.log('bridge ok');
})().catch((e) => { console.error(e); process.exit(1); });
)js";

// Passing takes both an exit status of 0 and the closing "bridge ok". A failed assertion exits
// with 1, but a promise that never settles lets Node end with status 0 and no text, and only the
// second check notices that.
TEST(BridgeScript, InvokeAndListenKeepThePageContract) {
    // The shell reports a command it can't find with a status other than 0; the skip also leaves
    // the test here.
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    // The process id keeps test runs that go on at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("brisel-bridge-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The stream is a temporary that closes at the end of the statement, so the script is
    // completely on disk before Node reads it. The same holds for the harness.
    std::ofstream(dir / "bridge.js") << kBridgeScript;
    std::ofstream(dir / "harness.js") << kHarness;
    // The pipe carries standard output alone, so the error stream, where the harness prints a
    // failed assertion, is joined to it. The harness is the program Node runs; the bridge becomes
    // process.argv[2].
    const std::string cmd = "node " + (dir / "harness.js").string() + " " + (dir / "bridge.js").string() + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    // A line longer than 511 characters arrives in pieces, which the appending joins again.
    // Reading goes on to the end of the output before pclose, so Node can't get stuck on a full
    // pipe.
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    // Waits for Node to end. The value is a wait status, not the bare exit code, but it is 0
    // exactly when Node exited normally with 0.
    const int status = ::pclose(p);
    fs::remove_all(dir);
    // The collected output is the failure message, as it holds the assertion text from Node.
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("bridge ok"), std::string::npos) << out;
}

}  // namespace
}  // namespace brisel::shell::platform
