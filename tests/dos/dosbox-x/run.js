// Runs RUN.BAT of a folder under DOSBox-X (the npm package emulators, in
// WebAssembly), as DOSBox runs it for tests/dos/run.py: the folder is C:,
// a floppy image, when given, A:.  The emulator has a file system of its
// own: the folder's files go in, and what the run leaves comes back out,
// removed files removed.  Ends when the batch has written its end mark.
//
//   node run.js FOLDER [FLOPPY.IMG]
"use strict";
const fs = require("fs");
const path = require("path");

require("emulators");
const emulators = global.emulators;
emulators.pathPrefix = path.join(__dirname, "node_modules/emulators/dist/");

const [folder, floppy] = process.argv.slice(2);
const image = "FLOPPY.IMG";  // where the floppy lies in the emulator's files
const done = "RUNDONE.TXT";

// The files below root, and the folders that hold none (the emulator
// makes a folder only for a file in it).
function filesOf(root, under = "", empty = []) {
  const found = [];
  const entries = fs.readdirSync(path.join(root, under), { withFileTypes: true });
  if (entries.length === 0 && under) empty.push(under);
  for (const entry of entries) {
    const name = path.join(under, entry.name);
    if (entry.isDirectory()) found.push(...filesOf(root, name, empty));
    else found.push(name);
  }
  return found;
}

function treeFiles(node, under = "") {
  const found = [];
  for (const child of node.nodes || []) {
    const name = under ? `${under}/${child.name}` : child.name;
    if (child.nodes === null) found.push(name);
    else if (name !== ".jsdos") found.push(...treeFiles(child, name));
  }
  return found;
}

(async () => {
  const empty = [];
  const entries = filesOf(folder, "", empty).map((name) => ({
    path: name.split(path.sep).join("/"),
    // A copy: a Buffer may be a view into a larger pool, which is not its own.
    contents: new Uint8Array(fs.readFileSync(path.join(folder, name))),
  }));
  let mounts = "mount c .\n";
  if (floppy) {
    entries.push({ path: image, contents: new Uint8Array(fs.readFileSync(floppy)) });
    mounts += `imgmount a ${image} -t floppy\n`;
  }
  const folders = empty.map((name) => `md ${name.split(path.sep).join("\\")}\n`).join("");
  const conf = "[cpu]\ncputype=386\ncycles=max\n" +
    `[autoexec]\n${mounts}c:\n${folders}call RUN.BAT\necho end > ${done}\n`;
  const ci = await emulators.dosboxXNode([...entries, { dosboxConf: conf, jsdosConf: { version: "8" } }]);
  const before = new Set(entries.map((e) => e.path));
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, 200));
    if (treeFiles(await ci.fsTree()).includes(done)) break;
  }
  // Everything is read before anything is written, and written in one
  // go: an error of the emulator's meanwhile leaves the folder as it was,
  // so that the run can be made again.
  const after = treeFiles(await ci.fsTree()).filter((name) => name !== done);
  const contents = new Map();
  for (const name of after) contents.set(name, Buffer.from(await ci.fsReadFile(name)));
  for (const [name, data] of contents) {
    if (name === image) fs.writeFileSync(floppy, data);
    else {
      fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
      fs.writeFileSync(path.join(folder, name), data);
    }
  }
  for (const name of before) if (!after.includes(name) && name !== image) fs.rmSync(path.join(folder, name));
  process.exit(0);
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
