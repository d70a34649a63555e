#!/usr/bin/env node
// SPDX-License-Identifier: GPL-2.0-or-later
// build-web-app.mjs DIR: the two things made from the page's list of files
// (DIR/page-files.json, written by scripts/build-web-page.sh):
//   DIR/sw.js        the service worker (web/page/sw.js) with the list and the
//                    build's version, a hash of the listed files' contents;
//   DIR/velorin.html the page as one file, the engine, its font, the
//                    workers and the examples inside, to open from disk.
//
// The one file keeps every module as it is. A small loader in the page (the
// function `bundle` below, also run at the start of every worker) gives each
// module a blob: address with its relative imports pointed at the others'
// and `import.meta.url` set to the address the module would have beside the
// page, and answers fetch() and new Worker() for those addresses from the
// embedded files. Browsers refuse modules, workers and fetches from file://;
// they allow all three from blob: addresses the page made itself.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const TYPES = {
  '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css', '.html': 'text/html',
  '.wasm': 'application/wasm', '.png': 'image/png', '.ttf': 'font/ttf', '.webmanifest': 'application/manifest+json',
  '.json': 'application/json',
};
const TEXT = new Set(['.js', '.mjs', '.css', '.html', '.json', '.webmanifest']);

function typeOf(file) {
  const type = TYPES[path.extname(file).toLowerCase()];
  if (!type) throw new Error(`no type known for ${file}`);
  return type;
}

function fail(message) {
  console.error(`build-web-app: ${message}`);
  process.exit(1);
}

// Replaces the one place `pattern` matches; anything else is an error, so that
// a changed page cannot pass unnoticed.
function replaceOnce(text, pattern, replacement, what) {
  const matches = [...text.matchAll(new RegExp(pattern.source, `${pattern.flags.replace('g', '')}g`))];
  if (matches.length !== 1) fail(`index.html: expected one ${what}, found ${matches.length}`);
  return text.replace(pattern, replacement);
}

// --- the loader, run in the page and in every worker ------------------------------

