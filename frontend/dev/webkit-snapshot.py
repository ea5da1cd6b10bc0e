#!/usr/bin/python3
# Loads a page in a WebKitGTK view (the engine of the desktop program), waits until the viewer
# reports a finished model, prints the viewer's state and saves the 3D view as a PNG.
#   xvfb-run -a /usr/bin/python3 dev/webkit-snapshot.py "file://$PWD/dev/out/index.html?select=1" /tmp/page.png
import base64
import json
import sys

import gi
gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

url, out = sys.argv[1], sys.argv[2]
win = Gtk.OffscreenWindow()
view = WebKit2.WebView()
settings = view.get_settings()
settings.set_enable_webgl(True)
settings.set_enable_write_console_messages_to_stdout(True)
settings.set_allow_file_access_from_file_urls(True)
view.set_size_request(1200, 800)
win.add(view)
win.show_all()
state = {'tries': 0}

# WebKit's toDataURL of a WebGL canvas comes back blank here; reading the pixels back and
# copying them into a 2D canvas gives the picture as drawn.
READ_CANVAS = '''(function () {
  var c = document.querySelector('#view canvas');
  var gl = c.getContext('webgl2');
  var w = gl.drawingBufferWidth, h = gl.drawingBufferHeight;
  var px = new Uint8Array(w * h * 4);
  gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px);
  var out = document.createElement('canvas');
  out.width = w; out.height = h;
  var ctx = out.getContext('2d');
  var img = ctx.createImageData(w, h);
  for (var y = 0; y < h; y++) img.data.set(px.subarray((h - 1 - y) * w * 4, (h - y) * w * 4), y * w * 4);
  ctx.putImageData(img, 0, 0);
  return out.toDataURL('image/png');
})()'''


def finish(code):
    Gtk.main_quit()
    sys.exit(code)


def on_snapshot(v, result):
    # The canvas keeps its drawing buffer, so its pixels can be read back as a PNG.
    data = v.evaluate_javascript_finish(result).to_string()
    with open(out, 'wb') as f:
        f.write(base64.b64decode(data.split(',', 1)[1]))
    print('snapshot of the 3D view', out)
    finish(0)


def on_state(v, result):
    value = v.evaluate_javascript_finish(result)
    text = value.to_string() if value else 'null'
    info = json.loads(text) if text not in ('null', 'undefined', '') else None
    if info and info.get('phase') in ('ready', 'error') and (info.get('properties') or 'select' not in url or info.get('phase') == 'error'):
        print('state', text)
        v.evaluate_javascript(READ_CANVAS, -1, None, None, None, on_snapshot)
        return
    state['tries'] += 1
    if state['tries'] > 200:
        print('timed out, last state', text)
        finish(1)
    GLib.timeout_add(50, poll)


def poll():
    view.evaluate_javascript(
        'JSON.stringify(window.__briselView ? Object.assign(window.__briselView.state(), '
        '{box: window.__briselView.modelScreenBox()}) : null)', -1, None, None, None, on_state)
    return False


view.connect('load-changed', lambda v, ev: ev == WebKit2.LoadEvent.FINISHED and GLib.timeout_add(50, poll))
view.load_uri(url)
Gtk.main()
