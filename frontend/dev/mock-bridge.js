// Development stand-in for the native side, for looking at the page in a plain browser:
// window.brisel streams a generated little building as packed shards, answers properties and
// pretends to export. Not part of the built page.
//   dev/out/index.html             open the generated model at start
//   dev/out/index.html?select=1    also click wall #103 once it is drawn
//   dev/out/index.html?fail=1      the stream fails the way a missing file does
//   dev/out/index.html?boxes=N     add N small boxes, streamed in shards of 2048
//   dev/out/index.html?export=1    press both export buttons once the model is drawn
//   dev/out/index.html?update=1    offer an update (its install fails after 100 %)
// (npm run dev-harness writes dev/out/index.html.)
(function () {
  'use strict';
  var params = new URLSearchParams(location.search);

  function box(id, min, max, color) {
    // An axis-aligned box in the page's Y-up frame: 24 vertices, 12 triangles.
    var x0 = min[0], y0 = min[1], z0 = min[2], x1 = max[0], y1 = max[1], z1 = max[2];
    var faces = [
      [[x1, y0, z0], [x1, y1, z0], [x1, y1, z1], [x1, y0, z1], [1, 0, 0]],
      [[x0, y0, z1], [x0, y1, z1], [x0, y1, z0], [x0, y0, z0], [-1, 0, 0]],
      [[x0, y1, z0], [x0, y1, z1], [x1, y1, z1], [x1, y1, z0], [0, 1, 0]],
      [[x0, y0, z1], [x0, y0, z0], [x1, y0, z0], [x1, y0, z1], [0, -1, 0]],
      [[x0, y0, z1], [x1, y0, z1], [x1, y1, z1], [x0, y1, z1], [0, 0, 1]],
      [[x1, y0, z0], [x0, y0, z0], [x0, y1, z0], [x1, y1, z0], [0, 0, -1]],
    ];
    var positions = [], normals = [], indices = [];
    faces.forEach(function (f, k) {
      for (var i = 0; i < 4; i++) { positions.push.apply(positions, f[i]); normals.push.apply(normals, f[4]); }
      var b = 4 * k;
      indices.push(b, b + 1, b + 2, b, b + 2, b + 3);
    });
    return { expressId: id, positions: positions, normals: normals, indices: indices, color: color };
  }

  function pack(meshes, processed, total) {
    var P = 0, N = 0, I = 0;
    meshes.forEach(function (m) { P += m.positions.length; N += m.normals.length; I += m.indices.length; });
    var buf = new ArrayBuffer(32 + 44 * meshes.length + 4 * (P + N + I));
    var v = new DataView(buf);
    [0x49464342, 1, meshes.length, P, N, I, processed, total].forEach(function (x, i) { v.setUint32(4 * i, x, true); });
    var po = 0, no = 0, io = 0;
    meshes.forEach(function (m, k) {
      var r = 32 + 44 * k;
      [m.expressId, po, m.positions.length, no, m.normals.length, io, m.indices.length].forEach(function (x, i) { v.setUint32(r + 4 * i, x, true); });
      m.color.forEach(function (c, i) { v.setFloat32(r + 28 + 4 * i, c, true); });
      po += m.positions.length; no += m.normals.length; io += m.indices.length;
    });
    var at = 32 + 44 * meshes.length;
    meshes.forEach(function (m) { m.positions.forEach(function (x) { v.setFloat32(at, x, true); at += 4; }); });
    meshes.forEach(function (m) { m.normals.forEach(function (x) { v.setFloat32(at, x, true); at += 4; }); });
    meshes.forEach(function (m) { m.indices.forEach(function (x) { v.setUint32(at, x, true); at += 4; }); });
    return buf;
  }

  var wall = [0.85, 0.82, 0.75, 1], slab = [0.6, 0.6, 0.62, 1], glass = [0.55, 0.75, 0.9, 0.35], roof = [0.62, 0.25, 0.2, 1];
  var elements = [
    box(101, [-5, 0, -4], [-4.7, 3, 4], wall),
    box(102, [4.7, 0, -4], [5, 3, 4], wall),
    box(103, [-4.7, 0, 3.7], [4.7, 3, 4], wall),
    box(104, [-4.7, 0, -4], [4.7, 3, -3.7], wall),
    box(201, [-5.2, -0.3, -4.2], [5.2, 0, 4.2], slab),
    box(301, [-1.5, 1, 3.65], [1.5, 2.2, 4.05], glass),
    box(401, [-5.4, 3, -4.4], [5.4, 3.3, 4.4], roof),
  ];
  var shards = [pack(elements.slice(0, 4), 4, 7), pack(elements.slice(4), 7, 7)];
  // ?boxes=N: a grid of N more boxes in shards of 2048, for looking at a heavier model.
  var extra = Math.min(Number(params.get('boxes')) || 0, 200000);
  var total = 7 + extra;
  if (extra) {
    var side = Math.ceil(Math.sqrt(extra));
    var batch = [];
    for (var i = 0; i < extra; i++) {
      var gx = (i % side) * 0.5 + 6, gz = Math.floor(i / side) * 0.5 - 4, h = 0.2 + (i % 7) * 0.1;
      batch.push(box(1000 + i, [gx, 0, gz], [gx + 0.4, h, gz + 0.4], [0.3 + (i % 5) * 0.1, 0.5, 0.7, 1]));
      if (batch.length === 2048 || i === extra - 1) { shards.push(pack(batch, 7 + i + 1, total)); batch = []; }
    }
  }

  var listeners = {};
  var streams = {};
  function emit(name, payload) { (listeners[name] || []).forEach(function (cb) { cb({ event: name, payload: payload }); }); }
  function later(ms, fn) { return new Promise(function (res) { setTimeout(function () { res(fn()); }, ms); }); }

  var handlers = {
    set_native_detail: function () { return null; },
    js_log: function (a) { console.log('[mock] js_log ' + a.level + ': ' + a.msg); return null; },
    get_geometry_streaming_from_path: function (a) {
      var s = streams[a.cacheKey] = { shards: [], ready: 0, total: 7, done: false, failed: false };
      if (params.get('fail')) {
        s.failed = true;
        s.errorMessage = 'read error: No such file or directory (os error 2)';
        return Promise.reject(s.errorMessage);
      }
      s.total = total;
      return new Promise(function (resolve) {
        (function next(k) {
          setTimeout(function () {
            s.shards.push(shards[k]);
            s.ready = new DataView(shards[k]).getUint32(24, true);
            emit('native-shard-ready', { shardIndex: k });
            if (k + 1 < shards.length) { next(k + 1); return; }
            s.done = true;
            resolve({ totalMeshes: total, totalVertices: 24 * total, totalTriangles: 12 * total, parseTimeMs: 300, geometryTimeMs: 300, totalTimeMs: 310 });
          }, 150);
        })(0);
      });
    },
    get_native_geometry_cache_stream_status: function (a) {
      var s = streams[a.cacheKey];
      if (!s) return null;
      var r = { cacheKey: a.cacheKey, totalMeshes: s.total, readyShardCount: s.shards.length, readyMeshes: s.ready, done: s.done, failed: s.failed };
      if (s.errorMessage) r.errorMessage = s.errorMessage;
      return r;
    },
    get_native_geometry_cache_packed_shard: function (a) {
      var s = streams[a.cacheKey];
      if (!s) throw 'no cache entry for ' + a.cacheKey;
      if (a.shardIndex >= s.shards.length) throw 'shard ' + a.shardIndex + ' not ready for ' + a.cacheKey;
      var b = s.shards[a.shardIndex];
      if (!b) throw 'shard ' + a.shardIndex + ' already taken for ' + a.cacheKey;
      s.shards[a.shardIndex] = null;
      return b;
    },
    get_native_geometry_cache_manifest: function (a) {
      var s = streams[a.cacheKey];
      return s && s.done ? { version: 1, totalMeshes: total, totalVertices: 24 * total, totalTriangles: 12 * total, shardCount: shards.length, metadataSnapshotSize: 0 } : null;
    },
    get_native_properties: function (a) {
      if (a.expressId >= 200) return { propertySets: [], quantitySets: [] };
      return {
        propertySets: [{ name: 'Pset_WallCommon', properties: [
          { name: 'IsExternal', type: 3, value: 'true' }, { name: 'Reference', type: 6, value: 'W-' + a.expressId }] }],
        quantitySets: [{ name: 'Qto_WallBaseQuantities', quantities: [
          { name: 'Length', type: 0, value: 8.0 }, { name: 'NetVolume', type: 2, value: 7.2 }] }],
      };
    },
    // The little building's spatial tree: project 1, site 2, building 3, storey 4 holding every box.
    get_native_store: function () {
      var enc = new TextEncoder();
      var parts = [];
      function u32(v) { var b = new Uint8Array(4); new DataView(b.buffer).setUint32(0, v, true); parts.push(b); }
      function text(t) { var b = enc.encode(t); u32(b.length); parts.push(b); }
      var names = { 101: 'West wall', 102: 'East wall', 103: 'North wall', 104: 'South wall', 201: 'Slab', 301: 'Window', 401: 'Roof' };
      var types = { 101: 'IfcWall', 102: 'IfcWall', 103: 'IfcWall', 104: 'IfcWall', 201: 'IfcSlab', 301: 'IfcWindow', 401: 'IfcRoof' };
      var recs = [[2, 'IfcSite', 'Site'], [3, 'IfcBuilding', 'Mock house'], [4, 'IfcBuildingStorey', 'Ground floor']];
      elements.forEach(function (m) { recs.push([m.expressId, types[m.expressId] || 'IfcBuildingElementProxy', names[m.expressId] || 'Box ' + m.expressId]); });
      u32(0x42525354); u32(2); u32(recs.length); u32(1);
      recs.forEach(function (r) { u32(r[0]); parts.push(Uint8Array.of(r[0] > 4 ? 1 : 0)); text(r[1]); text(''); text(r[2]); text(''); text(''); });
      var edges = [[1, [2]], [2, [3]], [3, [4]], [4, elements.map(function (m) { return m.expressId; })]];
      u32(edges.length);
      edges.forEach(function (e) { u32(e[0]); u32(e[1].length); e[1].forEach(u32); });
      var n = 0; parts.forEach(function (p) { n += p.length; });
      var out = new Uint8Array(n), at = 0;
      parts.forEach(function (p) { out.set(p, at); at += p.length; });
      return out.buffer;
    },
    check_for_updates: function () { return { status: params.get('update') ? 'update-available' : 'up-to-date', version: params.get('update') ? '9.9.9' : null }; },
    apply_update: function () {
      [0, 35, 70, 100].forEach(function (v, k) { setTimeout(function () { emit('update://progress', v); }, 300 * (k + 1)); });
      setTimeout(function () { emit('update://error', 'the update package does not match its checksum; it was not installed'); }, 1600);
      return null;
    },
    export_glb_native: function (a) { return { path: '/home/user/Downloads/' + a.filename, bytes: 9876, meshes: 7, triangles: 84, ms: 42 }; },
    export_ifc_native: function (a) { return { path: '/home/user/Downloads/' + a.filename, bytes: 54321, total: 120, written: 120, ms: 17 }; },
  };

  window.brisel = {
    invoke: function (cmd, args) {
      var h = handlers[cmd];
      if (!h) return Promise.reject('Command ' + cmd + ' not found');
      return new Promise(function (res) { setTimeout(res, 5); }).then(function () { return h(args || {}); });
    },
    listen: function (name, cb) {
      (listeners[name] = listeners[name] || []).push(cb);
      return function () { listeners[name] = listeners[name].filter(function (x) { return x !== cb; }); };
    },
  };

  // The way the program hands over a file at start: poll until the page defines __devOpen.
  window.__briselPendingOpen = true;
  (function r() { if (window.__devOpen) { window.__devOpen('/home/user/models/mock-house.ifc'); } else { setTimeout(r, 50); } })();

  if (params.get('export')) {
    (function waitReady() {
      var v = window.__briselView;
      if (!v || v.state().phase !== 'ready') { setTimeout(waitReady, 50); return; }
      v.exportGlb().then(function () { return v.exportIfc(); });
    })();
  }

  if (params.get('select')) {
    (function waitReady() {
      var v = window.__briselView;
      if (!v || v.state().phase !== 'ready') { setTimeout(waitReady, 50); return; }
      var p = v.elementScreenPoint(103);
      console.info('[mock] wall 103 at ' + JSON.stringify(p) + ' box ' + JSON.stringify(v.modelScreenBox()));
      if (p) {
        var canvas = document.querySelector('#view canvas');
        var opts = { clientX: p.x, clientY: p.y, button: 0, bubbles: true, pointerId: 1 };
        canvas.dispatchEvent(new PointerEvent('pointerdown', opts));
        canvas.dispatchEvent(new PointerEvent('pointerup', opts));
      }
    })();
  }
})();