// files: {path: [type, 'text' | 'base64', data]}; filesText: the same as JSON
// (handed on to workers unparsed); base: the page's folder; entry: in a
// worker, the module (or classic script, `module` false) to run.
function bundle(files, filesText, base, entry, module) {
  const has = (p) => Object.prototype.hasOwnProperty.call(files, p);
  const linked = new Map();
  const bytes = (p) => {
    const [, encoding, data] = files[p];
    if (encoding === 'text') return new TextEncoder().encode(data);
    const binary = atob(data);
    const out = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) out[i] = binary.charCodeAt(i);
    return out;
  };
  const pathOf = (address) => {
    let href;
    try {
      href = new URL(address, base).href.replace(/[?#].*$/, '');
    } catch {
      return null;
    }
    if (!href.startsWith(base)) return null;
    const p = decodeURIComponent(href.slice(base.length));
    return has(p) ? p : null;
  };
  const addressOf = (p) => base + p.split('/').map(encodeURIComponent).join('/');
  const link = (p, linking = []) => {
    if (linked.has(p)) return linked.get(p);
    if (linking.includes(p)) throw new Error(`The modules import each other: ${[...linking, p].join(' > ')}`);
    const own = addressOf(p);
    const specifiers = /(\bimport\s*\(\s*|\bfrom\s*|\bimport\s*)(['"])(\.{1,2}\/[^'"\n]*)\2/g;
    const source = files[p][2]
      .replace(specifiers, (match, lead, quote, specifier) => {
        const dependency = pathOf(new URL(specifier, own).href);
        return dependency && /\.m?js$/.test(dependency) ?
          lead + quote + link(dependency, [...linking, p]) + quote : match;
      })
      .replace(/\bimport\.meta\.url\b/g, JSON.stringify(own));
    const address = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
    linked.set(p, address);
    return address;
  };

  const realFetch = self.fetch.bind(self);
  self.fetch = (input, init) => {
    const request = input instanceof Request ? input : null;
    const p = pathOf(request ? request.url : String(input));
    const method = (init && init.method) || (request ? request.method : 'GET');
    if (p === null || method.toUpperCase() !== 'GET') return realFetch(input, init);
    return Promise.resolve(new Response(bytes(p), { headers: { 'Content-Type': files[p][0] } }));
  };

  const RealWorker = self.Worker;
  if (RealWorker) {
    const self_ = bundle.toString();
    self.Worker = class extends RealWorker {
      constructor(address, options) {
        const p = pathOf(String(address));
        if (p === null) {
          super(address, options);
          return;
        }
        const isModule = !!options && options.type === 'module';
        const start = `(${self_})(`;
        const rest = `, null, ${JSON.stringify(base)}, ${JSON.stringify(p)}, ${isModule});\n`;
        const text = filesText ?? JSON.stringify(files);
        // A classic worker that imports the module: Chromium starts no module
        // worker from a blob: address of a page opened from disk.
        super(URL.createObjectURL(new Blob([start, text, rest], { type: 'text/javascript' })),
          { ...options, type: 'classic' });
      }
    };
  }

  if (entry !== undefined) {
    // Messages that come before the worker's own code listens wait for it.
    const held = [];
    const hold = (event) => {
      event.stopImmediatePropagation();
      held.push(event);
    };
    self.addEventListener('message', hold);
    const started = module ? import(link(entry)) : Promise.resolve().then(() => {
      self.importScripts(URL.createObjectURL(new Blob([files[entry][2]], { type: 'text/javascript' })));
    });
    started.then(() => {
      self.removeEventListener('message', hold);
      for (const event of held)
        self.dispatchEvent(new MessageEvent('message', { data: event.data, ports: [...event.ports] }));
    }, (error) => setTimeout(() => { throw error; }));
  }
  return { link };
}

// The page's part: its modules in the order the page lists them.
function start(modules) {
  document.documentElement.dataset.page = 'loading';
  const data = document.getElementById('velorin-files');
  const files = JSON.parse(data.textContent);
  const { link } = bundle(files, data.textContent, new URL('.', location.href).href);
  data.remove();
  (async () => {
    for (const module of modules) await import(link(module));
  })().catch((error) => {
    document.documentElement.dataset.page = 'failed';
    const message = document.getElementById('error-generate');
    if (message) {
      const words = self.velorinI18n ? self.velorinI18n.t('start.failed') : 'This page could not start.';
      message.textContent = `${words}\n${error && error.message ? error.message : error}`;
    }
  });
}

// --- building ---------------------------------------------------------------------

function escapeScript(text) {
  if (/<\/script/i.test(text)) fail('an inlined script contains "</script"');
  return text;
}

function hash(text) {
  return `'sha256-${crypto.createHash('sha256').update(text, 'utf8').digest('base64')}'`;
}

function main() {
  const dir = process.argv[2];
  if (!dir) fail('usage: build-web-app.mjs DIR');
  const listFile = path.join(dir, 'page-files.json');
  if (!fs.existsSync(listFile)) fail(`${listFile} is missing (scripts/build-web-page.sh writes it)`);
  const { files } = JSON.parse(fs.readFileSync(listFile, 'utf8'));
  const read = (file) => {
    if (!files.includes(file)) fail(`${file} is used by the page but not in page-files.json`);
    return fs.readFileSync(path.join(dir, file));
  };
  for (const file of files)
    if (!fs.existsSync(path.join(dir, file))) fail(`${file} is listed but missing in ${dir}`);

  // index.html loads every catalogue on the list (lang/<tag>.js, in the
  // list's order) where it marks their place.
  const indexFile = path.join(dir, 'index.html');
  const marker = /^<!-- lang\/<tag>\.js .*-->\n/m;
  const unmarked = fs.readFileSync(indexFile, 'utf8');
  if (marker.test(unmarked)) {
    const catalogues = files.filter((file) => /^lang\/[^/]+\.js$/.test(file));
    fs.writeFileSync(indexFile, unmarked.replace(marker, () =>
      catalogues.map((file) => `<script src="${file}" defer></script>\n`).join('')));
  }

  // The version: every listed file's name and contents.
  const digest = crypto.createHash('sha256');
  for (const file of files) {
    const bytes = fs.readFileSync(path.join(dir, file));
    digest.update(`${file}\0${bytes.length}\0`);
    digest.update(bytes);
  }
  const version = digest.digest('hex').slice(0, 16);

  const template = fs.readFileSync(new URL('../web/page/sw.js', import.meta.url), 'utf8');
  const worker = replaceOnce(template, /^const BUILD = \{ version: 'unbuilt', files: \[\] \};$/m,
    () => `const BUILD = ${JSON.stringify({ version, files })};`, 'BUILD line in sw.js');
  fs.writeFileSync(path.join(dir, 'sw.js'), worker);

  // --- the one file ---
  let html = read('index.html').toString('utf8');
  const inlined = new Set(['index.html']);
  const deferred = [];
  const modules = [];
  html = html.replace(/<link rel="stylesheet" href="([^"]+)">/g, (match, file) => {
    inlined.add(file);
    const css = read(file).toString('utf8');
    if (/<\/style/i.test(css)) fail(`${file} contains "</style"`);
    return `<style>\n${css}</style>`;
  });
  html = html.replace(/<script src="([^"]+)"( defer)?><\/script>\n?/g, (match, file, defer) => {
    inlined.add(file);
    const text = escapeScript(read(file).toString('utf8'));
    if (defer) {
      deferred.push(text);
      return '';
    }
    return `<script>${text}</script>\n`;
  });
  html = html.replace(/<script type="module" src="([^"]+)"><\/script>\n?/g, (match, file) => {
    modules.push(file);
    return '';
  });
  if (!modules.length) fail('index.html loads no module');
  // Neither installing nor a touch icon means anything for a file on disk.
  html = html.replace(/<link rel="(manifest|apple-touch-icon)" href="[^"]+">\n?/g, '');
  html = replaceOnce(html, /<link rel="icon" href="([^"]+)" type="image\/png">/, (match, file) =>
    `<link rel="icon" href="data:image/png;base64,${read(file).toString('base64')}" type="image/png">`, 'icon link');
  html = replaceOnce(html, /<html( [^>]*)?>/, (match, attributes = '') => `<html${attributes} data-single-file>`,
    '<html> tag');

  // Everything else the page may ask for travels inside: the modules, the
  // engine, the font, the examples.
  const embedded = {};
  for (const file of files) {
    if (inlined.has(file) || file.endsWith('.webmanifest') || file.startsWith('icons/')) continue;
    const bytes = fs.readFileSync(path.join(dir, file));
    const extension = path.extname(file).toLowerCase();
    embedded[file] = TEXT.has(extension) ? [typeOf(file), 'text', bytes.toString('utf8')] :
      [typeOf(file), 'base64', bytes.toString('base64')];
  }
  for (const module of modules) if (!embedded[module]) fail(`${module} is not in page-files.json`);
  // A relative import (or worker) of a file left out would only fail in the
  // browser.
  const relative = /(?:\bimport\s*\(\s*|\bfrom\s*|\bimport\s*|\bnew URL\(\s*)['"](\.{1,2}\/[^'"\n]*)['"]/g;
  for (const [file, [type, , text]] of Object.entries(embedded)) {
    if (type !== 'text/javascript') continue;
    for (const [, specifier] of text.matchAll(relative)) {
      const target = path.posix.normalize(path.posix.join(path.posix.dirname(file), specifier));
      if (!embedded[target]) fail(`${file} imports ${specifier}, which is not in page-files.json`);
    }
  }
  // "<" written as \u003c: the data cannot end its script element early.
  const data = JSON.stringify(embedded).replace(/</g, '\\u003c');
  const loader = `\n${bundle.toString()}\n${start.toString()}\nstart(${JSON.stringify(modules)});\n`;
  const scripts = [...deferred, loader];

  // Inline scripts by their hashes; modules and workers from the page's own
  // blob: addresses; nothing from anywhere else.
  const policy = [
    "default-src 'none'", `script-src ${scripts.map(hash).join(' ')} blob: 'wasm-unsafe-eval'`, 'worker-src blob:',
    'connect-src blob: data:', 'img-src data: blob:', "style-src 'unsafe-inline'", 'font-src data:',
    'frame-src blob: data:', "object-src 'none'", "base-uri 'none'", "form-action 'none'",
  ].join('; ');
  html = replaceOnce(html, /<meta http-equiv="Content-Security-Policy" content="[^"]*">/,
    () => `<meta http-equiv="Content-Security-Policy" content="${policy}">`, 'Content-Security-Policy');

  const tail = deferred.map((text) => `<script>${text}</script>\n`).join('') +
    `<script type="application/json" id="velorin-files">${data}</script>\n<script>${loader}</script>\n`;
  html = replaceOnce(html, /<\/body>/, () => `${tail}</body>`, '</body>');
  fs.writeFileSync(path.join(dir, 'velorin.html'), html);
  const size = fs.statSync(path.join(dir, 'velorin.html')).size;
  console.log(`build-web-app: sw.js (version ${version}), velorin.html (${(size / 1048576).toFixed(2)} MB)`);
}

main();
