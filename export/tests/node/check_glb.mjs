// Prints one JSON line per GLB file given: validator error/warning counts with the first error
// messages, the node extras.expressId values three.js sees, and the scene's world box.
import { readFileSync } from 'node:fs';
import validator from 'gltf-validator';
import * as THREE from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';

for (const path of process.argv.slice(2)) {
  const bytes = new Uint8Array(readFileSync(path));
  const report = await validator.validateBytes(bytes, { maxIssues: 50 });
  const errors = report.issues.messages.filter((m) => m.severity === 0).slice(0, 5)
    .map((m) => `${m.code} ${m.pointer ?? ''} ${m.message}`);
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  const gltf = await new Promise((resolve, reject) => new GLTFLoader().parse(buffer, '', resolve, reject));
  const ids = [];
  gltf.scene.traverse((o) => {
    if (o.userData && o.userData.expressId !== undefined) ids.push(o.userData.expressId);
  });
  gltf.scene.updateMatrixWorld(true);
  const box = new THREE.Box3().setFromObject(gltf.scene, true);
  console.log(JSON.stringify({
    path,
    errors: report.issues.numErrors,
    warnings: report.issues.numWarnings,
    messages: errors,
    ids,
    box: [box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z],
  }));
}
