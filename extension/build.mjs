// Builds the extension into dist/unpacked (load it with "Load unpacked") and packs the same files into
// dist/kivo-extension.zip. Each script is one self-contained file: the service worker, the page script
// and the options page's script.
import { mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { zip } from "./zip.mjs";

const root = resolve(fileURLToPath(new URL(".", import.meta.url)));
const dist = join(root, "dist");
const out = join(dist, "unpacked");

const entries = [
  { name: "background", entry: "src/background/main.ts" },
  { name: "page", entry: "src/page/main.ts" },
  { name: "options", entry: "src/options/options.ts" },
];

rmSync(dist, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

for (const [index, { name, entry }] of entries.entries()) {
  await build({
    root,
    configFile: false,
    logLevel: "warn",
    publicDir: index === 0 ? join(root, "public") : false,
    build: {
      outDir: out,
      emptyOutDir: false,
      target: "chrome116",
      minify: false,
      sourcemap: false,
      copyPublicDir: index === 0,
      lib: { entry: join(root, entry), formats: ["iife"], name: `kivo_${name}`, fileName: () => `${name}.js` },
    },
  });
}

function files(dir) {
  return readdirSync(dir)
    .sort()
    .flatMap((name) => {
      const path = join(dir, name);
      return statSync(path).isDirectory() ? files(path) : [path];
    });
}

const packed = files(out).map((path) => ({ name: relative(out, path), data: readFileSync(path) }));
writeFileSync(join(dist, "kivo-extension.zip"), zip(packed));
console.log(`extension: ${packed.length} files in dist/unpacked and dist/kivo-extension.zip`);
